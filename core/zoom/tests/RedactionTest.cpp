#include "core/zoom/Redaction.h"

#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "core/zoom/RedactCheck.h"
#include "core/zoom/RedactZoom.h"
#include "platform/system/ExtendedAttributes.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

using testing::kNaN;

void expectRect(Rect got, Rect want, const std::string& what) {
    EXPECT_NEAR(got.x, want.x, 1e-9) << what;
    EXPECT_NEAR(got.y, want.y, 1e-9) << what;
    EXPECT_NEAR(got.width, want.width, 1e-9) << what;
    EXPECT_NEAR(got.height, want.height, 1e-9) << what;
}

TEST(RedactRegion, ClampActivePixelsAndSizes) {
    expectRect(RedactRegion::clamp({0.9, -0.2, 0.3, 0.001}), {0.7, 0, 0.3, 0.005}, "small");
    expectRect(RedactRegion::clamp({0.5, 0.5, -0.2, -0.2}), {0.3, 0.3, 0.2, 0.2}, "negative");
    expectRect(RedactRegion::clamp({-1, -1, 3, 3}), {0, 0, 1, 1}, "huge");
    expectRect(RedactRegion::clamp({kNaN, kNaN, kNaN, kNaN}), {0, 0, 0.005, 0.005}, "nan");

    auto at = [](double start, double end) { return RedactRegion::make("r", {0, 0, 1, 1}, start, end, RedactStyle::box); };
    EXPECT_TRUE(at(5.0000005, 9).active(5.0));
    EXPECT_FALSE(at(5.00001, 9).active(5.0));
    EXPECT_TRUE(at(1, 4.9999995).active(5.0));
    EXPECT_FALSE(at(6, 2).active(4.0));
    EXPECT_TRUE(at(6, 2).active(std::nullopt));
    EXPECT_FALSE(at(kNaN, 9).active(4.0));

    EXPECT_EQ(at(0, 1).pixelRect(1920, 1080), (PixelRect{0, 0, 1920, 1080}));
    auto half = RedactRegion::make("r", {0, 0, 1, 0.5}, 0, 1, RedactStyle::box);
    EXPECT_EQ(half.pixelRect(1920, 1080), (PixelRect{0, 0, 1920, 540}));  // the top half, top-left origin
    auto odd = RedactRegion::make("r", {0.1001, 0.1001, 0.1, 0.1}, 0, 1, RedactStyle::box);
    EXPECT_EQ(odd.pixelRect(1920, 1080), (PixelRect{192, 108, 193, 109}));

    EXPECT_NEAR(Redactor::blurSigma({0, 0, 100, 40}, 1080), 14.04, 1e-9);
    EXPECT_NEAR(Redactor::blockSize({0, 0, 100, 40}, 1080), 23.76, 1e-9);
    EXPECT_NEAR(Redactor::blurSigma({0, 0, 1000, 600}, 1080), 108, 1e-9);
    EXPECT_NEAR(Redactor::blockSize({0, 0, 1000, 600}, 1080), 100, 1e-9);
    EXPECT_EQ(Redactor::blurSigma({0, 0, 1920, 1080}, 1080), 120);
    EXPECT_EQ(Redactor::blurSigma({0, 0, 10, 10}, 480), 10);
    EXPECT_EQ(Redactor::blockSize({0, 0, 10, 10}, 480), 12);
}

TEST(RedactRegion, JsonKeepsAllFiveKeysAndRefusesDamage) {
    auto region = RedactRegion::make("a", {0.1, 0.2, 0.3, 0.4}, 1, 2, RedactStyle::pixelate);
    auto json = toJson(region);
    EXPECT_EQ(json["rect"], parseJson("[[0.1,0.2],[0.3,0.4]]"));
    EXPECT_EQ(json["style"], "pixelate");
    EXPECT_EQ(redactRegionFromJson(json), region);
    for (const char* key : {"id", "rect", "start", "end", "style"}) {
        auto damaged = json;
        damaged.erase(key);
        EXPECT_FALSE(redactRegionFromJson(damaged)) << key;
    }
    auto badStyle = json;
    badStyle["style"] = "smudge";
    EXPECT_FALSE(redactRegionFromJson(badStyle));
    EXPECT_FALSE(redactRegionsFromJson(Json::array({json, badStyle})));
    EXPECT_EQ(redactStyleFromName("Blur"), std::nullopt);
}

