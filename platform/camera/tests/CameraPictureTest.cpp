// Camera pictures: every layout a camera sends (JPEG's planar 4:2:0, 4:2:2 and 4:4:4 in full range, YUYV in
// video range, grey) becomes BT.709 video-range 4:2:0 of the same colours, with chroma in its place; the
// bubble's picture is the middle of the camera's, at the shown size, in the right colours.

#include "platform/camera/CameraPicture.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace korvanto {
namespace {

struct Rgb {
    int r, g, b;
};

// BT.601 YCbCr of an RGB colour, in full or video range.
std::array<std::uint8_t, 3> ycbcr601(Rgb c, bool fullRange) {
    const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
    const double y = 0.299 * r + 0.587 * g + 0.114 * b;
    const double pb = (b - y) / 1.772, pr = (r - y) / 1.402;
    auto byte = [](double v) { return std::uint8_t(std::clamp(std::lround(v), 0L, 255L)); };
    if (fullRange) return {byte(255 * y), byte(128 + 255 * pb), byte(128 + 255 * pr)};
    return {byte(16 + 219 * y), byte(128 + 224 * pb), byte(128 + 224 * pr)};
}

enum class Layout { planar420, planar422, planar444, yuyv, grey };

// A camera picture of `width` × 8 in a layout: its left half one colour, its right half another.
struct Source {
    std::vector<std::uint8_t> luma, cb, cr;
    CameraYCbCr picture;
};
Source make(Layout layout, int width, Rgb left, Rgb right) {
    constexpr int height = 8;
    Source s;
    CameraYCbCr& p = s.picture;
    p.width = width;
    p.height = height;
    p.fullRange = layout != Layout::yuyv;
    auto colourAt = [&](int x) { return ycbcr601(x < width / 2 ? left : right, p.fullRange); };
    if (layout == Layout::yuyv) {
        s.luma.resize(std::size_t(width) * 2 * height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                std::uint8_t* pair = s.luma.data() + std::size_t(y) * width * 2 + std::size_t(x / 2) * 4;
                pair[(x % 2) * 2] = colourAt(x)[0];
                pair[1] = colourAt(x / 2 * 2)[1];
                pair[3] = colourAt(x / 2 * 2)[2];
            }
        p.luma = s.luma.data();
        p.lumaStride = width * 2;
        p.lumaStep = 2;
        p.cb = s.luma.data() + 1;
        p.cr = s.luma.data() + 3;
        p.chromaStride = width * 2;
        p.chromaStep = 4;
        p.chromaHalfWidth = true;
        p.chromaHalfHeight = false;
        return s;
    }
    s.luma.resize(std::size_t(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) s.luma[std::size_t(y) * width + x] = colourAt(x)[0];
    p.luma = s.luma.data();
    p.lumaStride = width;
    if (layout == Layout::grey) return s;
    p.chromaHalfWidth = layout != Layout::planar444;
    p.chromaHalfHeight = layout == Layout::planar420;
    const int cw = p.chromaHalfWidth ? (width + 1) / 2 : width, ch = p.chromaHalfHeight ? height / 2 : height;
    s.cb.resize(std::size_t(cw) * ch);
    s.cr.resize(s.cb.size());
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            const auto c = colourAt(p.chromaHalfWidth ? 2 * x : x);
            s.cb[std::size_t(y) * cw + x] = c[1];
            s.cr[std::size_t(y) * cw + x] = c[2];
        }
    p.cb = s.cb.data();
    p.cr = s.cr.data();
    p.chromaStride = cw;
    return s;
}

TEST(CameraPictureTest, EveryLayoutBecomesTheSameColoursInBt709VideoRange) {
    const Rgb colours[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}, {0, 0, 0}, {40, 90, 200}, {230, 180, 20}};
    const std::pair<Layout, const char*> layouts[] = {{Layout::planar420, "4:2:0"},
                                                      {Layout::planar422, "4:2:2"},
                                                      {Layout::planar444, "4:4:4"},
                                                      {Layout::yuyv, "YUYV"}};
    for (const auto& [layout, name] : layouts)
        for (const Rgb left : colours)
            for (const Rgb right : colours) {
                const std::string what = std::string(name) + " " + std::to_string(left.r) + "," +
                                         std::to_string(left.g) + "," + std::to_string(left.b) + " | " +
                                         std::to_string(right.r) + "," + std::to_string(right.g) + "," +
                                         std::to_string(right.b);
                // 33 wide: an odd side is cut to even.
                const Source source = make(layout, 33, left, right);
                const auto picture = cameraPicture(source.picture);
                ASSERT_TRUE(picture) << what;
                ASSERT_EQ(picture->format, PixelFormat::yuv420p) << what;
                ASSERT_EQ(picture->width, 32) << what;
                ASSERT_EQ(picture->height, 8) << what;
                // Away from the middle edge (16): each half keeps its colour, luma and chroma alike.
                for (const auto& [x, rgb] : {std::pair{2, left}, std::pair{12, left}, std::pair{20, right}, std::pair{30, right}}) {
                    const YCbCr709 want = ycbcr709(rgb.r, rgb.g, rgb.b);
                    for (const int y : {0, 5}) {
                        EXPECT_NEAR(picture->planes[0][std::size_t(y) * picture->strides[0] + x], want.y, 2) << what << " x " << x;
                        EXPECT_NEAR(picture->planes[1][std::size_t(y / 2) * picture->strides[1] + x / 2], want.cb, 2)
                            << what << " x " << x;
                        EXPECT_NEAR(picture->planes[2][std::size_t(y / 2) * picture->strides[2] + x / 2], want.cr, 2)
                            << what << " x " << x;
                    }
                }
            }
    // A grey camera: luma to video range, chroma grey.
    const Source grey = make(Layout::grey, 16, {255, 255, 255}, {0, 0, 0});
    const auto picture = cameraPicture(grey.picture);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->planes[0][2], 235);
    EXPECT_EQ(picture->planes[0][12], 16);
    EXPECT_EQ(picture->planes[1][3], 128);
    EXPECT_EQ(picture->planes[2][3], 128);
    // Too small to be a picture.
    EXPECT_FALSE(cameraPicture(make(Layout::planar420, 1, {0, 0, 0}, {0, 0, 0}).picture));
}

