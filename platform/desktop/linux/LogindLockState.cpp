#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/desktop/DBusConnection.h"
#include "platform/desktop/ScreenLockState.h"
#include "platform/screen/ScreenSource.h"

namespace korvanto {
namespace {

constexpr const char* kLoginSession = "org.freedesktop.login1.Session";
constexpr auto kTimeout = std::chrono::milliseconds(1000);

class LogindLockState final : public ScreenLockState {
public:
    explicit LogindLockState(ScreenSource* screen) : screen_(screen) {}

    bool isLockedOrAsleep() override {
        const Answer now = answer();
        return now.locked || now.asleep;
    }

    Answer answer() override {
        std::lock_guard lock(mutex_);
        Answer now;
        now.locked = lockedHint();
        if (screen_) {
            auto asleep = screen_->screenLockedOrAsleep();
            now.asleep = asleep.ok() && *asleep;
        }
        return now;
    }

private:
    bool lockedHint() {
        std::string why;
        if (!bus_) bus_ = DBusConnection::open(DBusBus::system, &why);
        if (bus_ && sessionPath_.empty()) sessionPath_ = findSession(why);
        if (bus_ && !sessionPath_.empty()) {
            auto hint = bus_->property(logind::kService, sessionPath_, kLoginSession, "LockedHint", kTimeout);
            if (hint) {
                if (const bool* locked = std::get_if<bool>(&*hint)) return *locked;
            }
            why = "no LockedHint on " + sessionPath_;
            sessionPath_.clear();  // the session may have been replaced: look it up again next time
            bus_.reset();
        }
        if (!logged_) {
            logged_ = true;
            std::fprintf(stderr, "Lumbrevix: the screen lock state is unknown, taken as unlocked (%s)\n", why.c_str());
        }
        return false;
    }

    std::string findSession(std::string& why) {
        DBusReply reply = bus_->call(
            {logind::kService, logind::kPath, logind::kManager, "GetSessionByPID", {static_cast<std::uint32_t>(::getpid())}}, kTimeout);
        if (auto path = reply.get<DBusObjectPath>(0)) return path->path;
        why = "logind: " + (reply.ok() ? std::string("no session in the reply") : reply.errorMessage);
        if (const char* id = std::getenv("XDG_SESSION_ID"); id && *id) {
            reply = bus_->call({logind::kService, logind::kPath, logind::kManager, "GetSession", {std::string(id)}}, kTimeout);
            if (auto path = reply.get<DBusObjectPath>(0)) return path->path;
        }
        return {};
    }

    ScreenSource* screen_;
    std::mutex mutex_;
    std::unique_ptr<DBusConnection> bus_;
    std::string sessionPath_;
    bool logged_ = false;
};

}  // namespace

std::unique_ptr<ScreenLockState> openScreenLockState(ScreenSource* screen) {
    return std::make_unique<LogindLockState>(screen);
}

}  // namespace korvanto