// A one-pixel checkerboard of video-range black and white.
media::VideoFrame checkerboard(int width, int height) {
    auto frame = media::VideoFrame::allocate(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) frame.data(0)[y * frame.stride(0) + x] = ((x + y) % 2) ? 235 : 16;
    return frame;
}

TEST(Redactor, StylesHideOnlyInsideTheRegion) {
    const Rect area{0.25, 0.25, 0.5, 0.5};
    for (RedactStyle style : allRedactStyles) {
        auto frame = checkerboard(320, 240);
        for (int p = 1; p < 3; ++p) std::memset(frame.data(p), 200, static_cast<std::size_t>(frame.stride(p)) * 120);
        const auto before = RedactCheck::stats(frame, area);
        ASSERT_TRUE(before);
        EXPECT_NEAR(before->detail, 510, 1e-9);
        Redactor::apply(frame, {RedactRegion::make("r", area, 0, 10, style)}, 5.0);
        const auto after = RedactCheck::stats(frame, area);
        ASSERT_TRUE(after);
        EXPECT_FALSE(RedactCheck::judge(style, *before, *after, *after)) << redactStyleName(style) << " detail " << after->detail;
        EXPECT_TRUE(RedactCheck::judge(style, *before, *before, *after)) << redactStyleName(style) << " unchanged";
        // Outside the region nothing changed.
        EXPECT_EQ(frame.data(0)[0], 16);
        EXPECT_EQ(frame.data(0)[79], 235);
        EXPECT_EQ(frame.data(0)[59 * frame.stride(0) + 100], 235);
        EXPECT_EQ(frame.data(1)[0], 200);
        if (style == RedactStyle::box) {
            EXPECT_EQ(frame.data(1)[60 * frame.stride(1) + 80], 128);
        }
    }
    // Not active at that time: untouched.
    auto frame = checkerboard(64, 64);
    Redactor::apply(frame, {RedactRegion::make("r", area, 6, 10, RedactStyle::box)}, 5.0);
    EXPECT_EQ(frame.data(0)[32 * frame.stride(0) + 33], 235);
}

TEST(Redactor, BoxThenBlurStaysBlackAndMosaicAlignsToTheBottomLeft) {
    auto frame = checkerboard(320, 240);
    const Rect area{0.25, 0.25, 0.5, 0.5};
    Redactor::apply(frame, {RedactRegion::make("a", area, 0, 1, RedactStyle::box), RedactRegion::make("b", area, 0, 1, RedactStyle::blur)},
                    std::nullopt);
    auto stats = RedactCheck::stats(frame, area);
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->mean, 0);
    EXPECT_EQ(stats->detail, 0);

    // A vertical ramp: with the grid anchored at the bottom edge, the bottom block row is whole.
    auto ramp = media::VideoFrame::allocate(240, 240);
    for (int y = 0; y < 240; ++y) std::memset(ramp.data(0) + y * ramp.stride(0), 16 + y % 200, 240);
    // Region of 100 px (0.25…0.6667 of 240): block max(0.022·240, 12, 100/6) = 16.67 px.
    Redactor::apply(ramp, {RedactRegion::make("m", {0, 0.25, 1, 100.0 / 240}, 0, 1, RedactStyle::pixelate)}, std::nullopt);
    const int bottom = 60 + 100 - 1;
    EXPECT_EQ(ramp.data(0)[bottom * ramp.stride(0)], ramp.data(0)[(bottom - 15) * ramp.stride(0)]);
    EXPECT_NE(ramp.data(0)[bottom * ramp.stride(0)], ramp.data(0)[(bottom - 17) * ramp.stride(0)]);

    std::vector<std::uint8_t> pixels(32 * 32 * 4, 255);
    RgbaImage image{pixels.data(), 32, 32, 32 * 4};
    Redactor::apply(image, {RedactRegion::make("p", {0, 0, 0.5, 0.5}, 0, 1, RedactStyle::box)}, std::nullopt);
    EXPECT_EQ(pixels[0], 0);
    EXPECT_EQ(pixels[3], 255);
    EXPECT_EQ(pixels[(20 * 32 + 20) * 4], 255);
}

