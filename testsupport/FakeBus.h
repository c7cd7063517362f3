#pragma once
// D-Bus for tests: a private bus daemon and small services answering on it, so desktop code can be
// tested against fake portals, screen savers, logind or file managers without touching the real buses.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include <systemd/sd-bus.h>

namespace korvanto::testing {

// A dbus-daemon of its own (session configuration), stopped at destruction. `address()` is empty when
// the daemon could not start.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
};

// A service on a bus: owns `name` and answers the methods of its objects' vtables on a thread of its own
// until destruction. The handlers run on that thread; each object's `userdata` reaches them.
class FakeService {
public:
    // One object the service answers for.
    struct Object {
        const char* path;
        const char* interface;
        const sd_bus_vtable* vtable;
        void* userdata;
    };

    FakeService(const std::string& address, const char* name, const char* path, const char* interface,
                const sd_bus_vtable* vtable, void* userdata)
        : FakeService(address, name, {Object{path, interface, vtable, userdata}}) {}
    // `fallbacks` answer for every object below their path (objects made while the service runs).
    FakeService(const std::string& address, const char* name, const std::vector<Object>& objects,
                const std::vector<Object>& fallbacks = {});
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    // Whether the connection, the object and the name were all set up.
    bool ok() const { return ok_; }

private:
    sd_bus* bus_ = nullptr;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A screen saver (org.freedesktop.ScreenSaver) on a bus: every Inhibit gets the next cookie, from 4711
// on, and is logged as "Inhibit <application> / <reason> -> <cookie>"; every UnInhibit as
// "UnInhibit <cookie>".
class FakeScreenSaver {
public:
    explicit FakeScreenSaver(const std::string& address);

    bool ok() const { return service_.ok(); }
    // What it was asked so far, in order.
    std::vector<std::string> calls() const;
    void clear();

    struct Log {
        mutable std::mutex mutex;
        std::vector<std::string> calls;
        std::uint32_t nextCookie = 4711;
    };

private:
    std::unique_ptr<Log> log_;  // made before the service that writes to it, gone after it
    FakeService service_;
};

// PackageKit (org.freedesktop.PackageKit) on a bus, with one package in its lists. CreateTransaction
// gives a new transaction object each time. Resolve with the not-installed filter answers the package's
// id (info "available") while it is not installed, then Finished(success). InstallPackages plays
// `ending`: `success` raises Percentage to 40, 80 and 100, calls `onInstall` (it puts the package's
// files in place), marks the package installed and sends Finished(success); `refuse` sends
// ErrorCode(not-authorized) and Finished(failed), as when the user declines the authorisation;
// `vanish` raises Percentage to 40 and leaves the bus. With `hold` set, the installation waits at 40 %
// until `release` (at most 10 s). Each method call is logged as "Method arguments".
class FakePackageKit {
public:
    enum class Ending : std::uint8_t { success, refuse, vanish };
    static constexpr const char* summary = "speech model";

    struct State {
        std::string package, packageId;
        std::atomic<bool> installed{false};
        std::atomic<Ending> ending{Ending::success};
        std::atomic<bool> hold{false}, release{false};
        std::function<void()> onInstall;  // set before the installation starts
        mutable std::mutex mutex;
        std::vector<std::string> calls;
        unsigned transactions = 0;
    };

    FakePackageKit(const std::string& address, const std::string& package);
    bool ok() const { return service_.ok(); }
    State& state() { return *state_; }
    std::vector<std::string> calls() const;

private:
    std::unique_ptr<State> state_;
    FakeService service_;
};

}  // namespace korvanto::testing
