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

Inhibitor::Inhibitor(const std::string& application, const std::string& reason) {
    std::string sessionError;
    if (auto session = DBusConnection::open(DBusBus::session, &sessionError)) {
        const DBusReply reply =
            session->call({kScreenSaver, kScreenSaverPath, kScreenSaver, "Inhibit", {application, reason}});
        if (auto cookie = reply.get<std::uint32_t>(0)) {
            via_ = Via::screenSaver;
            cookie_ = *cookie;
            bus_ = std::move(session);  // the inhibit lasts as long as this connection
            return;
        }
        sessionError = "screen saver: " + (reply.ok() ? std::string("no cookie in the reply") : reply.errorMessage);
    }
    std::string systemError;
    if (auto system = DBusConnection::open(DBusBus::system, &systemError)) {
        const DBusReply reply =
            system->call({logind::kService, logind::kPath, logind::kManager, "Inhibit", {"idle", application, reason, "block"}});
        if (auto fd = reply.get<DBusFd>(0)) {
            // Our own descriptor: the inhibit ends when it is closed, by us or by the process's end.
            fd_ = fcntl(fd->get(), F_DUPFD_CLOEXEC, 3);
            if (fd_ >= 0) {
                via_ = Via::logind;
                return;
            }
        }
        systemError = "logind: " + (reply.ok() ? std::string("no descriptor in the reply") : reply.errorMessage);
    }
    std::fprintf(stderr, "Lumbrevix: cannot keep the session awake (%s; %s)\n", sessionError.c_str(),
                 systemError.c_str());
}

Inhibitor::~Inhibitor() {
    if (via_ == Via::screenSaver && bus_)
        bus_->call({kScreenSaver, kScreenSaverPath, kScreenSaver, "UnInhibit", {cookie_}});
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace korvanto