TEST(RedactNames, NamesAndMark) {
    testing::TempDir dir;
    EXPECT_EQ(RedactNames::destination(dir / "Demo.mov", " (udustatud)", "mp4"), dir / "Demo (udustatud).mp4");
    testing::writeText(dir / "Demo (udustatud).mp4", "");
    EXPECT_EQ(RedactNames::destination(dir / "Demo.mov", " (udustatud)", "mp4"), dir / "Demo (udustatud) 2.mp4");
    testing::writeText(dir / ".Demo (udustatud) 2.mp4.partial", "");
    EXPECT_EQ(RedactNames::destination(dir / "Demo.mov", " (udustatud)", "mp4"), dir / "Demo (udustatud) 3.mp4");
    EXPECT_EQ(RedactNames::destination(dir / "Demo (blurred).png", " (udustatud)"), dir / "Demo (udustatud).png");
    EXPECT_EQ(RedactNames::destination(dir / "Demo (udustatud).mp4", " (udustatud)"), dir / "Demo (udustatud) 3.mp4");

    const auto file = dir / "Demo (udustatud).mp4";
    EXPECT_FALSE(RedactNames::isRedacted(file));
    ASSERT_EQ(setExtendedAttribute(file, RedactNames::xattr, ""), 0);
    EXPECT_FALSE(RedactNames::isRedacted(file));
    EXPECT_TRUE(RedactNames::mark(file));
    EXPECT_TRUE(RedactNames::isRedacted(file));
}

TEST(RedactZoomMap, MapsThroughTheCamera) {
    const Size size{1920, 1080};
    ZoomCamera none({});
    expectRect(RedactZoomMap::toSource({0.1, 0.2, 0.3, 0.4}, 3, none, size), {0.1, 0.2, 0.3, 0.4}, "identity");
    expectRect(*RedactZoomMap::toOutput({0.5, 0.5, 0.8, 0.8}, 3, none, size), {0.5, 0.5, 0.5, 0.5}, "cut");

    ZoomCamera zoom({ZoomBlock::make(std::nullopt, 0, 10, {0.5, 0.5}, 2, true, ZoomBlock::Source::manual, false)});
    expectRect(RedactZoomMap::toSource({0, 0, 1, 1}, 5, zoom, size), {0.25, 0.25, 0.5, 0.5}, "toSource");
    expectRect(*RedactZoomMap::toOutput({0.25, 0.25, 0.5, 0.5}, 5, zoom, size), {0, 0, 1, 1}, "toOutput");
    EXPECT_FALSE(RedactZoomMap::toOutput({0, 0, 0.25, 0.25}, 5, zoom, size));
    expectRect(*RedactZoomMap::toOutput({0.2, 0.2, 0.2, 0.2}, 5, zoom, size), {0, 0, 0.3, 0.3}, "partly");

    auto region = RedactRegion::make("r", {0.4, 0.4, 0.2, 0.2}, 2, 3, RedactStyle::blur);
    auto moved = RedactZoomMap::regionsToSource({region}, zoom, size, 25, 20);
    ASSERT_EQ(moved.size(), 1u);
    expectRect(moved[0].rect, {0.45 - 1.0 / 1920, 0.45 - 1.0 / 1080, 0.1 + 2.0 / 1920, 0.1 + 2.0 / 1080}, "moved");
    EXPECT_EQ(moved[0].start, 2);
    // Over the zoom's ease-in the region covers everywhere it lay.
    auto easing = RedactZoomMap::regionsToSource({RedactRegion::make("e", {0.4, 0.4, 0.2, 0.2}, 0, 1, RedactStyle::blur)},
                                                 zoom, size, 25, 20);
    expectRect(easing[0].rect, {0.4 - 1.0 / 1920, 0.4 - 1.0 / 1080, 0.2 + 2.0 / 1920, 0.2 + 2.0 / 1080}, "easing");
    auto whole = RedactZoomMap::regionsToSource({region}, zoom, {0, 0}, 25, 20);
    expectRect(whole[0].rect, {0, 0, 1, 1}, "no size");
    EXPECT_TRUE(RedactZoomMap::regionsToSource({}, zoom, size, 25, 20).empty());
}

