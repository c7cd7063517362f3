// The lock state against a fake logind on a private system bus.
#include "platform/desktop/ScreenLockState.h"

#include <gtest/gtest.h>

#include "platform/desktop/tests/FakeLogind.h"
#include "testsupport/ScopedEnvironment.h"

namespace korvanto {
namespace {

TEST(ScreenLockState, FollowsTheLockedHintOfOurSession) {
    testing::PrivateBus system;
    ASSERT_FALSE(system.address().empty());
    testing::ScopedEnvironment env;
    env.set("DBUS_SYSTEM_BUS_ADDRESS", system.address());
    testing::FakeLogind logind(system.address());
    ASSERT_TRUE(logind.ok());

    auto state = openScreenLockState(nullptr);
    EXPECT_FALSE(state->isLockedOrAsleep());
    logind.locked = true;
    EXPECT_TRUE(state->isLockedOrAsleep());
    logind.locked = false;
    EXPECT_FALSE(state->isLockedOrAsleep());
    EXPECT_EQ(logind.lookups, 1);  // the session is looked up once
}

TEST(ScreenLockState, WithoutLogindNotLocked) {
    testing::ScopedEnvironment env;
    env.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/lumbrevix-no-bus");
    auto state = openScreenLockState(nullptr);
    EXPECT_FALSE(state->isLockedOrAsleep());
    EXPECT_FALSE(state->isLockedOrAsleep());

    // A bus without logind: the same.
    testing::PrivateBus system;
    env.set("DBUS_SYSTEM_BUS_ADDRESS", system.address());
    auto another = openScreenLockState(nullptr);
    EXPECT_FALSE(another->isLockedOrAsleep());
}

}  // namespace
}  // namespace korvanto
