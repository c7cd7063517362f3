#include "app/KorvantoApp/tools/ScreenMap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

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
    // Stored in the display's pixels; the second display shows 2 pixels per point.
    SavedArea onSecond{9, {10, 20, 300, 200}};
    auto g = map.globalRect(onSecond);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->second.id, 9u);
    EXPECT_EQ(g->first, (RectD{1445, 790, 150, 100}));
    EXPECT_EQ(map.topDownRect(onSecond), (RectD{1445, 10, 150, 100}));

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

// A 3840 × 2160 pixel primary shown at `scale` pixels per point, and a 1920 × 1080 display at scale 1 to
// its right in the root window's pixels. The toolkit keeps each display's origin where its pixels start
// and divides only its size, so the second display's points begin at 3840 whatever the first one's scale.
ScreenMap hiDpi(double scale) {
    ScreenMap map;
    map.displays = {{1, {0, 0, 3840 / scale, 2160 / scale}, {0, 0, 3840 / scale, 2160 / scale}, scale, {0, 0, 3840, 2160}},
                    {2, {3840, 0, 1920, 1080}, {3840, 0, 1920, 1080}, 1, {3840, 0, 1920, 1080}}};
    return map;
}

// Where the toolkit's points meet the screen's pixels, at the scales desktops use: a selection becomes the
// pixels the recorder cuts, a stored area comes back as the points it was drawn in, an input event's
// pixel lands on the point under it.
TEST(ScreenMapTest, PointsAndPixelsMeetThroughTheDisplaysScale) {
    struct Case {
        double scale;
        RectD selection;  // display-local points, whole (the selector rounds out to them)
        RectD pixels;     // what is stored and recorded
    } cases[] = {
        {1, {600, 700, 167, 101}, {600, 700, 167, 101}},
        {1.5, {600, 700, 167, 101}, {900, 1050, 251, 152}},  // far edges 1150.5 and 1201.5 go to the nearer pixel away from 0
        {2, {600, 700, 167, 101}, {1200, 1400, 334, 202}},
        {1, {0, 0, 3840, 2160}, {0, 0, 3840, 2160}},
        {1.5, {0, 0, 2560, 1440}, {0, 0, 3840, 2160}},
        {2, {0, 0, 1920, 1080}, {0, 0, 3840, 2160}},
        {1.5, {11, 21, 4, 4}, {17, 32, 6, 6}},  // the smallest area keeps at least its side in pixels
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("scale " + std::to_string(c.scale));
        const ScreenMap map = hiDpi(c.scale);
        const ScreenMap::Display& primary = map.displays[0];
        const RectD pixels = primary.toPixels(c.selection);
        EXPECT_EQ(pixels, c.pixels);
        // Stored, then shown again: the same points to within the pixel's size (exactly at whole scales).
        const SavedArea stored{1, {pixels.x, pixels.y, pixels.width, pixels.height}};
        const auto shown = map.topDownRect(stored);
        ASSERT_TRUE(shown);
        EXPECT_NEAR(shown->x, c.selection.x, 0.5 / c.scale + 1e-9);
        EXPECT_NEAR(shown->y, c.selection.y, 0.5 / c.scale + 1e-9);
        EXPECT_NEAR(shown->maxX(), c.selection.maxX(), 0.5 / c.scale + 1e-9);
        EXPECT_NEAR(shown->maxY(), c.selection.maxY(), 0.5 / c.scale + 1e-9);
        if (c.scale == std::floor(c.scale)) {
            EXPECT_EQ(*shown, c.selection);
        }
        // Areas that touch in points touch in pixels: edges are rounded, never sizes.
        const RectD right{c.selection.maxX(), c.selection.y, 33, c.selection.height};
        EXPECT_EQ(primary.toPixels(right).x, pixels.maxX());
    }
    for (double scale : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        const ScreenMap map = hiDpi(scale);
        // An area in the right half of the primary's pixels is on it at every scale, and past its right
        // edge at none.
        EXPECT_TRUE(map.topDownRect({1, {3000, 1800, 334, 202}}));
        EXPECT_FALSE(map.topDownRect({1, {3600, 0, 300, 100}}));
        // Input events in root pixels: on the primary divided by its scale, on the second display from its
        // own origin; and back.
        struct Point {
            PointD pixel, point;
        } points[] = {
            {{1200, 1400}, {1200 / scale, 1400 / scale}},
            {{0, 0}, {0, 0}},
            {{3839, 2159}, {3839 / scale, 2159 / scale}},
            {{3840, 0}, {3840, 0}},
            {{3940, 50}, {3940, 50}},
        };
        for (const Point& p : points) {
            SCOPED_TRACE(std::to_string(p.pixel.x) + "," + std::to_string(p.pixel.y));
            const PointD point = map.toTopDownPoint(p.pixel), pixel = map.toRootPixel(p.point);
            EXPECT_NEAR(point.x, p.point.x, 1e-9);
            EXPECT_NEAR(point.y, p.point.y, 1e-9);
            EXPECT_NEAR(pixel.x, p.pixel.x, 1e-9);
            EXPECT_NEAR(pixel.y, p.pixel.y, 1e-9);
        }
    }
}

}  // namespace
}  // namespace korvanto
