// Drawing annotations onto a picture and saving it over its file: the geometry of arrows and bounds, where
// items and their shadow land at a scale, and a save that never harms the original on failure. Files are
// judged by their bytes and by ffmpeg's decoding.
#include "app/KorvantoUI/markup/MarkupRenderer.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/KorvantoUI/kit/tests/UiTest.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;
using namespace MarkupRenderer;

const MarkupColor red = MarkupColor::at(0);

StillPicture flatPicture(int width, int height, std::uint8_t level = 0x80) {
    auto frame = std::make_shared<VideoFrame>(VideoFrame::make(width, height, PixelFormat::bgra));
    std::fill(frame->planes[0].begin(), frame->planes[0].end(), level);
    return frame;
}

// B, G, R of one pixel of a BGRA picture.
struct MarkupRgb {
    int r, g, b;
};
MarkupRgb pixelAt(const StillPicture& picture, int x, int y) {
    const std::uint8_t* p = picture->planes[0].data() + std::size_t(y) * picture->strides[0] + std::size_t(x) * 4;
    return {p[2], p[1], p[0]};
}
bool markupRed(MarkupRgb c) { return c.r > 200 && c.g < 130 && c.b < 130; }

std::string markupBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void markupWrite(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

std::vector<std::string> markupNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(MarkupRenderer, Geometry) {
    REQUIRE_DISPLAY();
    struct HeadCase {
        double length, head, half;
    };
    for (const HeadCase& c : {HeadCase{10, 6, 3.3}, HeadCase{100, 20.25, 11.1375}, HeadCase{0, 0.6, 0.33}}) {
        EXPECT_NEAR(arrowHead(c.length).length, c.head, 1e-9) << c.length;
        EXPECT_NEAR(arrowHead(c.length).halfWidth, c.half, 1e-9) << c.length;
    }
    const RectD arrowBounds = bounds(MarkupItem::make(MarkupTool::arrow, red, {10, 10}, PointD{110, 60}));
    EXPECT_NEAR(arrowBounds.x, -2.15, 1e-9);
    EXPECT_NEAR(arrowBounds.y, -2.15, 1e-9);
    EXPECT_NEAR(arrowBounds.width, 124.3, 1e-9);
    EXPECT_NEAR(arrowBounds.height, 74.3, 1e-9);
    EXPECT_EQ(bounds(MarkupItem::make(MarkupTool::box, red, {50, 40}, PointD{10, 0})), (RectD{7.75, -2.25, 44.5, 44.5}));

    // Texts are measured in whole points, an empty one as a blank; line breaks as blanks, as drawn.
    const SizeD word = textSize("Tere");
    EXPECT_EQ(word.width, std::ceil(word.width));
    EXPECT_GT(word.width, 30);
    EXPECT_GE(word.height, 30);
    EXPECT_EQ(textSize(""), textSize(" "));
    EXPECT_EQ(textSize("a\nb"), textSize("a b"));
    const MarkupItem text = MarkupItem::make(MarkupTool::text, red, {5, 6}, std::nullopt, "Tere");
    EXPECT_EQ(bounds(text), (RectD{5, 6, word.width, word.height}));
}

TEST(MarkupRenderer, ItemsAndShadowLandAtTheScale) {
    REQUIRE_DISPLAY();
    const StillPicture picture = flatPicture(2000, 1000);
    // A box whose top-left corner is the point (100, 50): its edges lie on pixel rows and columns 200 and 100.
    const StillPicture out =
        render(picture, {MarkupItem::make(MarkupTool::box, red, {100, 50}, PointD{140, 90})}, 2);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->width, 2000);
    EXPECT_TRUE(markupRed(pixelAt(out, 240, 100))) << "top edge";
    EXPECT_TRUE(markupRed(pixelAt(out, 200, 140))) << "left edge";
    EXPECT_FALSE(markupRed(pixelAt(out, 240, 90)));
    EXPECT_FALSE(markupRed(pixelAt(out, 190, 140)));
    EXPECT_EQ(pixelAt(out, 240, 140).r, 0x80) << "inside the box the picture shows";
    // 3 pixels beyond the stroke: the shadow lies below, not above.
    const int above = pixelAt(out, 240, 100 - 5 - 3).r, below = pixelAt(out, 240, 180 + 5 + 2).r;
    EXPECT_LT(below, 0x80 - 8);
    EXPECT_LT(below, above - 8) << "the shadow is one scale unit lower";
    EXPECT_GE(above, 0x80 - 6);
    EXPECT_EQ(pixelAt(picture, 240, 100).r, 0x80) << "the original is untouched";

    // Nothing to draw: a painter is left as it was.
    QImage image(10, 10, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.translate(3, 4);
    draw({}, painter, 2);
    EXPECT_EQ(painter.transform(), QTransform::fromTranslate(3, 4));

    // Pictures that cannot be drawn on.
    auto hollow = std::make_shared<VideoFrame>();
    hollow->width = 70000;
    hollow->height = 70000;
    EXPECT_FALSE(render(hollow, {}, 1));
    EXPECT_FALSE(render(nullptr, {}, 1));
}

class MarkupSave : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_DISPLAY(); }
    testing::TempDir temp;
    fs::path dir = temp.path();
    std::vector<MarkupItem> items{MarkupItem::make(MarkupTool::arrow, red, {10, 50}, PointD{150, 50})};
};