TEST(ZoomRecord, RoundTripsThroughTheAttributeOrTheSidecar) {
    testing::TempDir dir;
    const auto file = dir / "Demo (suumiga).mp4";
    testing::writeText(file, "movie");
    EXPECT_FALSE(ZoomRecord::read(file));
    auto small = ZoomRecord::make({ZoomBlock::make("a1", 1, 2, {0.3, 0.4}, 1.5, true, ZoomBlock::Source::autoPlanned, false)},
                                  1920, 1080, "/rec/Demo.mp4", {RedactRegion::make("r", {0.1, 0.1, 0.2, 0.2}, 0, 3, RedactStyle::box)});
    ASSERT_TRUE(small.write(file));
    EXPECT_EQ(ZoomRecord::read(file), small);
    EXPECT_FALSE(std::filesystem::exists(ZoomRecord::sidecar(file)));
    auto value = extendedAttribute(file, ZoomRecord::xattr, 65536);
    ASSERT_TRUE(value);
    EXPECT_NE(value->find("\"v\":1"), std::string::npos);

    // 40 blocks do not fit in ext4's one attribute block: the sidecar keeps them.
    std::vector<ZoomBlock> many;
    for (int i = 0; i < 40; ++i) {
        many.push_back(ZoomBlock::make(std::nullopt, i * 3.123456789, i * 3.123456789 + 2, {0.123456789, 0.987654321},
                                       1.5, true, ZoomBlock::Source::manual, i % 2 == 0));
    }
    auto big = ZoomRecord::make(many, 1920, 1080, std::nullopt, {});
    ASSERT_GT(jsonText(toJson(big)).size(), 4096u);
    ASSERT_TRUE(big.write(file));
    EXPECT_TRUE(std::filesystem::exists(ZoomRecord::sidecar(file)));
    EXPECT_EQ(ZoomRecord::read(file), big);

    auto json = toJson(small);
    json["v"] = 2;
    EXPECT_FALSE(zoomRecordFromJson(json));
    json["v"] = 1;
    json.erase("regions");
    EXPECT_FALSE(zoomRecordFromJson(json));
    auto noPath = toJson(small);
    noPath.erase("sourcePath");
    EXPECT_EQ(zoomRecordFromJson(noPath)->sourcePath, std::nullopt);
}

TEST(RedactCheck, StatsJudgeAndInstants) {
    auto flat = media::VideoFrame::allocate(1920, 1080);
    auto s = RedactCheck::stats(flat, {0.1, 0.1, 0.1, 0.1});
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, (RedactCheck::Stats{0, 0, 0}));
    EXPECT_FALSE(RedactCheck::stats(media::VideoFrame::allocate(2, 2), {0, 0, 1, 1}));
    EXPECT_FALSE(RedactCheck::stats(flat, {0.5, 0.5, 0.001, 0.5}));

    using S = RedactCheck::Stats;
    // Blur and mosaic: the copy may hold up to twice the fine detail (energy) of the source hidden as asked,
    // and at least 16 (the encoder's noise).
    struct Case {
        RedactStyle style;
        S source, output, expected;
        std::optional<std::string> text;
    } cases[] = {
        {RedactStyle::box, {50, 100, 900}, {4, 40, 8}, {0, 16, 0}, std::nullopt},
        {RedactStyle::box, {50, 100, 900}, {0, 41, 0}, {0, 16, 0}, "black box not dark (mean 41, detail 0.0)"},
        {RedactStyle::blur, {2.5, 100, 10}, {5.9, 100, 16}, {1, 100, 2}, std::nullopt},
        {RedactStyle::blur, {2.5, 100, 10}, {6, 100, 40}, {1, 100, 2}, "detail 40.0 appeared"},
        {RedactStyle::blur, {20, 100, 900}, {10, 100, 60}, {9, 100, 30}, std::nullopt},
        {RedactStyle::blur, {20, 100, 900}, {10, 100, 60.5}, {9, 100, 30}, "blur kept detail 60.5 of 900.0"},
        {RedactStyle::blur, {20, 100, 900}, {10, 100, 16}, {9, 100, 1}, std::nullopt},
        {RedactStyle::pixelate, {20, 100, 900}, {10.5, 100, 400}, {10, 100, 200}, std::nullopt},
        {RedactStyle::pixelate, {20, 100, 900}, {10.5, 100, 401}, {10, 100, 200}, "pixelate kept detail 401.0 of 900.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(RedactCheck::judge(c.style, c.source, c.output, c.expected), c.text);

    auto region = [](double start, double end) { return RedactRegion::make("r", {0, 0, 1, 1}, start, end, RedactStyle::blur); };
    auto near = [](std::vector<double> got, std::vector<double> want) {
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-9);
    };
    near(RedactCheck::instants(region(2, 4), 10, 3), {2.05, 3, 4});
    near(RedactCheck::instants(region(2, 4), 10, 7), {2.05, 2.375, 2.7, 3.025, 3.35, 3.675, 4});
    near(RedactCheck::instants(region(9.9, 12), 10, 3), {9.9});
    near(RedactCheck::instants(region(9.96, 12), 10, 3), {});
    near(RedactCheck::instants(region(-1, 0.1), 10, 3), {0});
}

}  // namespace
}  // namespace korvanto
