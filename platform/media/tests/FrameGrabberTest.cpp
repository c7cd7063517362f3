// The shared frame grabber: exact frames, tolerances that take a keyframe instead of decoding, sampling a
// long file without decoding all of it, pictures fitted without enlarging and turned upright.
#include <cmath>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/media/FrameReader.h"
#include "testsupport/TestSupport.h"

namespace korvanto::media {
namespace {

namespace fs = std::filesystem;

// Frame k of a numbered movie is a flat grey of 20 + 2k (k ≤ 107), a keyframe every `keyint` frames.
fs::path numbered(const fs::path& dir, double seconds, int keyint, int fps = 10) {
    const fs::path file = dir / ("numbered-" + std::to_string(keyint) + ".mp4");
    const auto made = testing::runCommand(
        {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
         "color=c=black:s=64x48:r=" + std::to_string(fps) + ":d=" + std::to_string(seconds), "-vf",
         "geq=lum='20+2*mod(N\\,100)':cb=128:cr=128", "-c:v", "libx264", "-qp", "0", "-pix_fmt", "yuv420p",
         "-x264-params", "keyint=" + std::to_string(keyint) + ":min-keyint=" + std::to_string(keyint) + ":scenecut=0",
         file.string()});
    EXPECT_EQ(made.exitCode, 0) << made.errors;
    return file;
}

int numberOf(const VideoFrame& frame) {
    const int luma = frame.data(0)[(frame.height() / 2) * frame.stride(0) + frame.width() / 2];
    return (luma - 20) / 2;
}

TEST(FrameGrabber, TolerancesTakeAKeyframeAndExactFramesStayExact) {
    testing::TempDir dir;
    auto grabber = FrameGrabber::open(numbered(dir.path(), 6, 10));
    ASSERT_TRUE(grabber);
    struct Case {
        double t, before, after;
        int frame;
    } cases[] = {
        {2.3, 0, 0, 23},    // exact
        {2.35, 0.1, 0, 23},  // the frame at hand will do
        {3.4, 0.5, 0, 30},  // the keyframe at 3.0 lies within 0.5 before
        {4.8, 0, 0.3, 50},  // the keyframe at 5.0 lies within 0.3 after
        {4.45, 0.2, 0.2, 44},  // no keyframe within: exact
    };
    for (const auto& c : cases) {
        const auto frame = grabber->frame(c.t, c.before, c.after);
        ASSERT_TRUE(frame) << c.t;
        EXPECT_EQ(numberOf(*frame), c.frame) << c.t << " −" << c.before << " +" << c.after;
    }
    // Taking the keyframe decodes one frame after its seek.
    const auto decoded = grabber->framesDecoded();
    ASSERT_TRUE(grabber->frame(1.7, 0.8, 0));
    EXPECT_LE(grabber->framesDecoded() - decoded, 2);
}

TEST(FrameGrabber, SamplingALongFileSeeksPastKeyframesInsteadOfDecodingAll) {
    testing::TempDir dir;
    // 60 s at 10 fps with a keyframe every second: 40 samples ascending, each 1.5 s apart.
    auto grabber = FrameGrabber::open(numbered(dir.path(), 60, 10));
    ASSERT_TRUE(grabber);
    for (int i = 0; i < 40; ++i) {
        const double t = 0.75 + 1.5 * i;
        const auto frame = grabber->frame(t);
        ASSERT_TRUE(frame) << t;
        EXPECT_EQ(numberOf(*frame), static_cast<int>(std::floor(t * 10 + 1e-9)) % 100) << t;
    }
    EXPECT_LT(grabber->framesDecoded(), 40 * 10 + 20);  // at most a second (plus the decoder's delay) each
    EXPECT_LT(grabber->framesDecoded(), 600);
}

TEST(FrameGrabber, PicturesFitTheLargestSizeNeverEnlargedAndStandUpright) {
    testing::TempDir dir;
    const fs::path big = dir.path() / "big.mp4";
    const fs::path plain = dir.path() / "plain.mp4";
    const fs::path turned = dir.path() / "turned.mp4";
    for (const auto& [file, extra] :
         {std::pair{big, std::vector<std::string>{"-f", "lavfi", "-i", "testsrc2=size=3840x2160:rate=5:duration=0.2"}},
          std::pair{plain, std::vector<std::string>{"-f", "lavfi", "-i", "color=c=white:s=64x48:r=5:d=0.4", "-vf",
                                                    "drawbox=x=0:y=0:w=32:h=48:color=black:t=fill"}}}) {
        std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        for (const char* a : {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"}) argv.push_back(a);
        argv.push_back(file.string());
        const auto made = testing::runCommand(argv);
        ASSERT_EQ(made.exitCode, 0) << made.errors;
    }
    const auto copied = testing::runCommand({"ffmpeg", "-v", "error", "-y", "-i", plain.string(), "-c", "copy",
                                             "-metadata:s:v:0", "rotate=90", turned.string()});
    ASSERT_EQ(copied.exitCode, 0) << copied.errors;
    auto large = FrameGrabber::open(big);
    ASSERT_TRUE(large);
    const auto fitted = large->image(0.1, {0, 0, 1920, 1080});
    ASSERT_TRUE(fitted);
    EXPECT_EQ(fitted->width, 1920);
    EXPECT_EQ(fitted->height, 1080);
    const auto whole = large->image(0.1, {0, 0, 8000, 8000});
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->width, 3840);  // never enlarged

    auto upright = FrameGrabber::open(turned);
    ASSERT_TRUE(upright);
    const auto image = upright->image(0, {});
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, 48);  // stored 64 × 48, shown turned a quarter
    ASSERT_EQ(image->height, 64);
    // Turned the way the thumbnails (and ffmpeg) turn it: the black half is one of the short ends now.
    const auto grey = [&](int x, int y) { return image->pixels[(static_cast<std::size_t>(y) * image->width + x) * 4]; };
    EXPECT_GT(std::abs(grey(24, 8) - grey(24, 56)), 200);
    const auto thumbnail = videoThumbnail(turned, 0, 48, 64);
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->width, 48);
    EXPECT_NEAR(thumbnail->pixels[(8 * 48 + 24) * 4], grey(24, 8), 8);
    EXPECT_NEAR(thumbnail->pixels[(56 * 48 + 24) * 4], grey(24, 56), 8);
}

}  // namespace
}  // namespace korvanto::media
