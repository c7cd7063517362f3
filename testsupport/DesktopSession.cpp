#include "testsupport/DesktopSession.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <thread>

#include <xcb/xcb.h>

#include "testsupport/TestSupport.h"

extern char** environ;

namespace korvanto::testing {
namespace {

// The accessibility bus launcher publishes its address on the root window; a stale one of an earlier
// session would send every client to a bus that is gone.
void forgetAccessibilityBus() { runCommand({"xprop", "-root", "-remove", "AT_SPI_BUS"}); }

bool windowManagerRunning() {
    auto result = runCommand({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"});
    return result.exitCode == 0 && result.output.find("window id") != std::string::npos;
}

// Maps a small probe window, again every 100 ms while nothing frames it, until the window manager has
// reparented it or the steady clock reaches `deadline`.
bool windowManagerFrames(std::chrono::steady_clock::time_point deadline) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t probe = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 8, 8, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    bool framed = false;
    while (!framed && std::chrono::steady_clock::now() < deadline) {
        xcb_map_window(c, probe);
        xcb_flush(c);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, probe), nullptr);
        framed = tree && tree->parent != screen->root;
        std::free(tree);
    }
    xcb_destroy_window(c, probe);
    xcb_flush(c);
    xcb_disconnect(c);
    return framed;
}

}  // namespace

WindowManagerStart windowManagerStart(const std::string& name) {
    if (name == "mutter") return {{"mutter", "--x11", "--replace", "--sm-disable"}, {}, true};
    // KWin chooses its compositor by this variable: OpenGL 2 (Mesa's software renderer here), or none.
    if (name == "kwin") return {{"kwin_x11", "--replace"}, {"KWIN_COMPOSE=O2"}, true};
    if (name == "kwin --compositor=off") return {{"kwin_x11", "--replace"}, {"KWIN_COMPOSE=N"}, true};
    if (name == "i3" || name == "i3 desktop") {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        const std::string config = std::string(runtime && *runtime ? runtime : "/tmp") + "/lumbrevix-test-i3-" +
                                   std::to_string(getpid()) + ".config";
        std::string text = "# i3 config file (v4)\nfont pango:monospace 8\n";
        // As Debian's own configuration has it, without the programs it starts (its first-run wizard, the
        // autostart entries, the screen locker and the network applet): Alt bindings, focus following the
        // mouse, and a bar with the status line and the tray.
        if (name == "i3 desktop")
            text += "floating_modifier Mod1\n"
                    "focus_follows_mouse yes\n"
                    "bindsym Mod1+Return exec i3-sensible-terminal\n"
                    "bindsym Mod1+Shift+q kill\n"
                    "bindsym Mod1+d exec --no-startup-id dmenu_run\n"
                    "bindsym Mod1+Left focus left\n"
                    "bindsym Mod1+Right focus right\n"
                    "bindsym Mod1+f fullscreen toggle\n"
                    "bindsym Mod1+Shift+space floating toggle\n"
                    "bindsym Mod1+1 workspace number 1\n"
                    "bindsym Mod1+2 workspace number 2\n"
                    "bindsym Mod1+Shift+2 move container to workspace number 2\n"
                    "bar {\n        status_command i3status\n        tray_output primary\n}\n";
        writeText(config, text);
        return {{"i3", "-c", config}, {}, false};
    }
    WindowManagerStart start;
    std::size_t at = 0;
    while (at < name.size()) {
        const std::size_t end = std::min(name.find(' ', at), name.size());
        if (end > at) start.argv.push_back(name.substr(at, end - at));
        at = end + 1;
    }
    if (!start.argv.empty() && start.argv.front() == "openbox") start.argv.push_back("--sm-disable");
    start.needsSessionBus = !start.argv.empty() && start.argv.front() == "xfwm4";
    return start;
}

bool isWindowManager(const std::string& program) {
    for (const char* known : {"openbox", "icewm", "xfwm4", "mutter", "kwin_x11", "i3"})
        if (program == known) return true;
    return false;
}

bool windowManagerRuns() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
        if (windowManagerRunning()) return windowManagerFrames(deadline);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

