#pragma once
// D-Bus for tests: a private bus daemon and small services answering on it, so desktop code can be
// tested against fake portals, screen savers, logind or file managers without touching the real buses.

#include <atomic>
#include <cstdint>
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
    FakeService(const std::string& address, const char* name, const std::vector<Object>& objects);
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

}  // namespace korvanto::testing
