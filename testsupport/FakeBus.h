#pragma once
// D-Bus for tests: a private bus daemon and small services answering on it, so desktop code can be
// tested against fake portals, screen savers, logind or file managers without touching the real buses.

#include <atomic>
#include <string>
#include <sys/types.h>
#include <thread>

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

// A service on a bus: owns `name` and answers the methods of one vtable at `path`/`interface` on a
// thread of its own until destruction. The handlers run on that thread; `userdata` reaches them.
class FakeService {
public:
    FakeService(const std::string& address, const char* name, const char* path, const char* interface,
                const sd_bus_vtable* vtable, void* userdata);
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

}  // namespace korvanto::testing
