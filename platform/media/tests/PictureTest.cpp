// Still picture files: the type from the content, decoding every PNG flavour and JPEG to RGBA, upright by
// EXIF, refusing truncated, foreign and oversized files, and writing PNG back losslessly.
#include "platform/media/Picture.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include "testsupport/TestSupport.h"

namespace korvanto::media {
namespace {

namespace fs = std::filesystem;

std::string bytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool ffmpegPicture(const fs::path& file, const std::string& size, const std::string& pixFmt) {
    return testing::runCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=" + size,
                                "-frames:v", "1", "-pix_fmt", pixFmt, file.string()})
               .exitCode == 0;
}

TEST(PictureTest, DecodesEveryFlavourToRgbaAndRefusesBadFiles) {
    testing::TempDir dir;
    const struct {
        const char* name;
        const char* pixFmt;
        PictureType type;
    } good[] = {{"rgb.png", "rgb24", PictureType::png},    {"rgba.png", "rgba", PictureType::png},
                {"grey.png", "gray", PictureType::png},    {"deep.png", "rgb48be", PictureType::png},
                {"pal.png", "pal8", PictureType::png},     {"photo.jpg", "yuvj420p", PictureType::jpeg},
                {"photo.jpeg.png", "yuvj444p", PictureType::jpeg}};
    for (const auto& g : good) {
        const fs::path file = dir / g.name;
        // The last one is a JPEG under a PNG name: the content decides.
        const fs::path made = std::string(g.name) == "photo.jpeg.png" ? dir / "tmp.jpg" : file;
        ASSERT_TRUE(ffmpegPicture(made, "64x48", g.pixFmt)) << g.name;
        if (made != file) fs::rename(made, file);
        EXPECT_EQ(Picture::typeOf(file), g.type) << g.name;
        const auto info = Picture::info(file);
        ASSERT_TRUE(info) << g.name;
        EXPECT_EQ(info->width, 64);
        EXPECT_EQ(info->height, 48);
        const auto image = Picture::decode(file);
        ASSERT_TRUE(image) << g.name;
        EXPECT_EQ(image->pixels.size(), 64u * 48u * 4u);
        EXPECT_EQ(image->pixels[3], 255) << g.name;  // opaque
    }
    // PNG back to PNG is lossless.
    const auto rgb = Picture::decode(dir / "rgb.png");
    testing::writeText(dir / "again.png", std::string(reinterpret_cast<const char*>(Picture::encode(*rgb, PictureType::png).data()),
                                                      Picture::encode(*rgb, PictureType::png).size()));
    EXPECT_EQ(Picture::decode(dir / "again.png"), rgb);

    const auto whole = std::make_optional(bytesOf(dir / "rgb.png"));
    testing::writeText(dir / "cut.png", whole->substr(0, whole->size() * 2 / 3));
    testing::writeText(dir / "text.png", "just some words");
    testing::writeText(dir / "empty.png", "");
    for (const char* bad : {"cut.png", "text.png", "empty.png", "missing.png"}) {
        EXPECT_FALSE(Picture::decode(dir / bad)) << bad;
        EXPECT_FALSE(Picture::info(dir / bad)) << bad;
    }
    // A header claiming 40000 × 40000 pixels is refused before its pixels are allocated.
    std::string huge = whole->substr(0, 33);
    const unsigned char dims[8] = {0, 0, 0x9c, 0x40, 0, 0, 0x9c, 0x40};
    huge.replace(16, 8, reinterpret_cast<const char*>(dims), 8);
    testing::writeText(dir / "huge.png", huge + whole->substr(33));
    EXPECT_FALSE(Picture::decode(dir / "huge.png"));
}

TEST(PictureTest, AJpegIsTurnedUprightByItsExifOrientation) {
    testing::TempDir dir;
    ASSERT_TRUE(ffmpegPicture(dir / "plain.jpg", "64x48", "yuvj420p"));
    auto bytes = bytesOf(dir / "plain.jpg");
    // An APP1 block with one IFD entry: orientation 6 (turn clockwise), big-endian TIFF.
    const unsigned char app1[] = {0xff, 0xe1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8,
                                  0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0};
    bytes.insert(2, reinterpret_cast<const char*>(app1), sizeof app1);
    testing::writeText(dir / "turned.jpg", bytes);
    const std::vector<std::uint8_t> raw(bytes.begin(), bytes.end());
    EXPECT_EQ(Picture::exifQuarterTurns(raw), 1);
    const auto info = Picture::info(dir / "turned.jpg");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 48);
    EXPECT_EQ(info->height, 64);
    const auto image = Picture::decode(dir / "turned.jpg");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 48);
    EXPECT_EQ(image->height, 64);
}

TEST(PictureTest, HeicIsReadAndWrittenAsHeic) {
    testing::TempDir dir;
    ASSERT_TRUE(ffmpegPicture(dir / "rgb.png", "64x48", "rgb24"));
    const auto rgb = Picture::decode(dir / "rgb.png");
    ASSERT_TRUE(rgb);
    const auto heic = Picture::encode(*rgb, PictureType::heic);
    ASSERT_FALSE(heic.empty());
    testing::writeText(dir / "shot.heic", std::string(reinterpret_cast<const char*>(heic.data()), heic.size()));
    EXPECT_EQ(Picture::typeOf(dir / "shot.heic"), PictureType::heic);
    const auto info = Picture::info(dir / "shot.heic");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 64);
    EXPECT_EQ(info->height, 48);
    const auto back = Picture::decode(dir / "shot.heic");
    ASSERT_TRUE(back);
    ASSERT_EQ(back->pixels.size(), rgb->pixels.size());
    double error = 0;
    for (std::size_t i = 0; i < rgb->pixels.size(); ++i) error += std::abs(int(rgb->pixels[i]) - int(back->pixels[i]));
    EXPECT_LT(error / static_cast<double>(rgb->pixels.size()), 12);  // lossy, but the same picture
    // A damaged file is refused.
    testing::writeText(dir / "cut.heic", std::string(reinterpret_cast<const char*>(heic.data()), heic.size() / 2));
    EXPECT_FALSE(Picture::decode(dir / "cut.heic"));
}

}  // namespace
}  // namespace korvanto::media
