// The latency frame probe: brightness and motion from the sampling grid, in each picture format.
#include "app/KorvantoApp/latency/LatencyFrameProbe.h"

#include <gtest/gtest.h>

namespace korvanto {
namespace {

VideoFrame flat(int w, int h, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    VideoFrame f = VideoFrame::make(w, h, PixelFormat::bgra);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = f.planes[0].data() + y * f.strides[0] + 4 * x;
            p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
        }
    return f;
}

TEST(LatencyFrameProbe, FlatColourAndMotionBetweenPictures) {
    LatencyFrameProbe probe;
    // The first picture has no motion; the luma is (B + 2G + R) / 4 rounded down.
    EXPECT_EQ(probe.measure(flat(640, 360, 10, 101, 30)), (LatencyFrameProbe::Measure{60, 0}));
    EXPECT_EQ(probe.measure(flat(640, 360, 10, 101, 30)), (LatencyFrameProbe::Measure{60, 0}));
    // The left half brightens by 40: the mean change is half of that.
    VideoFrame half = flat(640, 360, 10, 101, 30);
    for (int y = 0; y < 360; ++y)
        for (int x = 0; x < 320; ++x) half.planes[0][y * half.strides[0] + 4 * x + 1] += 80;
    EXPECT_EQ(probe.measure(half), (LatencyFrameProbe::Measure{80, 20}));
    // A new probe starts without a previous picture.
    EXPECT_EQ(LatencyFrameProbe().measure(half).motion, 0);
}

TEST(LatencyFrameProbe, NarrowPicturesAndPlanarFormatsGiveTheWholeGrid) {
    // Narrower than the grid: source pixels repeat, every cell is filled.
    VideoFrame narrow = flat(20, 10, 200, 200, 200);
    const auto grid = LatencyFrameProbe::grid(narrow);
    EXPECT_TRUE(std::all_of(grid.begin(), grid.end(), [](std::uint8_t v) { return v == 200; }));

    // Video-range white and black in 4:2:0 read as full white and black.
    for (PixelFormat format : {PixelFormat::nv12, PixelFormat::yuv420p}) {
        VideoFrame f = VideoFrame::make(64, 36, format);
        std::fill(f.planes[0].begin(), f.planes[0].end(), 235);
        for (std::size_t p = 1; p < f.planes.size(); ++p) std::fill(f.planes[p].begin(), f.planes[p].end(), 128);
        EXPECT_NEAR(LatencyFrameProbe().measure(f).luma, 255, 1);
        std::fill(f.planes[0].begin(), f.planes[0].end(), 16);
        EXPECT_NEAR(LatencyFrameProbe().measure(f).luma, 0, 1);
    }
}

}  // namespace
}  // namespace korvanto