TEST_F(MarkupSave, WritesTheFormatOfTheFlagOverThePicture) {
    const fs::path png = dir / "pilt.png", named = dir / "nimi.png";
    markupWrite(png, "old");
    markupWrite(named, "old");
    const auto before = FileIdentity::of(png);
    SaveResult saved = save(flatPicture(200, 100), items, 1, png, false, before);
    ASSERT_TRUE(saved.ok()) << saved.detail;
    EXPECT_EQ(markupBytes(png).substr(1, 3), "PNG");
    // Judged by ffmpeg: the arrow's red where it was drawn.
    const std::string pixel = testing::runCommand({"ffmpeg", "-v", "error", "-i", png.string(), "-vf",
                                                   "crop=1:1:60:50", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"})
                                  .output;
    ASSERT_EQ(pixel.size(), 3u);
    EXPECT_GT(std::uint8_t(pixel[0]), 200);
    EXPECT_LT(std::uint8_t(pixel[1]), 130);

    ASSERT_TRUE(save(flatPicture(200, 100), items, 1, named, true).ok());
    EXPECT_EQ(markupBytes(named).substr(0, 2), "\xff\xd8") << "JPEG by the flag whatever the extension";
    EXPECT_EQ(markupNames(dir), (std::vector<std::string>{"nimi.png", "pilt.png"}));
}

TEST_F(MarkupSave, FailuresKeepTheOriginalAndLeaveNothingBeside) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& file)> meanwhile;  // after the editor opened
        bool undrawable = false;
        bool folderIsTarget = false;
        std::optional<SaveError> error = SaveError::write;
    };
    const Case cases[] = {
        {"the file was replaced", [](const fs::path& f) {
             markupWrite(f.string() + ".new", "other");
             fs::rename(f.string() + ".new", f);
         }},
        {"the file was deleted", [](const fs::path& f) { fs::remove(f); }},
        {"the rename is refused", [](const fs::path&) {}, false, true},
        {"the picture cannot be drawn", [](const fs::path&) {}, true, false, SaveError::render},
    };
    for (const Case& c : cases) {
        const fs::path folder = dir / c.what;
        fs::create_directories(folder);
        fs::path file = folder / "pilt.png";
        if (c.folderIsTarget) {
            fs::create_directories(file / "inside");
        } else {
            markupWrite(file, "original");
        }
        const auto identity = FileIdentity::of(file);
        c.meanwhile(file);
        const bool existed = fs::exists(file);
        const std::string before = existed && !c.folderIsTarget ? markupBytes(file) : "";
        const StillPicture picture = c.undrawable ? std::make_shared<VideoFrame>() : flatPicture(64, 64);
        const SaveResult saved = save(picture, items, 1, file, false, identity);
        EXPECT_EQ(saved.error, c.error) << c.what;
        EXPECT_FALSE(saved.picture) << c.what;
        EXPECT_EQ(fs::exists(file), existed) << c.what;
        if (existed && !c.folderIsTarget) {
            EXPECT_EQ(markupBytes(file), before) << c.what;
        }
        for (const std::string& name : markupNames(folder)) EXPECT_NE(name.rfind(".markup-", 0), 0u) << c.what;
    }
}

}  // namespace
}  // namespace korvanto
