#include "platform/media/Thumbnail.h"

#include <gtest/gtest.h>

#include "testsupport/TestSupport.h"

namespace korvanto::media {
namespace {

namespace fs = std::filesystem;

// 0.4 s of red, then blue: the picture at 0.5 s is blue. `extra` goes before the output name.
fs::path redThenBlue(const testing::TempDir& dir, const std::string& name, std::vector<std::string> extra = {}) {
    const fs::path file = dir / name;
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "color=c=red:s=640x360:r=25:d=0.4", "-f", "lavfi", "-i",
                                     "color=c=blue:s=640x360:r=25:d=1.6", "-filter_complex", "[0][1]concat=n=2:v=1:a=0",
                                     "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(file.string());
    const auto result = testing::runCommand(args);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    return file;
}

struct Rgb {
    int r, g, b;
};
Rgb centre(const RgbaImage& image) {
    const std::size_t at = (static_cast<std::size_t>(image.height / 2) * image.width + image.width / 2) * 4;
    return {image.pixels[at], image.pixels[at + 1], image.pixels[at + 2]};
}

TEST(Thumbnail, ThePictureAtHalfASecondFitsTheBoxUpright) {
    testing::TempDir dir;
    const auto plain = redThenBlue(dir, "plain.mp4");
    const auto thumb = videoThumbnail(plain, 0.5, 240, 136);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->width, 240);
    EXPECT_EQ(thumb->height, 135);
    EXPECT_EQ(thumb->pixels.size(), 240u * 135u * 4u);
    const Rgb c = centre(*thumb);
    EXPECT_GT(c.b, 200);
    EXPECT_LT(c.r, 60);

    // A file that is no movie gives nothing; a short movie gives its last picture.
    testing::writeText(dir / "cut.mp4", "not a movie");
    EXPECT_FALSE(videoThumbnail(dir / "cut.mp4", 0.5, 240, 136));
    const auto late = videoThumbnail(plain, 30, 240, 136);
    ASSERT_TRUE(late);
    EXPECT_GT(centre(*late).b, 200);
}

// Stored sideways with a display matrix of a quarter turn: the thumbnail is turned the way ffmpeg's own
// player turns it (left half red, right half blue before the turn).
TEST(Thumbnail, FollowsTheDisplayMatrixAsFfmpegDoes) {
    testing::TempDir dir;
    const fs::path plain = dir / "split.mp4", turned = dir / "turned.mp4", shown = dir / "shown.rgb";
    auto run = [](const std::vector<std::string>& args) {
        const auto result = testing::runCommand(args);
        ASSERT_EQ(result.exitCode, 0) << result.errors;
    };
    run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
         "color=c=red:s=320x180:r=25:d=1,drawbox=x=160:y=0:w=160:h=180:color=blue:t=fill", "-c:v", "libx264",
         "-preset", "ultrafast", "-pix_fmt", "yuv420p", plain.string()});
    run({"ffmpeg", "-v", "error", "-y", "-i", plain.string(), "-c", "copy", "-metadata:s:v:0", "rotate=90",
         turned.string()});
    run({"ffmpeg", "-v", "error", "-y", "-i", turned.string(), "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgba",
         shown.string()});
    const std::string bytes = testing::readText(shown);
    ASSERT_EQ(bytes.size(), 180u * 320u * 4u);  // ffmpeg shows it 180 wide and 320 high
    const auto thumb = videoThumbnail(turned, 0.5, 240, 136);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->width, 77);
    EXPECT_EQ(thumb->height, 136);
    auto blueAt = [](const std::uint8_t* pixels, int width, int x, int y) {
        return pixels[(static_cast<std::size_t>(y) * width + x) * 4 + 2] > 128;
    };
    const auto* reference = reinterpret_cast<const std::uint8_t*>(bytes.data());
    EXPECT_EQ(blueAt(thumb->pixels.data(), 77, 38, 10), blueAt(reference, 180, 90, 20));
    EXPECT_EQ(blueAt(thumb->pixels.data(), 77, 38, 125), blueAt(reference, 180, 90, 300));
    EXPECT_NE(blueAt(reference, 180, 90, 20), blueAt(reference, 180, 90, 300));
}

TEST(Thumbnail, FitSizeKeepsTheAspectAndNeverEnlarges) {
    struct Case {
        int w, h, maxW, maxH, ew, eh;
    };
    for (const auto& c : std::vector<Case>{{1920, 1080, 240, 136, 240, 135},
                                           {1080, 1920, 240, 136, 77, 136},
                                           {100, 50, 240, 136, 100, 50},
                                           {5000, 1, 240, 136, 240, 1},
                                           {0, 10, 240, 136, 0, 0}}) {
        const auto [w, h] = fitSize(c.w, c.h, c.maxW, c.maxH);
        EXPECT_EQ(w, c.ew) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.eh) << c.w << "x" << c.h;
    }
}

}  // namespace
}  // namespace korvanto::media
