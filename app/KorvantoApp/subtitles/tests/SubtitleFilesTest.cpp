#include <gtest/gtest.h>

#include "app/KorvantoApp/subtitles/SubtitleCenter.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;

TEST(SubtitleFiles, SidecarsAndWhichVideosCanTakeTheirSubtitles) {
    testing::TempDir temp;
    const fs::path dir = temp.path();
    for (const char* name : {"Talk.mp4", "Talk.srt", "Talk.txt", "Talk (suumiga).mp4", "Notes.mp4", "Notes.txt",
                             "Talk (subtiitritega).mp4", "Talk (subtiitritega).srt", "Voice.m4a", "Voice.srt",
                             "Clip.MOV", "Clip.srt", "Deck (zoomed) (suumiga).mov", "Deck.srt", "Deck (udustatud).mp4",
                             "Show (subtiitritega).srt", "Show.mp4", "Show.srt", "Show.vtt", "Folder.mp4", "TALK.MP4", "TALK.srt"})
        testing::writeText(dir / name, "x");
    EXPECT_EQ(Subtitles::existingSidecars(dir / "Talk.mp4"),
              (std::vector<fs::path>{dir / "Talk.srt", dir / "Talk.txt"}));
    EXPECT_TRUE(Subtitles::existingSidecars(dir / "Gone.mp4").empty());

    struct Case {
        const char* name;
        bool embeddable;
    };
    for (const auto& c : std::vector<Case>{{"Talk.mp4", true},
                                           {"Talk (suumiga).mp4", true},  // its original's .srt
                                           {"Notes.mp4", false},          // a transcript is no subtitle
                                           {"Talk (subtiitritega).mp4", false},
                                           {"Voice.m4a", false},
                                           {"Clip.MOV", true},
                                           {"TALK.MP4", true},
                                           {"Deck (zoomed) (suumiga).mov", true},  // endings cut in turn
                                           {"Deck (udustatud).mp4", false},        // only zoom endings are cut
                                           {"Talk.mkv", false}}) {
        EXPECT_EQ(SubtitleEmbed::canEmbed(dir / c.name), c.embeddable) << c.name;
    }
    fs::create_directory(dir / "Folder.txt");  // any item counts as existing
    EXPECT_EQ(Subtitles::existingSidecars(dir / "Folder.mp4"), (std::vector<fs::path>{dir / "Folder.txt"}));
    EXPECT_EQ(SubtitleEmbed::subtitleSource(dir / "Deck (zoomed) (suumiga).mov"), dir / "Deck.srt");

    // Copies never take a name whose file or .srt is there (an Estonian interface).
    EXPECT_EQ(SubtitleEmbed::destination(dir / "Talk.mp4"), dir / "Talk (subtiitritega) 2.mp4");
    EXPECT_EQ(SubtitleEmbed::destination(dir / "Show.mp4"), dir / "Show (subtiitritega) 2.mp4");
    EXPECT_EQ(SubtitleEmbed::destination(dir / "Clip.MOV"), dir / "Clip (subtiitritega).MOV");
    // A numbered copy with its own .srt qualifies again: its name ends with no listed ending.
    EXPECT_FALSE(SubtitleEmbed::canEmbed(dir / "Talk (subtiitritega) 2.mp4"));
    testing::writeText(dir / "Talk (subtiitritega) 2.srt", "x");
    EXPECT_TRUE(SubtitleEmbed::canEmbed(dir / "Talk (subtiitritega) 2.mp4"));
}

}  // namespace
}  // namespace korvanto
