#include "testsupport/FakeBus.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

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

FakeService::FakeService(const std::string& address, const char* name, const std::vector<Object>& objects,
                         const std::vector<Object>& fallbacks) {
    sd_bus_new(&bus_);
    sd_bus_set_address(bus_, address.c_str());
    sd_bus_set_bus_client(bus_, 1);
    ok_ = sd_bus_start(bus_) >= 0;
    for (const auto& o : objects)
        ok_ = ok_ && sd_bus_add_object_vtable(bus_, nullptr, o.path, o.interface, o.vtable, o.userdata) >= 0;
    for (const auto& o : fallbacks)
        ok_ = ok_ && sd_bus_add_fallback_vtable(bus_, nullptr, o.path, o.interface, o.vtable, nullptr, o.userdata) >= 0;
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

namespace {

constexpr const char* kPackageKit = "org.freedesktop.PackageKit";
constexpr const char* kTransaction = "org.freedesktop.PackageKit.Transaction";
constexpr const char* kTransactions = "/org/freedesktop/PackageKit/transactions";

using PackageKitState = FakePackageKit::State;

void logCall(PackageKitState* state, std::string line) {
    std::lock_guard lock(state->mutex);
    state->calls.push_back(std::move(line));
}

// "t" then "as": the flags or filter and the names or ids.
int readFlagsAndList(sd_bus_message* m, std::uint64_t* flags, std::vector<std::string>* list) {
    int r = sd_bus_message_read(m, "t", flags);
    if (r >= 0) r = sd_bus_message_enter_container(m, 'a', "s");
    const char* s = nullptr;
    while (r >= 0 && (r = sd_bus_message_read(m, "s", &s)) > 0) list->emplace_back(s);
    return r < 0 ? r : sd_bus_message_exit_container(m);
}

std::string joined(std::uint64_t flags, const std::vector<std::string>& list) {
    std::string line = std::to_string(flags);
    for (const auto& s : list) line += " " + s;
    return line;
}

void percentage(sd_bus_message* call, std::uint32_t value) {
    sd_bus* bus = sd_bus_message_get_bus(call);
    sd_bus_message* signal = nullptr;
    if (sd_bus_message_new_signal(bus, &signal, sd_bus_message_get_path(call), "org.freedesktop.DBus.Properties",
                                  "PropertiesChanged") < 0)
        return;
    if (sd_bus_message_append(signal, "sa{sv}as", kTransaction, 1, "Percentage", "u", value, 0) >= 0)
        sd_bus_send(bus, signal, nullptr);
    sd_bus_message_unref(signal);
}

void finished(sd_bus_message* call, std::uint32_t exit) {
    sd_bus_emit_signal(sd_bus_message_get_bus(call), sd_bus_message_get_path(call), kTransaction, "Finished", "uu", exit,
                       std::uint32_t(20));
}

int onCreateTransaction(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* state = static_cast<PackageKitState*>(userdata);
    unsigned n = 0;
    {
        std::lock_guard lock(state->mutex);
        n = ++state->transactions;
        state->calls.push_back("CreateTransaction");
    }
    const std::string path = std::string(kTransactions) + "/" + std::to_string(n);
    return sd_bus_reply_method_return(m, "o", path.c_str());
}

int onSetHints(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }

int onResolve(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* state = static_cast<PackageKitState*>(userdata);
    std::uint64_t filter = 0;
    std::vector<std::string> names;
    if (readFlagsAndList(m, &filter, &names) < 0) return -EINVAL;
    logCall(state, "Resolve " + joined(filter, names));
    const int r = sd_bus_reply_method_return(m, "");
    const bool notInstalledOnly = (filter & (1u << 3)) != 0;
    for (const auto& name : names)
        if (name == state->package && !(notInstalledOnly && state->installed))
            sd_bus_emit_signal(sd_bus_message_get_bus(m), sd_bus_message_get_path(m), kTransaction, "Package", "uss",
                               std::uint32_t(state->installed ? 1 : 2), state->packageId.c_str(), FakePackageKit::summary);
    finished(m, 1);
    return r;
}

int onInstallPackages(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* state = static_cast<PackageKitState*>(userdata);
    std::uint64_t flags = 0;
    std::vector<std::string> ids;
    if (readFlagsAndList(m, &flags, &ids) < 0) return -EINVAL;
    logCall(state, "InstallPackages " + joined(flags, ids));
    const int r = sd_bus_reply_method_return(m, "");
    switch (state->ending.load()) {
        case FakePackageKit::Ending::refuse:
            sd_bus_emit_signal(sd_bus_message_get_bus(m), sd_bus_message_get_path(m), kTransaction, "ErrorCode", "us",
                               std::uint32_t(48), "Not authorized");
            finished(m, 2);
            break;
        case FakePackageKit::Ending::vanish:
            percentage(m, 40);
            sd_bus_release_name(sd_bus_message_get_bus(m), kPackageKit);
            break;
        case FakePackageKit::Ending::success:
            percentage(m, 40);
            for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                 state->hold && !state->release && std::chrono::steady_clock::now() < until;)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            percentage(m, 80);
            if (state->onInstall) state->onInstall();
            state->installed = true;
            percentage(m, 100);
            finished(m, 1);
            break;
    }
    return r;
}

const sd_bus_vtable kPackageKitVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("CreateTransaction", "", "o", onCreateTransaction, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

const sd_bus_vtable kTransactionVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("SetHints", "as", "", onSetHints, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Resolve", "tas", "", onResolve, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("InstallPackages", "tas", "", onInstallPackages, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

std::unique_ptr<PackageKitState> packageKitState(const std::string& package) {
    auto state = std::make_unique<PackageKitState>();
    state->package = package;
    state->packageId = package + ";0.8+5prealpha+1-15;all;debian-bookworm-main";
    return state;
}

}  // namespace

FakePackageKit::FakePackageKit(const std::string& address, const std::string& package)
    : state_(packageKitState(package)),
      service_(address, kPackageKit,
               {FakeService::Object{"/org/freedesktop/PackageKit", kPackageKit, kPackageKitVtable, state_.get()}},
               {FakeService::Object{kTransactions, kTransaction, kTransactionVtable, state_.get()}}) {}

std::vector<std::string> FakePackageKit::calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
}

}  // namespace korvanto::testing
