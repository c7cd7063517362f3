#include "core/zoom/ZoomRenderer.h"

#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

using testing::TempDir;

// A raw yuv420p file (as ffmpeg writes it) as a frame, and back.
media::VideoFrame loadYuv(const std::filesystem::path& file, int width, int height) {
    const std::string bytes = testing::readText(file);
    auto frame = media::VideoFrame::allocate(width, height);
    std::size_t offset = 0;
    for (int p = 0; p < 3; ++p) {
        for (int y = 0; y < frame.planeHeight(p); ++y) {
            const auto w = static_cast<std::size_t>(frame.planeWidth(p));
            if (offset + w > bytes.size()) return {};
            std::memcpy(frame.data(p) + static_cast<std::ptrdiff_t>(y) * frame.stride(p), bytes.data() + offset, w);
            offset += w;
        }
    }
    return frame;
}

void saveYuv(const media::VideoFrame& frame, const std::filesystem::path& file) {
    std::string bytes;
    for (int p = 0; p < 3; ++p) {
        for (int y = 0; y < frame.planeHeight(p); ++y) {
            bytes.append(reinterpret_cast<const char*>(frame.data(p) + static_cast<std::ptrdiff_t>(y) * frame.stride(p)),
                         static_cast<std::size_t>(frame.planeWidth(p)));
        }
    }
    testing::writeText(file, bytes);
}

int luma(const media::VideoFrame& f, int x, int y) { return f.data(0)[static_cast<std::ptrdiff_t>(y) * f.stride(0) + x]; }

double lumaPsnr(const media::VideoFrame& a, const media::VideoFrame& b) {
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const double d = luma(a, x, y) - luma(b, x, y);
            sum += d * d;
        }
    }
    const double mse = sum / (static_cast<double>(a.width()) * a.height());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

std::filesystem::path testPicture(const TempDir& dir, int width, int height) {
    auto file = dir / "source.yuv";
    auto result = testing::runCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                       "testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height),
                                       "-frames:v", "1", "-pix_fmt", "yuv420p", "-f", "rawvideo", file.string()});
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    return file;
}

TEST(ZoomRenderer, PlacesRectanglesInsideTheFrame) {
    const Size frame{1920, 1080};
    struct Case {
        Rect rect;
        bool snap;
        Rect expected;
    } cases[] = {
        {{10.5, 3.5, 960, 540}, true, {11, 4, 960, 540}},
        {{-0.5, 2.5, 960, 540}, true, {0, 3, 960, 540}},
        {{10.5, 3.5, 960, 540}, false, {10.5, 3.5, 960, 540}},
        {{1500, 900, 960, 540}, false, {960, 540, 960, 540}},
        {{-20, -30, 960, 540}, false, {0, 0, 960, 540}},
        {{0, 0, 2020, 1180}, false, {-100, -100, 2020, 1180}},
    };
    for (const auto& c : cases) EXPECT_EQ(ZoomRenderer::placed(c.rect, frame, c.snap), c.expected) << c.rect.x;
}

TEST(ZoomRenderer, HeldCropMatchesFfmpegCropAndLanczosScale) {
    TempDir dir;
    auto source = loadYuv(testPicture(dir, 1280, 720), 1280, 720);
    ASSERT_FALSE(source.empty());
    const Rect rect = ZoomCamera::rect(2, {0.4, 0.6}, {1280, 720});
    ASSERT_EQ(rect, (Rect{192, 252, 640, 360}));
    ZoomRenderer renderer;
    auto out = media::VideoFrame::allocate(1280, 720);
    renderer.render(source, rect, out, true);

    auto reference = dir / "reference.yuv";
    auto result = testing::runCommand({"ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s",
                                       "1280x720", "-i", (dir / "source.yuv").string(), "-vf",
                                       "crop=640:360:192:252,scale=1280:720:flags=lanczos", "-f", "rawvideo",
                                       "-pix_fmt", "yuv420p", reference.string()});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    auto expected = loadYuv(reference, 1280, 720);
    ASSERT_FALSE(expected.empty());
    EXPECT_GE(lumaPsnr(out, expected), 40.0);
}

TEST(ZoomRenderer, FractionalCropsGlideBetweenWholePixels) {
    TempDir dir;
    auto source = loadYuv(testPicture(dir, 1280, 720), 1280, 720);
    ASSERT_FALSE(source.empty());
    ZoomRenderer renderer;
    auto at = [&](double x) {
        auto out = media::VideoFrame::allocate(640, 360);
        renderer.render(source, {x, 200, 640, 360}, out, false);
        return out;
    };
    auto whole = at(100), half = at(100.5), next = at(101), quarter = at(100.25);
    int worst = 0;
    double moved = 0;
    for (int y = 0; y < 360; ++y) {
        for (int x = 0; x < 640; ++x) {
            const int mid = (luma(whole, x, y) + luma(next, x, y) + 1) / 2;
            worst = std::max(worst, std::abs(luma(half, x, y) - mid));
            moved += std::abs(luma(quarter, x, y) - luma(whole, x, y));
        }
    }
    EXPECT_LE(worst, 1);  // half a pixel on is halfway between the two whole-pixel pictures
    EXPECT_GT(moved, 0);  // a quarter pixel already moves the picture
    // At whole pixels and 1:1 the sampler copies the source.
    EXPECT_EQ(luma(whole, 0, 0), luma(source, 100, 200));
    EXPECT_EQ(luma(whole, 639, 359), luma(source, 739, 559));
}

