#include "core/zoom/ZoomCamera.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

using testing::kNaN;

ZoomBlock block(double start, double end, double level = 2, Point centre = {0.5, 0.5}, bool pan = false) {
    return ZoomBlock::make(std::nullopt, start, end, centre, level, true, ZoomBlock::Source::manual, pan);
}

TEST(ZoomCamera, WithoutUsableBlocksShowsTheWholeFrame) {
    auto disabled = block(1, 5);
    disabled.enabled = false;
    for (const auto& blocks : {std::vector<ZoomBlock>{}, std::vector<ZoomBlock>{disabled},
                               std::vector<ZoomBlock>{block(kNaN, 5)}, std::vector<ZoomBlock>{block(1, kNaN)}}) {
        ZoomCamera camera(blocks);
        for (double t : {0.0, 3.0, 100.0, kNaN}) {
            EXPECT_EQ(camera.state(t), ZoomCamera::State{});
            EXPECT_EQ(camera.rect(t, {1920, 1080}), (Rect{0, 0, 1920, 1080}));
        }
    }
}

TEST(ZoomCamera, UsableTrimsOverlapsAndDropsSwallowedBlocks) {
    auto a = ZoomCamera::usable({block(4, 8), block(2, 6)});
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].start, 2);
    EXPECT_EQ(a[0].end, 6);
    EXPECT_EQ(a[1].start, 6);
    EXPECT_EQ(a[1].end, 8);
    auto b = ZoomCamera::usable({block(2, 6), block(3, 5)});
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].end, 6);
}

TEST(ZoomCamera, EasesInHoldsAndEasesOut) {
    ZoomCamera camera({block(10, 20, 2, {0.1, 0.9})}, 0.6);
    ASSERT_EQ(camera.groups().size(), 1u);
    const auto& keys = camera.groups()[0];
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[0], (ZoomCamera::Key{10, 1, {0.25, 0.75}}));
    EXPECT_EQ(keys[1], (ZoomCamera::Key{10.6, 0.5, {0.25, 0.75}}));
    EXPECT_EQ(keys[2], (ZoomCamera::Key{19.4, 0.5, {0.25, 0.75}}));
    EXPECT_EQ(keys[3], (ZoomCamera::Key{20, 1, {0.25, 0.75}}));

    auto easing = camera.state(10.3);
    EXPECT_NEAR(easing.z, 4.0 / 3.0, 1e-12);
    EXPECT_FALSE(easing.holding);
    auto held = camera.state(15);
    EXPECT_DOUBLE_EQ(held.z, 2);
    EXPECT_TRUE(held.holding);
    EXPECT_EQ(held.centre, (Point{0.25, 0.75}));
    EXPECT_EQ(camera.state(20.5), ZoomCamera::State{});

    ZoomCamera shortBlock({block(10, 10.8)}, 0.6);
    EXPECT_NEAR(shortBlock.groups()[0][1].t, 10.4, 1e-12);
    EXPECT_NEAR(shortBlock.groups()[0][2].t, 10.4, 1e-12);
}

TEST(ZoomCamera, LevelsThatDoNotMagnifyStayAtTheFullFrame) {
    for (double level : {0.5, 1.0, kNaN}) {
        ZoomCamera camera({block(1, 5, level, {0.1, 0.1})});
        auto s = camera.state(3);
        EXPECT_EQ(s.z, 1);
        EXPECT_EQ(s.centre, (Point{0.5, 0.5}));
    }
}

TEST(ZoomCamera, PansBetweenNearBlocksOnlyWhenAsked) {
    ZoomCamera pans({block(10, 14, 2, {0.25, 0.25}), block(17, 21, 2, {0.75, 0.75}, true)});
    ASSERT_EQ(pans.groups().size(), 1u);
    for (double t : {14.0, 15.5, 17.0}) EXPECT_DOUBLE_EQ(pans.state(t).z, 2) << t;
    EXPECT_EQ(pans.state(16).centre, (Point{0.25, 0.25}));
    EXPECT_EQ(pans.state(17.6).centre, (Point{0.75, 0.75}));
    for (double t = 17; t <= 17.6; t += 0.05) EXPECT_GT(pans.state(t).z, 1.99) << t;

    ZoomCamera noFlag({block(10, 14), block(17, 21)});
    EXPECT_EQ(noFlag.groups().size(), 2u);
    EXPECT_EQ(noFlag.state(15.5).z, 1);
    ZoomCamera farApart({block(10, 14), block(18, 21, 2, {0.5, 0.5}, true)});
    EXPECT_EQ(farApart.groups().size(), 2u);
}

