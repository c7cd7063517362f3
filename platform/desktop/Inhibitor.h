#pragma once
// Keeps the session from going idle (screen blanking, locking, idle suspend) for as long as the object
// lives, e.g. while a recording is set to end at a chosen time.
//
// It asks the desktop's screen saver (org.freedesktop.ScreenSaver.Inhibit on the session bus) first,
// else logind (Inhibit "idle" on the system bus, held as a file descriptor). Both are released when the
// object is destroyed, and by the services themselves when the process dies: the screen saver drops the
// inhibit of a client that left the bus, logind that of a closed descriptor. Without either bus the
// object does nothing and one line goes to the log.
//
// Created and destroyed on any one thread; acquiring blocks for at most about 2 s per bus.

#include <cstdint>
#include <memory>
#include <string>

namespace korvanto {

class DBusConnection;

class Inhibitor {
public:
    enum class Via : std::uint8_t { screenSaver, logind, none };
    // What must stay awake: the system (logind's idle inhibitor alone: no idle suspend, the screen may
    // still blank), or the display too (logind's and the screen saver's).
    enum class Level : std::uint8_t { system, display };

    // `application` names the program to the service ("Lumbrevix"), `reason` says why (shown by some
    // desktops).
    Inhibitor(const std::string& application, const std::string& reason);
    // Both services as `level` asks; whatever of them answers is held, one log line for what does not.
    Inhibitor(const std::string& application, const std::string& reason, Level level);
    ~Inhibitor();
    Inhibitor(const Inhibitor&) = delete;
    Inhibitor& operator=(const Inhibitor&) = delete;

    // How the inhibit is held (by the screen saver when both are).
    Via via() const { return via_; }
    bool holdsSystem() const { return fd_ >= 0; }
    bool holdsDisplay() const { return bus_ != nullptr; }

private:
    bool holdScreenSaver(const std::string& application, const std::string& reason, std::string& why);
    bool holdLogind(const std::string& application, const std::string& reason, std::string& why);

    Via via_ = Via::none;
    std::unique_ptr<DBusConnection> bus_;
    std::uint32_t cookie_ = 0;  // the screen saver's
    int fd_ = -1;               // logind's
};

}  // namespace korvanto
