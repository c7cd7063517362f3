#include "platform/desktop/Inhibitor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/desktop/DBusConnection.h"

namespace korvanto {
namespace {

constexpr const char* kScreenSaver = "org.freedesktop.ScreenSaver";
constexpr const char* kScreenSaverPath = "/org/freedesktop/ScreenSaver";

}  // namespace

bool Inhibitor::holdScreenSaver(const std::string& application, const std::string& reason, std::string& why) {
    if (auto session = DBusConnection::open(DBusBus::session, &why)) {
        const DBusReply reply =
            session->call({kScreenSaver, kScreenSaverPath, kScreenSaver, "Inhibit", {application, reason}});
        if (auto cookie = reply.get<std::uint32_t>(0)) {
            cookie_ = *cookie;
            bus_ = std::move(session);  // the inhibit lasts as long as this connection
            return true;
        }
        why = "screen saver: " + (reply.ok() ? std::string("no cookie in the reply") : reply.errorMessage);
    }
    return false;
}

bool Inhibitor::holdLogind(const std::string& application, const std::string& reason, std::string& why) {
    if (auto system = DBusConnection::open(DBusBus::system, &why)) {
        const DBusReply reply =
            system->call({logind::kService, logind::kPath, logind::kManager, "Inhibit", {"idle", application, reason, "block"}});
        if (auto fd = reply.get<DBusFd>(0)) {
            // Our own descriptor: the inhibit ends when it is closed, by us or by the process's end.
            fd_ = fcntl(fd->get(), F_DUPFD_CLOEXEC, 3);
            if (fd_ >= 0) return true;
        }
        why = "logind: " + (reply.ok() ? std::string("no descriptor in the reply") : reply.errorMessage);
    }
    return false;
}

Inhibitor::Inhibitor(const std::string& application, const std::string& reason) {
    std::string sessionError, systemError;
    if (holdScreenSaver(application, reason, sessionError)) {
        via_ = Via::screenSaver;
        return;
    }
    if (holdLogind(application, reason, systemError)) {
        via_ = Via::logind;
        return;
    }
    std::fprintf(stderr, "Lumbrevix: cannot keep the session awake (%s; %s)\n", sessionError.c_str(),
                 systemError.c_str());
}

Inhibitor::Inhibitor(const std::string& application, const std::string& reason, Level level) {
    std::string systemError, sessionError;
    const bool system = holdLogind(application, reason, systemError);
    const bool display = level == Level::display && holdScreenSaver(application, reason, sessionError);
    via_ = display ? Via::screenSaver : system ? Via::logind : Via::none;
    if (!system || (level == Level::display && !display))
        std::fprintf(stderr, "Lumbrevix: %s (%s%s%s)\n",
                     system || display ? "the session is kept awake only in part" : "cannot keep the session awake",
                     system ? "" : systemError.c_str(), !system && !sessionError.empty() ? "; " : "",
                     sessionError.c_str());
}

Inhibitor::~Inhibitor() {
    if (via_ == Via::screenSaver && bus_)
        bus_->call({kScreenSaver, kScreenSaverPath, kScreenSaver, "UnInhibit", {cookie_}});
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace korvanto
