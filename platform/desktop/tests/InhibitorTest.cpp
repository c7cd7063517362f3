// The idle inhibit against fake screen-saver and logind services on private buses of their own.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include "platform/desktop/DBusConnection.h"
#include "platform/desktop/Inhibitor.h"
#include "testsupport/FakeBus.h"
#include "testsupport/ScopedEnvironment.h"

namespace korvanto {
namespace {

using testing::FakeService;
using testing::PrivateBus;

// logind hands out the write end of a pipe and keeps the read end: EOF there means released.
struct LoginState {
    int readEnd = -1;
    std::string what;
};
int onLoginInhibit(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
    sd_bus_message_read(m, "ssss", &what, &who, &why, &mode);
    auto* state = static_cast<LoginState*>(userdata);
    state->what = std::string(what) + " " + who + " " + mode;
    int fds[2];
    pipe2(fds, O_CLOEXEC);
    state->readEnd = fds[0];
    const int r = sd_bus_reply_method_return(m, "h", fds[1]);
    close(fds[1]);  // the message holds its own copy
    return r;
}
const sd_bus_vtable kLoginVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Inhibit", "ssss", "h", onLoginInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

const std::string kNoBus = "unix:path=/nonexistent/lumbrevix-no-bus";

TEST(Inhibitor, ScreenSaverFirstAndReleasedAtTheEnd) {
    PrivateBus session;
    ASSERT_FALSE(session.address().empty());
    testing::ScopedEnvironment env;
    env.set("DBUS_SESSION_BUS_ADDRESS", session.address());
    env.set("DBUS_SYSTEM_BUS_ADDRESS", kNoBus);
    testing::FakeScreenSaver saver(session.address());
    ASSERT_TRUE(saver.ok());
    {
        Inhibitor inhibitor("Lumbrevix", "recording ends at a set time");
        EXPECT_EQ(inhibitor.via(), Inhibitor::Via::screenSaver);
        EXPECT_EQ(saver.calls(), std::vector<std::string>{"Inhibit Lumbrevix / recording ends at a set time -> 4711"});
    }
    EXPECT_EQ(saver.calls(), (std::vector<std::string>{"Inhibit Lumbrevix / recording ends at a set time -> 4711",
                                                       "UnInhibit 4711"}));
}

TEST(Inhibitor, LogindWhenNoScreenSaverAndDescriptorClosedAtTheEnd) {
    PrivateBus session;
    PrivateBus system;
    ASSERT_FALSE(system.address().empty());
    testing::ScopedEnvironment env;
    env.set("DBUS_SESSION_BUS_ADDRESS", session.address());  // a bus without a screen saver
    env.set("DBUS_SYSTEM_BUS_ADDRESS", system.address());
    LoginState login;
    {
        FakeService logind(system.address(), "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", kLoginVtable, &login);
        ASSERT_TRUE(logind.ok());
        Inhibitor inhibitor("Lumbrevix", "why");
        EXPECT_EQ(inhibitor.via(), Inhibitor::Via::logind);
        EXPECT_EQ(login.what, "idle Lumbrevix block");
    }
    // Every copy of the write end is gone once the inhibitor and the service's messages are: EOF.
    ASSERT_GE(login.readEnd, 0);
    char c;
    EXPECT_EQ(read(login.readEnd, &c, 1), 0);
    close(login.readEnd);
}

// A picture series holds logind's inhibitor always and the screen saver's only for the display level;
// both go at the end.
TEST(Inhibitor, LevelsHoldLogindAndTheScreenSaverAsAsked) {
    PrivateBus session;
    PrivateBus system;
    ASSERT_FALSE(system.address().empty());
    testing::ScopedEnvironment env;
    env.set("DBUS_SESSION_BUS_ADDRESS", session.address());
    env.set("DBUS_SYSTEM_BUS_ADDRESS", system.address());
    testing::FakeScreenSaver saver(session.address());
    ASSERT_TRUE(saver.ok());
    for (const auto level : {Inhibitor::Level::system, Inhibitor::Level::display}) {
        const bool display = level == Inhibitor::Level::display;
        SCOPED_TRACE(display ? "display" : "system");
        LoginState login;
        const std::size_t callsBefore = saver.calls().size();
        {
            FakeService logind(system.address(), "org.freedesktop.login1", "/org/freedesktop/login1",
                               "org.freedesktop.login1.Manager", kLoginVtable, &login);
            ASSERT_TRUE(logind.ok());
            Inhibitor inhibitor("Lumbrevix", "series", level);
            EXPECT_TRUE(inhibitor.holdsSystem());
            EXPECT_EQ(inhibitor.holdsDisplay(), display);
            EXPECT_EQ(login.what, "idle Lumbrevix block");
            EXPECT_EQ(saver.calls().size() - callsBefore, display ? 1u : 0u);
        }
        EXPECT_EQ(saver.calls().size() - callsBefore, display ? 2u : 0u);
        if (display) {
            EXPECT_EQ(saver.calls().back().rfind("UnInhibit", 0), 0u);
        }
        ASSERT_GE(login.readEnd, 0);
        char c;
        EXPECT_EQ(read(login.readEnd, &c, 1), 0) << "logind's inhibitor released";
        close(login.readEnd);
    }
}

TEST(Inhibitor, WithoutAnyBusDoesNothing) {
    testing::ScopedEnvironment env;
    env.set("DBUS_SESSION_BUS_ADDRESS", kNoBus);
    env.set("DBUS_SYSTEM_BUS_ADDRESS", kNoBus);
    std::string error;
    EXPECT_EQ(DBusConnection::open(DBusBus::session, &error), nullptr);
    EXPECT_FALSE(error.empty());
    Inhibitor inhibitor("Lumbrevix", "why");
    EXPECT_EQ(inhibitor.via(), Inhibitor::Via::none);
}

TEST(DBusConnection, ReadsPropertiesAndOwners) {
    PrivateBus session;
    testing::ScopedEnvironment env;
    env.set("DBUS_SESSION_BUS_ADDRESS", session.address());
    auto bus = DBusConnection::open(DBusBus::session);
    ASSERT_TRUE(bus);
    EXPECT_TRUE(bus->hasOwner("org.freedesktop.DBus"));
    EXPECT_FALSE(bus->hasOwner("org.freedesktop.ScreenSaver"));
    // The bus daemon's own property, a list of texts inside a variant.
    auto features = bus->property("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Features");
    ASSERT_TRUE(features);
    EXPECT_TRUE(std::holds_alternative<std::vector<std::string>>(*features));
    const DBusReply missing = bus->call({"org.example.Missing", "/", "org.example.Missing", "Nothing", {}});
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(missing.errorName, "org.freedesktop.DBus.Error.ServiceUnknown");
}

}  // namespace
}  // namespace korvanto