TEST(ZoomRenderer, UncoveredOutputRepeatsTheEdges) {
    auto source = media::VideoFrame::allocate(320, 240);
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 320; ++x) {
            source.data(0)[y * source.stride(0) + x] = static_cast<std::uint8_t>(x < 160 ? (y < 120 ? 200 : 60) : 120);
        }
    }
    ZoomRenderer renderer;
    for (bool snap : {false, true}) {
        auto out = media::VideoFrame::allocate(420, 340);
        renderer.render(source, {0, 0, 420, 340}, out, snap);
        // The rectangle's origin becomes (−100, −100): its top-left 100 × 100 pixels lie outside.
        EXPECT_EQ(luma(out, 0, 0), 200) << snap;
        EXPECT_EQ(luma(out, 50, 99), 200) << snap;
        EXPECT_EQ(luma(out, 0, 339), 60) << snap;
        EXPECT_EQ(luma(out, 419, 339), 120) << snap;
        EXPECT_EQ(out.data(1)[0], 128) << snap;
    }
}

TEST(ZoomRenderer, ProbePicturesOpenInAnOutsideDecoder) {
    TempDir dir;
    auto grey = media::VideoFrame::allocate(64, 48);
    for (int y = 0; y < 48; ++y) std::memset(grey.data(0) + y * grey.stride(0), 126, 64);
    ZoomRenderer::writePNG(grey, dir / "zoom-t000.50.png");
    auto decoded = testing::runCommand({"ffmpeg", "-v", "error", "-i", (dir / "zoom-t000.50.png").string(), "-f",
                                        "rawvideo", "-pix_fmt", "rgb24", "-"});
    ASSERT_EQ(decoded.exitCode, 0) << decoded.errors;
    ASSERT_EQ(decoded.output.size(), 64u * 48 * 3);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(static_cast<unsigned char>(decoded.output[static_cast<std::size_t>(c)]), 128, 2);
    auto probe = testing::probeMedia(dir / "zoom-t000.50.png");
    ASSERT_TRUE(probe);
    EXPECT_EQ((*probe)["streams"][0]["codec_name"], "png");

    ZoomRenderer::writePNG(grey, dir / "missing" / "x.png");
    EXPECT_FALSE(std::filesystem::exists(dir / "missing" / "x.png"));
    ZoomRenderer::writePNG(media::VideoFrame{}, dir / "empty.png");
    EXPECT_FALSE(std::filesystem::exists(dir / "empty.png"));
}

TEST(ZoomPreview, HookShowsTheCameraOnEachFrame) {
    TempDir dir;
    auto source = loadYuv(testPicture(dir, 640, 360), 640, 360);
    ASSERT_FALSE(source.empty());
    ZoomCamera camera({ZoomBlock::make(std::nullopt, 1, 5, {0.3, 0.3}, 2, true, ZoomBlock::Source::manual, false)});
    auto renderer = std::make_shared<ZoomRenderer>();
    auto hook = ZoomPreview::hook(camera, {640, 360}, {320, 180}, renderer);

    auto held = hook(3, source);
    ASSERT_EQ(held.width(), 320);
    auto expected = media::VideoFrame::allocate(320, 180);
    ZoomRenderer().render(source, ZoomCamera::rect(2, {0.3, 0.3}, {640, 360}), expected, true);
    EXPECT_EQ(lumaPsnr(held, expected), 99);

    auto outside = hook(10, source);
    ZoomRenderer().render(source, {0, 0, 640, 360}, expected, true);
    EXPECT_EQ(lumaPsnr(outside, expected), 99);
    saveYuv(outside, dir / "preview.yuv");
    EXPECT_EQ(std::filesystem::file_size(dir / "preview.yuv"), 320u * 180 * 3 / 2);
}

TEST(VideoFrame, CopiesShareAndWritableCopiesDoNot) {
    auto a = media::VideoFrame::allocate(16, 16);
    EXPECT_TRUE(a.isWritable());
    auto shared = a;
    EXPECT_FALSE(a.isWritable());
    auto own = shared.writableCopy();
    EXPECT_TRUE(own.isWritable());
    own.data(0)[0] = 99;
    EXPECT_EQ(a.data(0)[0], 16);
    EXPECT_TRUE(media::VideoFrame::allocate(0, 16).empty());
}

}  // namespace
}  // namespace korvanto
