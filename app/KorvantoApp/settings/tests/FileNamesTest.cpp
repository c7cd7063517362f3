#include <gtest/gtest.h>

#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoApp/text/Localizer.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

using testing::TempDir;

constexpr const char* kStamp = "2026-12-16 04.01.07";

class FileNamesTest : public ::testing::Test {
protected:
    void SetUp() override {
        Localizer::shared().load({{"Kuvatõmmis", "Screenshot", "Captura de pantalla", std::nullopt, ""},
                                  {"Pildisari", "Picture series", "Serie de imágenes", std::nullopt, ""}});
        Localizer::shared().setLanguage("et");
    }
    void TearDown() override {
        Localizer::shared().setLanguage("et");
        Localizer::shared().load({});
    }

    MemoryDefaultsStore store;
    AppSettings settings{store};
};

TEST_F(FileNamesTest, RecordingNamesFromTitleOrPrefix) {
    const std::string stamp = kStamp;
    const std::string longTitle(300, 'x');
    const std::string longUnicode = std::string(150, 'a') + std::string(100, 'x') + "õõõõõõõõõõ";
    struct Case {
        std::string title;
        std::string prefix;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"   ", "", stamp},
        {"\t\n ", "  ", stamp},
        {"  Demo: a/b  ", "", "Demo- a-b " + stamp},
        {"/", "", "- " + stamp},
        {"", "Team", "Team " + stamp},
        {" \u00a0Title\u3000", "Team", "Title " + stamp},  // Unicode blanks trimmed
        {".hidden", "", "hidden " + stamp},                 // a leading dot would hide the file
        {"..", "", stamp},
        {". . x", "", ". x " + stamp},
        {"two\nlines", "", "two lines " + stamp},           // control characters become one space
        {"a\r\n\tb\x7f", "", "a b " + stamp},
        {"a\u0085b\u2028c", "Team\x01", "a b c " + stamp},
        {"a\x1b[0mb", "", "a [0mb " + stamp},
        {"", std::string("x\0y", 3), "x y " + stamp},
    };
    for (const auto& c : cases) {
        settings.recordingTitle.set(c.title);
        settings.filePrefix.set(c.prefix);
        EXPECT_EQ(settings.recordingFileName(stamp), c.expected) << c.title;
    }

    // A 300-character title is shortened so that a numbered name with an extension fits in 255 bytes.
    for (const std::string& title : {longTitle, longUnicode}) {
        settings.recordingTitle.set(title);
        const std::string name = settings.recordingFileName(stamp);
        EXPECT_LE(name.size() + std::string(" 99999.mov").size(), 255u);
        EXPECT_EQ(name.substr(name.size() - stamp.size()), stamp);
        EXPECT_EQ(title.rfind(name.substr(0, name.size() - stamp.size() - 1), 0), 0u);
        TempDir dir;
        EXPECT_NO_THROW(testing::writeText(AppSettings::freeURL(dir.path(), name, "mov"), "x"));
    }
}

TEST_F(FileNamesTest, PictureAndSeriesNamesCarryTheLocalizedWord) {
    const std::string stamp = kStamp;
    EXPECT_EQ(settings.pictureFileName(stamp), "Kuvatõmmis " + stamp);
    settings.filePrefix.set("Team");
    EXPECT_EQ(settings.recordingFileName(stamp), "Team " + stamp);
    EXPECT_EQ(settings.pictureFileName(stamp), "Team Kuvatõmmis " + stamp);
    EXPECT_EQ(settings.seriesFolderName(stamp), "Team Pildisari " + stamp);
    Localizer::shared().setLanguage("en");
    EXPECT_EQ(settings.pictureFileName(stamp), "Team Screenshot " + stamp);
    settings.filePrefix.set("");
    EXPECT_EQ(settings.seriesFolderName(stamp), "Picture series " + stamp);
    settings.pictureTitle.set("Board: v2");
    EXPECT_EQ(settings.pictureFileName(stamp), "Board- v2 " + stamp);
    EXPECT_EQ(settings.recordingFileName(stamp), stamp);  // the picture title is not the recording's
}

TEST_F(FileNamesTest, FreeNamesCountFromTwo) {
    TempDir dir;
    EXPECT_EQ(AppSettings::freeURL(dir.path(), "Talk", "mp4"), dir / "Talk.mp4");
    testing::writeText(dir / "Talk.mp4", "");
    testing::writeText(dir / "Talk 2.mp4", "");
    EXPECT_EQ(AppSettings::freeURL(dir.path(), "Talk", "mp4"), dir / "Talk 3.mp4");
    std::filesystem::create_directory(dir / "Folder.png");
    EXPECT_EQ(AppSettings::freeURL(dir.path(), "Folder", "png"), dir / "Folder 2.png");
    std::filesystem::create_symlink(dir / "nowhere", dir / "Link.mov");
    EXPECT_EQ(AppSettings::freeURL(dir.path(), "Link", "mov"), dir / "Link 2.mov");
}

}  // namespace
}  // namespace korvanto
