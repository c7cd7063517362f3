#pragma once
// A desktop for end-to-end tests on the test display ($DISPLAY, from scripts/with-test-services.sh): a
// window manager (openbox, or another one named) and a private session bus whose accessibility bus (at-spi2-core, started on
// demand by the bus) makes Qt programs expose their widgets. Everything started here runs in process
// groups of its own and is ended with them when the session is destroyed; the process's
// DBUS_SESSION_BUS_ADDRESS points at the private bus meanwhile.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace korvanto::testing {

// Removes the root-window properties a window manager leaves behind when it is ended, so the next test
// does not take them for a live one.
void forgetWindowManager();

// How a test starts the window manager named `name` as its desktop session does: "openbox", "icewm",
// "xfwm4" (Xfce's, with its compositor as an Xfce session has it by default), "xfwm4 --compositor=off",
// "mutter" (GNOME's, on X11, with its compositor), "kwin" (KDE Plasma's, with its compositor) or
// "kwin --compositor=off", or the tiling "i3" (the smallest configuration it takes: no bar, no key
// bindings, written into the runtime folder) or "i3 desktop" (i3 as Debian configures it for a user: its
// bar with the status line and the tray, Alt bindings, focus following the mouse). xfwm4, mutter and KWin talk to their desktop over the
// session bus: they need one of the test's own, started first.
struct WindowManagerStart {
    std::vector<std::string> argv;
    std::vector<std::string> environment;  // "NAME=value" entries
    bool needsSessionBus = false;
};
WindowManagerStart windowManagerStart(const std::string& name);
// Whether `program` (a file name, as in `WindowManagerStart::argv`) is one of those window managers.
bool isWindowManager(const std::string& program);

// Waits until a window manager has announced itself on the root window (_NET_SUPPORTING_WM_CHECK) and
// frames a window mapped now, however long a busy machine takes; false after a minute (a bound that only
// ends a failed test). Openbox announces itself before its start is over and drops the map and configure
// requests of windows shown in between: such a window would never appear.
bool windowManagerRuns();

// Whether another client could take the keyboard and the pointer now: nobody (a popup, a window
// manager's move, a program's own grab) holds them.
bool nothingGrabbed();

// Whether another client holds a passive grab of the key whose first keysym is `keysym` (as xmodmap names
// it: "a", "5") with exactly the modifier state `modifiers` (XCB_MOD_MASK_…): a grab of it from here is
// refused then. A grab this call gets is let go at once.
bool keyGrabbedElsewhere(const std::string& keysym, std::uint16_t modifiers);

// Closes a test's own X connection once the server has carried out everything sent on it. The server reads a
// client's requests only when it turns to that client, and one that has hung up by then is closed with its
// unread requests dropped: a message, a property removed or a focus set just before would be lost now and
// then on a busy server. A round trip first makes them done.
void disconnectWhenDone(xcb_connection_t* c);

// A program started for a test, in a process group of its own, with its standard output on a pipe.
// Destruction ends the group (SIGTERM, then SIGKILL after 2 s) and waits for the program.
class ChildProcess {
public:
    // Nothing when the program cannot be started. `environment` entries ("NAME=value") are added to the
    // process's own environment.
    static std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv,
                                               const std::vector<std::string>& environment = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // The next line the program writes (without its line feed); nothing at the end of its output or
    // after `timeout`.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);

private:
    ChildProcess(pid_t pid, int out) : pid_(pid), out_(out) {}
    pid_t pid_;
    int out_;
    std::string buffer_;
};

class DesktopSession {
public:
    // Starts the private session bus and openbox (when `windowManager`); check `error()`.
    explicit DesktopSession(bool windowManager = true);
    // The same with the window manager named `windowManager` (see `windowManagerStart`), started after
    // the bus, which it uses.
    explicit DesktopSession(const std::string& windowManager);
    explicit DesktopSession(const char* windowManager) : DesktopSession(std::string(windowManager)) {}
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    // Empty when everything is up; else what failed.
    const std::string& error() const { return error_; }
    // What a Qt program needs in its environment to expose its widgets on this session's bus.
    std::vector<std::string> qtEnvironment() const;

private:
    std::unique_ptr<ChildProcess> windowManager_;
    std::unique_ptr<ChildProcess> bus_;
    std::optional<std::string> previousBus_;
    std::string error_;
};

}  // namespace korvanto::testing