bool nothingGrabbed() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto* keyboard = xcb_grab_keyboard_reply(
        c, xcb_grab_keyboard(c, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
    auto* pointer = xcb_grab_pointer_reply(c, xcb_grab_pointer(c, 0, root, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                                                               XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
                                           nullptr);
    const bool free = keyboard && keyboard->status == XCB_GRAB_STATUS_SUCCESS && pointer &&
                      pointer->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(keyboard);
    std::free(pointer);
    xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
    xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
    xcb_disconnect(c);
    return free;
}

void disconnectWhenDone(xcb_connection_t* c) {
    if (!c) return;
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
}

bool keyGrabbedElsewhere(const std::string& keysym, std::uint16_t modifiers) {
    const std::string keys = runCommand({"xmodmap", "-pke"}).output;
    const auto at = keys.find(" = " + keysym + " ");
    if (at == std::string::npos) return false;
    const auto code = static_cast<xcb_keycode_t>(std::stoi(keys.substr(keys.rfind("keycode", at) + 7)));
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_generic_error_t* error = xcb_request_check(
        c, xcb_grab_key_checked(c, 1, root, modifiers, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    const bool held = error != nullptr;
    std::free(error);
    xcb_disconnect(c);  // a grab it got goes with the connection
    return held;
}

void forgetWindowManager() {
    for (const char* property :
         {"_NET_CLIENT_LIST", "_NET_CLIENT_LIST_STACKING", "_NET_SUPPORTING_WM_CHECK", "_NET_CURRENT_DESKTOP",
          "_NET_NUMBER_OF_DESKTOPS", "_NET_ACTIVE_WINDOW", "_NET_SUPPORTED", "_NET_DESKTOP_NAMES", "_NET_WORKAREA",
          "_NET_DESKTOP_VIEWPORT", "_NET_DESKTOP_GEOMETRY"})
        runCommand({"xprop", "-root", "-remove", property});
}

std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv,
                                                  const std::vector<std::string>& environment) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return nullptr;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const auto& entry : environment) {
        auto name = entry.substr(0, entry.find('=') + 1);
        std::erase_if(env, [&](const std::string& e) { return e.compare(0, name.size(), name) == 0; });
        env.push_back(entry);
    }
    std::vector<char*> envp, args;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argvCopy = argv;
    for (auto& a : argvCopy) args.push_back(a.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return nullptr;
    }
    return std::unique_ptr<ChildProcess>(new ChildProcess(pid, out[0]));
}

ChildProcess::~ChildProcess() {
    kill(-pid_, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (pid_ > 0) {
        kill(-pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
    close(out_);
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        auto newline = buffer_.find('\n');
        if (newline != std::string::npos) {
            std::string line = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd fd{out_, POLLIN, 0};
        int r = poll(&fd, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return std::nullopt;
        char chunk[512];
        ssize_t n = read(out_, chunk, sizeof chunk);
        if (n <= 0) return std::nullopt;
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

DesktopSession::DesktopSession(bool windowManager) : DesktopSession(std::string(windowManager ? "openbox" : "")) {}

DesktopSession::DesktopSession(const std::string& windowManager) {
    if (!std::getenv("DISPLAY")) {
        error_ = "no DISPLAY (run under scripts/with-test-services.sh)";
        return;
    }
    forgetAccessibilityBus();
    bus_ = ChildProcess::start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"});
    auto address = bus_ ? bus_->readLine(std::chrono::seconds(10)) : std::nullopt;
    if (!address || address->empty()) {
        error_ = "dbus-daemon could not be started";
        return;
    }
    if (const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS")) previousBus_ = previous;
    setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
    if (!windowManager.empty() && !windowManagerRunning()) {
        forgetWindowManager();
        const WindowManagerStart start = windowManagerStart(windowManager);
        windowManager_ = ChildProcess::start(start.argv, start.environment);
        if (!windowManager_) {
            error_ = windowManager + " could not be started";
            return;
        }
        if (!windowManagerRuns()) {
            error_ = windowManager + " did not come up";
            return;
        }
    }
}

DesktopSession::~DesktopSession() {
    const bool hadWindowManager = windowManager_ != nullptr;
    windowManager_.reset();
    bus_.reset();  // its process group holds the accessibility bus and the services it started
    if (hadWindowManager && std::getenv("DISPLAY")) forgetWindowManager();
    if (previousBus_) {
        setenv("DBUS_SESSION_BUS_ADDRESS", previousBus_->c_str(), 1);
    } else {
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    if (std::getenv("DISPLAY")) forgetAccessibilityBus();
}

std::vector<std::string> DesktopSession::qtEnvironment() const {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1", "QT_QPA_PLATFORM=xcb",
            std::string("DBUS_SESSION_BUS_ADDRESS=") + (bus ? bus : "")};
}

}  // namespace korvanto::testing
