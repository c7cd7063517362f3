#pragma once
// One XCB connection with the atoms and extensions the screen source uses, and the window-property
// readers shared by the catalogue and the streams. Internal to the X11 screen source.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <xcb/xcb.h>

#include "platform/screen/ScreenTypes.h"

namespace korvanto::x11 {

// Owns an XCB reply (or error) and frees it with free().
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

struct Atoms {
    xcb_atom_t netClientList = 0, netWmName = 0, utf8String = 0, netWmPid = 0, netFrameExtents = 0,
               netWmState = 0, netWmStateHidden = 0, netWmWindowType = 0, wmState = 0,
               netClientListStacking = 0, netWmWindowOpacity = 0, netWmDesktop = 0, netCurrentDesktop = 0;
    // Window types of the desktop's own windows (layer 1) and of the windows users work in (layer 0).
    std::vector<xcb_atom_t> shellTypes;
    std::vector<xcb_atom_t> userTypes;
};

class Connection {
public:
    // Opens the named display ("" = $DISPLAY); null when it cannot be reached.
    static std::unique_ptr<Connection> open(const std::string& displayName);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    xcb_connection_t* get() const { return connection_; }
    xcb_screen_t* screen() const { return screen_; }
    xcb_window_t root() const { return screen_->root; }
    const Atoms& atoms() const { return atoms_; }
    bool broken() const { return xcb_connection_has_error(connection_) != 0; }
    // Bits per pixel of the server's pixmap format of the given depth; 0 when there is none.
    int bitsPerPixel(int depth) const;

    // Each asks the server for the extension's version once; false when the server lacks it.
    bool initShm();
    bool initXFixes();
    bool initComposite();  // NameWindowPixmap needs Composite 0.2
    bool initDamage();
    bool initRandr15();    // monitors need RandR 1.5
    bool initScreenSaver();
    bool initDpms();

private:
    Connection(xcb_connection_t* connection, xcb_screen_t* screen);

    xcb_connection_t* connection_;
    xcb_screen_t* screen_;
    Atoms atoms_;
};

// The displays: RandR monitors, the primary first; the whole screen as one display (id 0) when the
// server has no RandR 1.5 or lists no monitor.
ScreenResult<std::vector<ScreenDisplay>> readDisplays(Connection& connection);

// Describes the given windows with pipelined requests; windows that vanished come back with the
// visibility `gone` and nothing else.
std::vector<ScreenWindow> describeWindows(Connection& connection, const std::vector<xcb_window_t>& ids);

// The window manager's client list, or with no window manager the mapped top-level children of the
// root from bottom to top.
std::vector<xcb_window_t> clientWindowIds(Connection& connection);

// The client windows in stacking order, front-most first: the window manager's stacking list
// (_NET_CLIENT_LIST_STACKING, bottom to top, read backwards), or with no window manager the mapped
// top-level children of the root from top to bottom.
std::vector<xcb_window_t> stackedWindowIds(Connection& connection);

// Whether the window manager keeps the window off the screen on purpose: minimised (the ICCCM iconic
// state or _NET_WM_STATE_HIDDEN) or on a desktop other than the current one, mapped or not (mutter keeps
// such windows mapped). The same rule makes such a window `offScreen` in `describeWindows`. A window
// unmapped without any of these is being withdrawn or closed by its own program.
bool keptAwayByWindowManager(Connection& connection, xcb_window_t window);

// The window's _NET_WM_PID when it carries one of the right type, format and length; else -1.
std::int32_t windowPid(Connection& connection, xcb_window_t window);

// Latin-1 text (the STRING type of X properties) as UTF-8.
std::string latin1ToUtf8(std::string_view bytes);

}  // namespace korvanto::x11
