#pragma once
// A fake logind for the desktop tests, on the shared test services (testsupport/FakeBus.h).

#include <atomic>
#include <string>

#include <systemd/sd-bus.h>

#include "testsupport/FakeBus.h"

namespace korvanto::testing {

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
    FakeService service_;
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
               {FakeService::Object{"/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                    fake_logind_detail::managerVtable, this},
                FakeService::Object{sessionPath, "org.freedesktop.login1.Session", fake_logind_detail::sessionVtable,
                                    this}}) {}

}  // namespace korvanto::testing
