// The accessibility client when its bus goes away and without a bus: no client (or a client that answers
// nothing), never an abort of the process.

#include "platform/a11y/A11yClient.h"

#include <chrono>

#include <gtest/gtest.h>

#include "testsupport/FakeBus.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

// libdbus reads the session bus's address once per process: the bus first, then its absence.
TEST(A11yClient, AfterItsBusWentAwayOrWithoutABusThereIsNoClientAndNoAbort) {
    testing::ScopedEnvironment env;
    env.set("DISPLAY", std::nullopt);  // the accessibility bus's address comes from the session bus only
    // A session bus that starts the accessibility bus on demand, and then goes away.
    auto bus = std::make_unique<testing::PrivateBus>();
    ASSERT_FALSE(bus->address().empty());
    env.set("DBUS_SESSION_BUS_ADDRESS", bus->address());
    auto client = openA11yClient();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(openA11yClient(), client);  // one per process
    EXPECT_FALSE(client->focusIsSecure());
    bus.reset();  // the accessibility bus's launcher ends with it, and its bus with the launcher
    // The client that lost its bus answers nothing; a new one is looked for, and there is no bus.
    EXPECT_TRUE(testing::eventually([] { return openA11yClient() == nullptr; }, std::chrono::seconds(30)));
    EXPECT_EQ(client->elementAt(10, 10, std::nullopt), std::nullopt);
    EXPECT_EQ(client->focusedElement(), std::nullopt);
    EXPECT_FALSE(client->focusIsSecure());
    client.reset();
    // No session bus at all: asking again (as every recording does) finds none again.
    env.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(openA11yClient(), nullptr) << i;
}

}  // namespace
}  // namespace korvanto