TEST(ZoomCamera, RectanglesStayInsideTheFrameAndAtLeastTwoPixels) {
    struct Case {
        double z;
        Point centre;
        Size size;
        Rect expected;
    } cases[] = {
        {2, {0.5, 0.5}, {1920, 1080}, {480, 270, 960, 540}},
        {2, {0, 0}, {1920, 1080}, {0, 0, 960, 540}},
        {2, {1, 1}, {1920, 1080}, {960, 540, 960, 540}},
        {0.5, {0.2, 0.2}, {1920, 1080}, {0, 0, 1920, 1080}},
        {2, {kNaN, kNaN}, {1920, 1080}, {480, 270, 960, 540}},
        {1e6, {0.5, 0.5}, {1920, 1080}, {959, 539, 2, 2}},
        {std::numeric_limits<double>::infinity(), {0.5, 0.5}, {100, 100}, {0, 0, 100, 100}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZoomCamera::rect(c.z, c.centre, c.size), c.expected) << c.z;
    }
    EXPECT_EQ(ZoomCamera::clampCentre({kNaN, 0.9}, 1.5), (Point{0.5, 1 - 0.5 / 1.5}));
    EXPECT_EQ(ZoomCamera::smootherstep(kNaN), 0);
    EXPECT_EQ(ZoomCamera::smootherstep(2), 1);
    EXPECT_EQ(ZoomCamera::smootherstep(0.5), 0.5);
}

TEST(ZoomBlockJson, ReadsDefaultsClampsLevelsAndRejectsDamage) {
    auto minimal = parseJson(R"({"start":12.3456,"end":14,"centre":[0.2,0.3],"level":1.5})");
    auto read = zoomBlockFromJson(*minimal);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->id, "b12346");
    EXPECT_TRUE(read->enabled);
    EXPECT_EQ(read->source, ZoomBlock::Source::manual);
    EXPECT_FALSE(read->panFromPrevious);

    auto written = toJson(ZoomBlock::make("a9200", 9.2, 12.6, {0.4, 0.6}, 1.5, false, ZoomBlock::Source::autoPlanned, true));
    EXPECT_EQ(written.size(), 8u);
    EXPECT_EQ(written["source"], "auto");
    EXPECT_EQ(written["centre"], Json::array({0.4, 0.6}));
    EXPECT_EQ(zoomBlockFromJson(written)->id, "a9200");

    struct Case {
        const char* json;
        std::optional<double> level;  // nullopt: the read fails
        const char* error;
    } cases[] = {
        {R"({"start":1,"end":2,"centre":[0.5,0.5],"level":1000000})", 8, ""},
        {R"({"start":1,"end":2,"centre":[0.5,0.5],"level":0.2})", 1, ""},
        {R"({"end":2,"centre":[0.5,0.5],"level":2})", std::nullopt, "missing \"start\""},
        {R"({"start":"1","end":2,"centre":[0.5,0.5],"level":2})", std::nullopt, "\"start\" is not a number"},
        {R"({"start":1,"end":2,"centre":[0.5],"level":2})", std::nullopt, "\"centre\" is not a pair of numbers"},
        {R"({"start":1,"end":2,"centre":[0.5,0.5],"level":2,"source":"robot"})", std::nullopt, "unknown \"source\""},
        {R"({"start":1,"end":2,"centre":[0.5,0.5],"level":2,"source":7})", std::nullopt, "unknown \"source\""},
        {R"({"start":1,"end":2,"centre":[0.5,0.5],"level":2,"enabled":1})", std::nullopt, "\"enabled\" is not true or false"},
        {R"([1,2])", std::nullopt, "not an object"},
    };
    for (const auto& c : cases) {
        std::string error;
        auto b = zoomBlockFromJson(*parseJson(c.json), &error);
        if (c.level) {
            ASSERT_TRUE(b) << c.json << " " << error;
            EXPECT_EQ(b->level, *c.level);
        } else {
            EXPECT_FALSE(b) << c.json;
            EXPECT_EQ(error, c.error) << c.json;
        }
    }
    std::string error;
    EXPECT_FALSE(zoomBlocksFromJson(*parseJson(R"([{"start":1,"end":2,"centre":[0.5,0.5],"level":2},{"start":1}])"), &error));
    EXPECT_EQ(error, "block 2: missing \"end\"");
}

}  // namespace
}  // namespace korvanto