TEST(CameraPictureTest, APoolReusesOnlyFramesNoConsumerHolds) {
    CameraPicturePool pool;
    const Source red = make(Layout::planar420, 16, {255, 0, 0}, {255, 0, 0});
    auto first = cameraPicture(red.picture, &pool);
    ASSERT_TRUE(first);
    const VideoFrame* held = first.get();
    // Held by a consumer: the next picture gets another frame, and the held one keeps its samples.
    auto second = cameraPicture(make(Layout::grey, 16, {0, 0, 0}, {0, 0, 0}).picture, &pool);
    ASSERT_TRUE(second);
    EXPECT_NE(second.get(), held);
    const YCbCr709 want = ycbcr709(255, 0, 0);
    EXPECT_NEAR(first->planes[0][5], want.y, 2);
    EXPECT_NEAR(first->planes[2][2], want.cr, 2);
    // Let go: its frame comes back, and a grey picture written into it is grey throughout.
    first.reset();
    auto third = cameraPicture(make(Layout::grey, 16, {255, 255, 255}, {255, 255, 255}).picture, &pool);
    ASSERT_TRUE(third);
    EXPECT_EQ(third.get(), held);
    EXPECT_EQ(third->planes[0][5], 235);
    EXPECT_EQ(third->planes[1][2], 128);
    EXPECT_EQ(third->planes[2][2], 128);
    // Another size: a frame of its own size.
    third.reset();
    auto wider = cameraPicture(make(Layout::planar420, 32, {0, 0, 0}, {0, 0, 0}).picture, &pool);
    ASSERT_TRUE(wider);
    EXPECT_EQ(wider->width, 32);
    EXPECT_EQ(wider->planes[0].size(), 32u * 8);
}

