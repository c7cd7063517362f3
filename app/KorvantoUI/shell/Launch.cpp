#include "app/KorvantoUI/shell/Launch.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <xcb/xcb.h>

#include "platform/desktop/DBusConnection.h"

namespace korvanto::Launch {

std::string version() {
#ifdef LUMBREVIX_VERSION
    return LUMBREVIX_VERSION;
#else
    return "0.1-dev";
#endif
}

bool hasArgument(const std::vector<std::string>& args, const std::string& name) {
    for (const auto& arg : args)
        if (arg == name) return true;
    return false;
}

std::optional<pid_t> relaunchAfter(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] != "--relaunch-after") continue;
        const std::string& text = args[i + 1];
        long value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size() || value <= 1) return std::nullopt;
        return static_cast<pid_t>(value);
    }
    return std::nullopt;
}

bool waitForExit(pid_t pid) {
    for (int i = 0; i < 150; ++i) {
        if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

std::string displayProblem() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return "Lumbrevix needs an X11 display: DISPLAY is not set (start it inside a desktop session)";
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool failed = !connection || xcb_connection_has_error(connection);
    if (connection) xcb_disconnect(connection);
    if (failed) return std::string("Lumbrevix cannot open the X11 display ") + display;
    return {};
}

void usePortalDialogsWhereOneRuns() {
    const char* theme = std::getenv("QT_QPA_PLATFORMTHEME");
    if ((theme && *theme) || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) return;
    auto bus = DBusConnection::open(DBusBus::session);
    if (bus && bus->hasOwner("org.freedesktop.portal.Desktop")) ::setenv("QT_QPA_PLATFORMTHEME", "xdgdesktopportal", 0);
}

}  // namespace korvanto::Launch
