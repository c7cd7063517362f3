// Launching through GIO while a session bus runs, and that bus closing afterwards.

#include "platform/desktop/AppOpener.h"

#include <gio/gio.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "testsupport/FakeBus.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

// The handler is named by its desktop entry id, whatever program the entry starts: the default for a
// page's type in the user's folders, and an entry file launched from elsewhere by its file name.
TEST(AppOpener, TheHandlerIsTheDesktopEntryId) {
    testing::TempDir home;
    testing::ScopedEnvironment env;
    env.set("XDG_DATA_HOME", (home.path() / "data").string());
    env.set("XDG_CONFIG_HOME", (home.path() / "config").string());
    std::filesystem::create_directories(home.path() / "data" / "applications");
    std::filesystem::create_directories(home.path() / "config");
    std::ofstream(home.path() / "data" / "applications" / "agenda-viewer.desktop")
        << "[Desktop Entry]\nType=Application\nName=Agenda\nExec=true %u\nMimeType=text/html;\n";
    std::ofstream(home.path() / "config" / "mimeapps.list") << "[Default Applications]\ntext/html=agenda-viewer.desktop\n";
    EXPECT_EQ(AppOpener::handlerFor("file://" + (home.path() / "agenda.html").string()), "agenda-viewer");

    testing::PrivateBus bus;  // where GIO announces the launch
    ASSERT_FALSE(bus.address().empty());
    env.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
    const auto elsewhere = home.path() / "quiet.desktop";
    std::ofstream(elsewhere) << "[Desktop Entry]\nType=Application\nName=Quiet\nExec=true\n";
    const auto opened = AppOpener::launchEntry(elsewhere.string());
    ASSERT_TRUE(opened.ok) << opened.error;
    EXPECT_EQ(opened.handler, "quiet");
}

// GIO's shared session connection ends its process (SIGTERM) when the bus closes, unless told not to:
// after a launch, the bus going away leaves the process running.
TEST(AppOpener, TheSessionBusClosingAfterALaunchLeavesTheProcessRunning) {
    testing::TempDir home;
    const auto entry = home.path() / "quiet.desktop";
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Quiet\nExec=true\n";
    auto bus = std::make_unique<testing::PrivateBus>();
    ASSERT_FALSE(bus->address().empty());
    testing::ScopedEnvironment env;
    env.set("DBUS_SESSION_BUS_ADDRESS", bus->address());
    const auto opened = AppOpener::launchEntry(entry.string());
    ASSERT_TRUE(opened.ok) << opened.error;
    GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(shared, nullptr);
    bus.reset();
    // The connection learns of the close on its own thread and tells the main context, which runs here.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!g_dbus_connection_is_closed(shared) && std::chrono::steady_clock::now() < end) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(g_dbus_connection_is_closed(shared));
    for (const auto drained = std::chrono::steady_clock::now() + std::chrono::seconds(1); std::chrono::steady_clock::now() < drained;) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    g_object_unref(shared);
}

}  // namespace
}  // namespace korvanto
