#pragma once
// Test helpers for D-Bus beside the shared ones (testsupport/FakeBus.h): a service answering several
// objects on a thread of its own, and a fake logind built on it.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <systemd/sd-bus.h>

#include "testsupport/FakeBus.h"

extern char** environ;

namespace korvanto::testing {

// A service on a bus: owns a name and answers the methods of one vtable on a thread of its own.
class FakeObjectsService {
public:
    // One object the service answers for.
    struct Object {
        const char* path;
        const char* interface;
        const sd_bus_vtable* vtable;
        void* userdata;
    };

    FakeObjectsService(const std::string& address, const char* name, const char* path, const char* interface,
                const sd_bus_vtable* vtable, void* userdata)
        : FakeObjectsService(address, name, {Object{path, interface, vtable, userdata}}) {}

    FakeObjectsService(const std::string& address, const char* name, const std::vector<Object>& objects) {
        sd_bus_new(&bus_);
        sd_bus_set_address(bus_, address.c_str());
        sd_bus_set_bus_client(bus_, 1);
        ok_ = sd_bus_start(bus_) >= 0;
        for (const auto& o : objects) {
            ok_ = ok_ && sd_bus_add_object_vtable(bus_, nullptr, o.path, o.interface, o.vtable, o.userdata) >= 0;
        }
        ok_ = ok_ && sd_bus_request_name(bus_, name, 0) >= 0;
        thread_ = std::thread([this] {
            while (!stop_) {
                while (sd_bus_process(bus_, nullptr) > 0) {
                }
                sd_bus_wait(bus_, 20'000);
            }
        });
    }
    ~FakeObjectsService() {
        stop_ = true;
        thread_.join();
        sd_bus_flush_close_unref(bus_);
    }
    bool ok() const { return ok_; }

private:
    sd_bus* bus_ = nullptr;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// logind with one session: `GetSessionByPID` and `GetSession` answer its path, whose `LockedHint` is
// `locked` at the moment of the question.
class FakeLogind {
public:
    static constexpr const char* sessionPath = "/org/freedesktop/login1/session/_31";

    explicit FakeLogind(const std::string& address);
    bool ok() const { return service_.ok(); }

    std::atomic<bool> locked{false};
    std::atomic<int> lookups{0};

private:
    FakeObjectsService service_;
};

namespace fake_logind_detail {
inline int onGetSession(sd_bus_message* m, void* userdata, sd_bus_error*) {
    ++static_cast<FakeLogind*>(userdata)->lookups;
    return sd_bus_reply_method_return(m, "o", FakeLogind::sessionPath);
}
inline int onLockedHint(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                        sd_bus_error*) {
    return sd_bus_message_append(reply, "b", static_cast<int>(static_cast<FakeLogind*>(userdata)->locked.load()));
}
inline const sd_bus_vtable managerVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetSessionByPID", "u", "o", onGetSession, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetSession", "s", "o", onGetSession, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};
inline const sd_bus_vtable sessionVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("LockedHint", "b", onLockedHint, 0, 0),
    SD_BUS_VTABLE_END};
}  // namespace fake_logind_detail

inline FakeLogind::FakeLogind(const std::string& address)
    : service_(address, "org.freedesktop.login1",
               {FakeObjectsService::Object{"/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                    fake_logind_detail::managerVtable, this},
                FakeObjectsService::Object{sessionPath, "org.freedesktop.login1.Session", fake_logind_detail::sessionVtable,
                                    this}}) {}

}  // namespace korvanto::testing
