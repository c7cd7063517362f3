#include "app/KorvantoApp/tools/ScreenMap.h"

#include <gtest/gtest.h>

namespace korvanto {
namespace {

// A 1440 × 900 primary with a taller 1920 × 1080 display to its right, tops aligned (top-down points).
ScreenMap twoDisplays() {
    ScreenMap map;
    map.displays = {{7, {0, 0, 1440, 900}, {0, 30, 1440, 870}, 1},
                    {9, {1440, 0, 1920, 1080}, {1440, 0, 1920, 1080}, 2}};
    return map;
}

TEST(ScreenMapTest, TheFlipIsAboutThePrimaryDisplaysBottomAndInvertsItself) {
    const ScreenMap map = twoDisplays();
    struct Case {
        RectD topDown, global;
    } cases[] = {
        {{0, 0, 1440, 900}, {0, 0, 1440, 900}},          // the primary is the origin
        {{1440, 0, 1920, 1080}, {1440, -180, 1920, 1080}}, // taller neighbour hangs below the origin
        {{100, 800, 50, 100}, {100, 0, 50, 100}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(map.toGlobal(c.topDown), c.global);
        EXPECT_EQ(map.toTopDown(c.global), c.topDown);
    }
    // A primary that does not start at the root's corner.
    ScreenMap shifted;
    shifted.displays = {{1, {1920, 200, 1280, 1024}, {}, 1}, {2, {0, 0, 1920, 1200}, {}, 1}};
    EXPECT_EQ(shifted.toGlobal({1920, 200, 1280, 1024}), (RectD{0, 0, 1280, 1024}));
    EXPECT_EQ(shifted.toGlobal({0, 0, 1920, 1200}), (RectD{-1920, 24, 1920, 1200}));
}

TEST(ScreenMapTest, RememberedAreasFindTheirDisplayOrNothing) {
    const ScreenMap map = twoDisplays();
    SavedArea onSecond{9, {10, 20, 300, 200}};
    auto g = map.globalRect(onSecond);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->second.id, 9u);
    EXPECT_EQ(g->first, (RectD{1450, 680, 300, 200}));
    EXPECT_EQ(map.topDownRect(onSecond), (RectD{1450, 20, 300, 200}));

    struct Case {
        const char* what;
        SavedArea area;
    } refused[] = {
        {"a vanished display", {3, {10, 20, 300, 200}}},
        {"off its display", {7, {1400, 0, 300, 200}}},
        {"absurdly large", {7, {0, 0, 1e12, 1e12}}},
        {"too small", {7, {0, 0, 3, 100}}},
    };
    for (const Case& c : refused) EXPECT_FALSE(map.globalRect(c.area)) << c.what;
}

TEST(ScreenMapTest, BarSitsBelowTheAreaInTopDownPoints) {
    const ScreenMap map = twoDisplays();
    const auto& primary = map.displays[0];
    // Below: the bar's top 10 points under the area, centred.
    EXPECT_EQ(map.barTopLeft({400, 100, 400, 200}, {200, 40}, primary, 10), (PointD{500, 310}));
    // No room below (the available area ends at 900): on the right, bottom edges aligned.
    EXPECT_EQ(map.barTopLeft({400, 700, 400, 180}, {200, 40}, primary, 10), (PointD{810, 840}));
    // The whole available area: inside, 10 above its bottom.
    EXPECT_EQ(map.barTopLeft(primary.available, {200, 40}, primary, 10), (PointD{620, 850}));
}

}  // namespace
}  // namespace korvanto
