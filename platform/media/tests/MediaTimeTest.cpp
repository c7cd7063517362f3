#include "platform/media/MediaTime.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace korvanto {
namespace {

TEST(MediaTime, ComparesExactlyAcrossTimescales) {
    EXPECT_EQ(MediaTime(1, 2), MediaTime(2, 4));
    EXPECT_FALSE(MediaTime(1, 2).sameFields(MediaTime(2, 4)));
    EXPECT_LT(MediaTime(1, 3), MediaTime(333'333'334, 1'000'000'000));
    EXPECT_GT(MediaTime(1, 3), MediaTime(333'333'333, 1'000'000'000));
    // Cross products beyond 64 bits still compare exactly.
    MediaTime huge(std::numeric_limits<std::int64_t>::max() - 1, 1'000'000'000);
    EXPECT_LT(huge, MediaTime(std::numeric_limits<std::int64_t>::max(), 1'000'000'000));
    EXPECT_LT(MediaTime::invalid(), MediaTime::negativeInfinity());
    EXPECT_LT(MediaTime::negativeInfinity(), MediaTime(-5, 1));
    EXPECT_LT(MediaTime(5, 1), MediaTime::positiveInfinity());
}

TEST(MediaTime, ConvertsWithRoundingHalfAwayFromZero) {
    struct Case {
        MediaTime in;
        std::int32_t timescale;
        std::int64_t expected;
    } cases[] = {
        {{1, 1}, 90000, 90000},
        {{1, 180000}, 90000, 1},     // half a tick rounds up
        {{-1, 180000}, 90000, -1},   // and away from zero when negative
        {{1, 180001}, 90000, 0},
        {{1001, 30000}, 90000, 3003},
        {{48000, 48000}, 1'000'000'000, 1'000'000'000},
    };
    for (const auto& c : cases) {
        auto value = c.in.valueAt(c.timescale);
        ASSERT_TRUE(value) << c.in.describe();
        EXPECT_EQ(*value, c.expected) << c.in.describe() << " at " << c.timescale;
    }
    EXPECT_FALSE(MediaTime(std::numeric_limits<std::int64_t>::max(), 1).valueAt(90000));
    EXPECT_FALSE(MediaTime::invalid().valueAt(90000));
}

TEST(MediaTime, ArithmeticAndSeconds) {
    EXPECT_EQ(MediaTime(1, 2) + MediaTime(1, 3), MediaTime(5, 6));
    EXPECT_EQ((MediaTime(1, 2) + MediaTime(1, 3)).timescale, 6);
    EXPECT_EQ(MediaTime(3, 1) - MediaTime(1, 2), MediaTime(5, 2));
    EXPECT_FALSE((MediaTime(1, 1) + MediaTime::invalid()).isValid());
    EXPECT_DOUBLE_EQ(MediaTime(3, 2).seconds(), 1.5);
    EXPECT_TRUE(std::isnan(MediaTime::invalid().seconds()));
    EXPECT_EQ(MediaTime::fromSeconds(0.5, 90000), MediaTime(45000, 90000));
    EXPECT_FALSE(MediaTime::fromSeconds(NAN, 90000).isValid());
}

TEST(MediaTime, HostClockIsMonotonicNanoseconds) {
    MediaTime a = hostNow();
    MediaTime b = hostNow();
    EXPECT_EQ(a.timescale, kHostTimescale);
    EXPECT_LE(a, b);
    EXPECT_EQ(hostTimeFromSeconds(1.5), MediaTime(1'500'000'000, kHostTimescale));
}

}  // namespace
}  // namespace korvanto
