#pragma once
// The few X11 calls the windows need beyond Qt: window properties (the never-record mark, desktops,
// task-bar hints), the pointer's buttons, the root window's property changes. Every call is a no-op (or
// answers nothing) when the application does not run on an X display.
//
// Main thread (Qt's own XCB connection).

#include <QRect>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QScreen;
struct xcb_connection_t;

namespace korvanto::X11 {

// Qt's connection, or nullptr off X11.
xcb_connection_t* connection();
std::uint32_t rootWindow();
std::uint32_t atom(const char* name);

// A 32-bit CARDINAL property of a window (set before the window is first mapped, it holds from its map).
void setCardinal(std::uint32_t window, const char* property, std::uint32_t value);
// The running window manager's name as it announces it (_NET_WM_NAME of its _NET_SUPPORTING_WM_CHECK
// window: "i3", "Openbox"); empty without one or off X11.
std::string windowManagerName();
// Gives a top-level window a dialog's type (_NET_WM_WINDOW_TYPE), read by the window manager when the
// window is mapped: a tiling one (i3) floats it at its own size instead of tiling it. Makes the native
// window when it does not exist yet.
void setDialogType(QWidget* window);
std::optional<std::uint32_t> cardinal(std::uint32_t window, const char* property);
// The ATOM or WINDOW list property (_NET_WM_STATE, _NET_CLIENT_LIST, …).
std::vector<std::uint32_t> idList(std::uint32_t window, const char* property, std::uint32_t type);

// On every desktop (_NET_WM_DESKTOP all, _NET_WM_STATE_STICKY). Called before a window is shown, it
// writes the window's own properties for the window manager to read at the map; called once it is shown,
// it asks the window manager. A window manager forgets the wishes of a window that is hidden (withdrawn),
// so a window shown again and again is given both at every showing.
void setOnAllDesktops(QWidget* window);
// Taskbar entry or not (_NET_WM_STATE_SKIP_TASKBAR / _SKIP_PAGER).
void setSkipTaskbar(QWidget* window, bool skip);

// Keeps a window above the others or not. Qt gives a window whose stay-on-top hint changed a new native
// window at its next showing, made after the show event and never announced, so it would be mapped
// without the properties set on the old one (the capture mark among them). Here the native window is made
// anew at once instead: the new one is announced to the window handle before anything maps it. The
// caller shows a window that was visible again (the change hides it).
void setStaysOnTop(QWidget* window, bool on);

// Whether the left button is held now, by the pointer's state on the display.
bool leftButtonHeld();

// Sends what Qt has queued for the display now (a map request waits otherwise for the event loop to idle).
void flush();
// Sends what Qt has queued and waits until the display has handled it (one round trip).
void sync();

// The window the window manager calls active (_NET_ACTIVE_WINDOW); nothing without one.
std::optional<std::uint32_t> activeWindow();
// Whether the window is one of this process's (_NET_WM_PID, else its top-level's).
bool windowIsOwn(std::uint32_t window);
// Whether the window still exists.
bool windowExists(std::uint32_t window);
// Where a top-level window is on the display now and its size, as the server has it (root coordinates of
// its own area, without a window manager's frame), in the toolkit's points like Qt's own geometry (the
// server counts pixels: at 1.5 pixels per point a 560-point window is 840 wide there); nothing off X11
// or for a window not made yet.
std::optional<QRect> geometryOnDisplay(QWidget* window);
// The window manager's frame around a top-level window as it announces it (_NET_FRAME_EXTENTS), in points;
// nothing before it framed the window, without a window manager or off X11.
std::optional<QMargins> frameExtents(QWidget* window);
// The window with its frame: its geometry and the announced frame, else Qt's frame geometry. Qt measures
// the frame once from the frame window's size and keeps it until the window itself is configured again,
// so a frame measured while the window manager was still making it (1 x 1 at first) stays wrong; such a
// frame, smaller than the window, counts as none.
QRect frameOf(QWidget* window);
// Whether the window is mapped and viewable now, as the server has it (a window manager may have
// withdrawn or minimised it without the toolkit knowing); true off X11.
bool viewable(QWidget* window);
// Asks the window manager to activate the window (the EWMH _NET_ACTIVE_WINDOW message, sent as a pager
// would on the user's behalf). A window that no longer exists is skipped.
void activateWindow(std::uint32_t window);

// The keysym of a key code in the keyboard's first group, unshifted (what the global shortcuts grab
// by); nothing off X11 or for a key code without one.
std::optional<std::uint32_t> firstGroupKeysym(std::uint32_t keycode);

// The part of the screen where a window may go: Qt's available geometry (the window manager's work area)
// less the strips of dock windows (panels, tray bars) that touch it, for docks that reserve no space; the
// whole available geometry off X11. In points.
QRect availableArea(QScreen* screen);

// Adds the property-change events of the root window to what this client selects there.
void watchRootProperties();

}  // namespace korvanto::X11
