#include "app/KorvantoApp/engines/LevelFeed.h"

#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "app/KorvantoApp/model/Watch.h"

namespace korvanto {
namespace {

TEST(LevelFeed, KeysFractionsAndZones) {
    struct Case {
        float level;
        int key;
    };
    const std::vector<Case> cases = {
        {0, 0}, {-0.5f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0}, {0.001f, 0}, {0.01f, 112},
        {1.0f, 338}, {4.0f, 338},
    };
    for (const auto& c : cases) EXPECT_EQ(LevelFeed::key(c.level), c.key) << c.level;
    EXPECT_NEAR(LevelFeed::fraction(0.01f), 1.0 / 3.0, 1e-6);
    EXPECT_EQ(LevelFeed::fraction(1.5f), 1.0);
    EXPECT_EQ(LevelFeed::zone(0.9), 0);
    EXPECT_EQ(LevelFeed::zone(0.9000001), 1);
    EXPECT_EQ(LevelFeed::zone(0.98), 1);
    EXPECT_EQ(LevelFeed::zone(0.9800001), 2);
}

TEST(LevelFeed, PublishesOnlyWhenAMeterWouldChange) {
    LevelFeed feed;
    std::vector<EngineLevels> published;
    auto following = watch(feed, &LevelFeed::levels, [&](const EngineLevels& v) { published.push_back(v); },
                           {.initial = false});
    feed.set({0.5001f, 0.5001f});
    feed.set({0.5f, 0.5f});  // same keys: nothing, and the stored numbers stay
    EXPECT_EQ(feed.levels(), (EngineLevels{0.5001f, 0.5001f}));
    feed.set({0.5001f, 0.9f});
    feed.set({0, 0});
    EXPECT_EQ(published, (std::vector<EngineLevels>{{0.5001f, 0.5001f}, {0.5001f, 0.9f}, {0, 0}}));
}

}  // namespace
}  // namespace korvanto
