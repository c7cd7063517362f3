#include "testsupport/FakeBus.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace korvanto::testing {

PrivateBus::PrivateBus() {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1", nullptr};
    if (posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') address_.push_back(c);
    close(out[0]);
}

PrivateBus::~PrivateBus() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

FakeService::FakeService(const std::string& address, const char* name, const std::vector<Object>& objects) {
    sd_bus_new(&bus_);
    sd_bus_set_address(bus_, address.c_str());
    sd_bus_set_bus_client(bus_, 1);
    ok_ = sd_bus_start(bus_) >= 0;
    for (const auto& o : objects)
        ok_ = ok_ && sd_bus_add_object_vtable(bus_, nullptr, o.path, o.interface, o.vtable, o.userdata) >= 0;
    ok_ = ok_ && sd_bus_request_name(bus_, name, 0) >= 0;
    thread_ = std::thread([this] {
        while (!stop_) {
            while (sd_bus_process(bus_, nullptr) > 0) {
            }
            sd_bus_wait(bus_, 20'000);
        }
    });
}

FakeService::~FakeService() {
    stop_ = true;
    thread_.join();
    sd_bus_flush_close_unref(bus_);
}

namespace {

using ScreenSaverLog = FakeScreenSaver::Log;

int onInhibit(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const char* app = nullptr;
    const char* reason = nullptr;
    if (sd_bus_message_read(m, "ss", &app, &reason) < 0) return -EINVAL;
    auto* log = static_cast<ScreenSaverLog*>(userdata);
    std::lock_guard lock(log->mutex);
    const std::uint32_t cookie = log->nextCookie++;
    log->calls.push_back("Inhibit " + std::string(app) + " / " + reason + " -> " + std::to_string(cookie));
    return sd_bus_reply_method_return(m, "u", cookie);
}

int onUnInhibit(sd_bus_message* m, void* userdata, sd_bus_error*) {
    std::uint32_t cookie = 0;
    if (sd_bus_message_read(m, "u", &cookie) < 0) return -EINVAL;
    auto* log = static_cast<ScreenSaverLog*>(userdata);
    {
        std::lock_guard lock(log->mutex);
        log->calls.push_back("UnInhibit " + std::to_string(cookie));
    }
    return sd_bus_reply_method_return(m, "");
}

const sd_bus_vtable kScreenSaverVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Inhibit", "ss", "u", onInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("UnInhibit", "u", "", onUnInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

}  // namespace

FakeScreenSaver::FakeScreenSaver(const std::string& address)
    : log_(std::make_unique<Log>()),
      service_(address, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
               kScreenSaverVtable, log_.get()) {}

std::vector<std::string> FakeScreenSaver::calls() const {
    std::lock_guard lock(log_->mutex);
    return log_->calls;
}

void FakeScreenSaver::clear() {
    std::lock_guard lock(log_->mutex);
    log_->calls.clear();
}

}  // namespace korvanto::testing
