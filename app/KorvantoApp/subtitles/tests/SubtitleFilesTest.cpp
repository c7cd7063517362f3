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
                             "Clip.MOV", "Clip.srt"})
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
                                           {"Clip.MOV", true}}) {
        EXPECT_EQ(SubtitleEmbed::canEmbed(dir / c.name), c.embeddable) << c.name;
    }
}

}  // namespace
}  // namespace korvanto
