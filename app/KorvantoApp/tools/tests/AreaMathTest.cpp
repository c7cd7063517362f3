#include "app/KorvantoApp/tools/AreaMath.h"

#include <gtest/gtest.h>

namespace korvanto {
namespace {

using H = AreaMath::Handle;
const RectD screen{0, 0, 1440, 900};

TEST(AreaMathTest, DragRunsAnyWayAndIsCutToTheBounds) {
    struct Case {
        PointD a, b;
        RectD expected;
    } cases[] = {
        {{10, 20}, {110, 70}, {10, 20, 100, 50}},
        {{110, 70}, {10, 20}, {10, 20, 100, 50}},      // end left of and above the start
        {{1400, 850}, {1500, 1000}, {1400, 850, 40, 50}},  // leaves the bounds
        {{1500, 1000}, {1600, 1100}, {0, 0, 0, 0}},        // wholly outside: the zero rectangle
        {{1440, 100}, {1500, 200}, {1440, 100, 0, 100}},   // touching the edge is not null
    };
    for (const Case& c : cases) EXPECT_EQ(AreaMath::rect(c.a, c.b, screen), c.expected);
}

TEST(AreaMathTest, ResizeMovesTheOwnedEdgesClampsThenFloors) {
    const RectD r{100, 100, 200, 100};
    struct Case {
        const char* what;
        RectD rect;
        H handle;
        SizeD by;
        double minSide;
        RectD expected;
    } cases[] = {
        {"topLeft", r, H::topLeft, {-10, -20}, 4, {90, 80, 210, 120}},
        {"right ignores dy", r, H::right, {30, 999}, 4, {100, 100, 230, 100}},
        {"bottom ignores dx", r, H::bottom, {999, 30}, 4, {100, 100, 200, 130}},
        {"left past the right edge", r, H::left, {500, 0}, 4, {296, 100, 4, 100}},
        {"topRight past bottom-left", r, H::topRight, {-500, 500}, 4, {100, 196, 4, 4}},
        {"top on a narrow rect widens rightward", {100, 100, 2, 50}, H::top, {0, -10}, 4, {100, 90, 4, 60}},
        {"clamped into the bounds", r, H::bottomRight, {5000, 5000}, 4, {100, 100, 1340, 800}},
        {"grow a click to clickSide past the edge", {1430, 10, 2, 2}, H::bottomRight, {0, 0}, 64,
         {1430, 10, 64, 64}},
        {"a side of exactly minSide stays", {10, 10, 4, 4}, H::bottomRight, {0, 0}, 4, {10, 10, 4, 4}},
        {"move stops flush", r, H::move, {2000, -500}, 4, {1240, 0, 200, 100}},
        {"move keeps an oversize rect's size", {0, 0, 2000, 100}, H::move, {50, 0}, 4, {-560, 0, 2000, 100}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AreaMath::resize(c.rect, c.handle, c.by, screen, c.minSide), c.expected) << c.what;
}

TEST(AreaMathTest, PresetsFitCentreRoundOutAndShiftIn) {
    using P = AreaMath::Preset;
    struct Case {
        P preset;
        RectD current;
        RectD expected;
    } cases[] = {
        {P::wide, {}, {216, 166, 1008, 568}},
        {P::wide, {10, 10, 3, 500}, {216, 166, 1008, 568}},   // a side under 4: centred 70 %
        {P::tall, {0, 0, 1000, 100}, {471, 0, 58, 100}},       // 56.25 wide, rounded out
        {P::square, {0, 0, 1000, 100}, {450, 0, 100, 100}},
        {P::square, {1430, 890, 10, 10}, {1430, 890, 10, 10}},
        {P::wide, {1436, 896, 4, 4}, {1432, 896, 8, 4}},       // floor to 4 high, shifted in, not shrunk
    };
    for (const Case& c : cases)
        EXPECT_EQ(AreaMath::apply(c.preset, c.current, screen), c.expected) << AreaMath::rawValue(c.preset);
    EXPECT_EQ(AreaMath::presetFromRaw("9:16"), P::tall);
    EXPECT_EQ(AreaMath::presetFromRaw("4:3"), std::nullopt);
}

TEST(AreaMathTest, OutputSizeIsEvenReducedNeverEnlarged) {
    struct Case {
        SizeD points;
        double scale;
        int maxWidth;
        std::optional<int> maxHeight;
        AreaMath::PixelSize expected;
    } cases[] = {
        {{1920, 1080}, 2, 7680, 1080, {1920, 1080}},
        {{960, 540}, 2, 7680, 1080, {1920, 1080}},
        {{960, 540}, 2, 7680, 720, {1280, 720}},
        {{333, 333}, 1, 7680, std::nullopt, {332, 332}},
        {{1, 1}, 1, 1, 1, {2, 2}},
        {{0, 100}, 1, 7680, 1080, {0, 0}},
        {{4000, 100}, 1, 1000, std::nullopt, {1000, 24}},  // a width limit alone still caps
    };
    for (const Case& c : cases)
        EXPECT_EQ(AreaMath::outputSize(c.points, c.scale, c.maxWidth, c.maxHeight), c.expected)
            << c.points.width << "x" << c.points.height;
}

TEST(AreaMathTest, BarGoesBelowRightLeftAboveElseInside) {
    const RectD visible{0, 0, 1440, 900};  // y up
    const SizeD bar{200, 40};
    struct Case {
        const char* what;
        RectD area;
        PointD expected;
    } cases[] = {
        {"below, centred", {400, 400, 400, 200}, {500, 350}},
        {"below, exactly fitting", {400, 54, 400, 200}, {500, 4}},
        {"right, bottoms aligned", {400, 20, 400, 200}, {810, 20}},
        {"left", {1100, 20, 300, 200}, {890, 20}},
        {"above", {0, 20, 1440, 500}, {620, 530}},
        {"inside, gap above the bottom", visible, {620, 10}},
    };
    for (const Case& c : cases) EXPECT_EQ(AreaMath::barOrigin(c.area, bar, visible, 10), c.expected) << c.what;
    // A visible rectangle narrower than the bar: 4 points inside its right edge.
    EXPECT_EQ(AreaMath::barOrigin({0, 0, 100, 100}, bar, {0, 0, 150, 900}, 10).x, 150 - 200 - 4);
}

TEST(AreaMathTest, FitsAllowsOnePointOverhang) {
    struct Case {
        RectD r;
        bool fits;
    } cases[] = {
        {{-1, -1, 1442, 902}, true},   {{-1.5, 0, 100, 100}, false}, {{0, 0, 3.9, 100}, false},
        {{0, 0, 4, 4}, true},          {{1400, 0, 50, 100}, false},  {{0, 0, 1e300, 1e300}, false},
        {{0, 0, 1e300 * 1e300, 10}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(AreaMath::fits(c.r, 1440, 900), c.fits) << c.r.x << "," << c.r.width;
}

TEST(AreaMathTest, ConversionsFlipAgainstTheScreenFrameAndInvert) {
    const RectD second{1440, 100, 1920, 1080};  // y up: its top at 1180
    const RectD local{10, 20, 300, 200};
    const RectD global = AreaMath::globalRect(local, second);
    EXPECT_EQ(global, (RectD{1450, 960, 300, 200}));
    EXPECT_EQ(AreaMath::displayRect(global, second), local);
}

}  // namespace
}  // namespace korvanto