TEST(CameraPictureTest, TheShownPictureIsTheMiddleAtTheShownSizeInItsColours) {
    // 320 × 180 in three upright bands: red, green, blue; a white row band at the top 20 rows.
    VideoFrame picture = VideoFrame::make(320, 180, PixelFormat::yuv420p);
    auto fill = [&](int x0, int x1, int y0, int y1, Rgb c) {
        const YCbCr709 v = ycbcr709(c.r, c.g, c.b);
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                picture.planes[0][std::size_t(y) * picture.strides[0] + x] = v.y;
                picture.planes[1][std::size_t(y / 2) * picture.strides[1] + x / 2] = v.cb;
                picture.planes[2][std::size_t(y / 2) * picture.strides[2] + x / 2] = v.cr;
            }
    };
    fill(0, 106, 0, 180, {255, 0, 0});
    fill(106, 214, 0, 180, {0, 255, 0});
    fill(214, 320, 0, 180, {0, 0, 255});
    fill(0, 320, 0, 20, {255, 255, 255});
    struct Case {
        int width, height;
        bool mirrored;
        std::vector<std::pair<std::pair<int, int>, Rgb>> expected;  // (x, y) of the shown picture, colour
    };
    const Case cases[] = {
        // A square bubble: the middle 180 × 180 (source x 70…250): red, green and blue across it.
        {100, 100, false, {{{3, 50}, {255, 0, 0}}, {{50, 50}, {0, 255, 0}}, {{96, 50}, {0, 0, 255}}, {{50, 3}, {255, 255, 255}}}},
        // Mirrored: blue on the left.
        {100, 100, true, {{{3, 50}, {0, 0, 255}}, {{50, 50}, {0, 255, 0}}, {{96, 50}, {255, 0, 0}}, {{50, 3}, {255, 255, 255}}}},
        // The camera mode's window, larger than the picture: all of it, grown.
        {640, 360, false, {{{20, 200}, {255, 0, 0}}, {{320, 200}, {0, 255, 0}}, {{620, 200}, {0, 0, 255}}, {{320, 10}, {255, 255, 255}}}},
        // A tall side: the middle 100 columns (source x 110…210), all green.
        {50, 90, false, {{{2, 60}, {0, 255, 0}}, {{47, 60}, {0, 255, 0}}, {{25, 2}, {255, 255, 255}}}},
    };
    ShownPicture shown;
    for (const Case& c : cases) {
        for (int twice = 0; twice < 2; ++twice) {  // the kept conversion gives the same
            const auto bgra = shown.make(picture, c.width, c.height, c.mirrored);
            ASSERT_TRUE(bgra) << c.width;
            EXPECT_EQ(bgra->format, PixelFormat::bgra);
            EXPECT_EQ(bgra->width, c.width);
            EXPECT_EQ(bgra->height, c.height);
            for (const auto& [at, rgb] : c.expected) {
                const std::uint8_t* p =
                    bgra->planes[0].data() + std::size_t(at.second) * bgra->strides[0] + std::size_t(at.first) * 4;
                EXPECT_NEAR(p[2], rgb.r, 3) << c.width << " at " << at.first << "," << at.second;
                EXPECT_NEAR(p[1], rgb.g, 3) << c.width << " at " << at.first << "," << at.second;
                EXPECT_NEAR(p[0], rgb.b, 3) << c.width << " at " << at.first << "," << at.second;
            }
        }
    }
    EXPECT_FALSE(shown.make(picture, 0, 10));
    EXPECT_FALSE(shown.make(VideoFrame{}, 10, 10));
}

}  // namespace
}  // namespace korvanto
