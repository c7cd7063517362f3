// "Põimi subtiitrid videosse" in the running program, of a video whose .srt beside it was written by a
// person or another program: two speakers at once, a text with an empty line in it and a cue after the
// video's end. The row's "…" is found through the accessibility bus and clicked with the mouse, the menu
// entry chosen with the keyboard; the copy's subtitle track is read back by FFmpeg, the report through
// the accessibility bus.
#include <QProcess>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/KorvantoApp/text/Localizer.h"
#include "app/KorvantoUI/shell/tests/AccessibleProgramSession.h"
#include "app/KorvantoUI/shell/tests/AccessibleTree.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;

class SubtitleEmbedDesktop : public testing::AccessibleProgramSession {};

TEST_F(SubtitleEmbedDesktop, EveryCueReachesTheCopyOrTheReportNamesItByItsNumber) {
    ASSERT_TRUE(Localizer::shared().loadBundledCatalog());
    const fs::path save = home.path() / "Videos" / "Lumbrevix";
    fs::create_directories(save);
    ASSERT_EQ(testing::runCommand({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=4",
                                   "-c:v", "libx264", "-preset", "ultrafast", (save / "Talk.mp4").string()})
                  .exitCode,
              0);
    testing::writeText(save / "Talk.srt",
                       "1\n00:00:01,000 --> 00:00:02,500\nseitse\n\n"
                       "2\n00:00:01,000 --> 00:00:02,000\nkaheksa\n\n"
                       "3\n00:00:03,000 --> 00:00:03,800\npikk rida\n\nteine rida\n\n"
                       "4\n00:00:05,000 --> 00:00:06,000\npärast lõppu\n");
    struct Case {
        const char* language;
        std::string report;
    };
    const Case cases[] = {
        {"et", "Subtiitritega video „Talk (subtiitritega).mp4“ on tehtud, aga osa subtiitreid jäi sellest välja või on "
               "lühem kui .srt-failis: lõik 4 (rida 16): algab pärast video lõppu (00:00:04,000). Paranda need lõigud "
               "ja põimi uuesti."},
        {"en", "The subtitled video “Talk (subtitled).mp4” is made, but some subtitles are missing from it or shorter "
               "than in the .srt file: block 4 (line 16): starts after the video ends (00:00:04,000). Mend those blocks "
               "and embed again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        Localizer::shared().setLanguage(c.language);
        env.insert("LANGUAGE", c.language);
        QProcess* app = launch();
        ASSERT_TRUE(waitFor([] { return !panel().empty(); }));
        run({"xdotool", "windowfocus", "--sync", panel()});
        key("ctrl+shift+l");
        ASSERT_FALSE(shownWindow(L("Salvestused")).empty()) << "no recordings window";
        const auto more = shownCentreOf(app, Lf("Toimingud: %@", "Talk"), ATSPI_ROLE_PUSH_BUTTON);
        ASSERT_TRUE(more) << "no \u2026 on the row";
        ASSERT_TRUE(clickOpensMenu(more->x(), more->y(), 1)) << "no menu from the row's \u2026";
        key("Down Down Down Down Down Down Return");  // "Põimi subtiitrid videosse", after "Tee subtiitrid…"

        const fs::path copy = save / ("Talk " + L("(subtiitritega)") + ".mp4");
        const auto pid = static_cast<pid_t>(app->processId());
        std::vector<std::string> texts;
        EXPECT_TRUE(waitFor([&] {
            texts = testing::shownTexts(pid);
            return std::find(texts.begin(), texts.end(), c.report) != texts.end();
        }, std::chrono::seconds(60))) << "no report naming the cue left out";
        ASSERT_TRUE(fs::exists(copy));

        // Both speakers while they overlap, the text's second line after its empty line, each for its time.
        std::string track =
            testing::runCommand({"ffmpeg", "-v", "error", "-i", copy.string(), "-map", "0:s", "-f", "srt", "-"}).output;
        std::erase(track, '\r');  // FFmpeg's SubRip writer ends a text's inner lines with CR LF
        const std::string font = "<font face=\"Helvetica\" size=\"12\">";
        for (const std::string& shown : {"00:00:01,000 --> 00:00:02,000\n" + font + "seitse\nkaheksa</font>",
                                         "00:00:02,000 --> 00:00:02,500\n" + font + "seitse</font>",
                                         "00:00:03,000 --> 00:00:03,800\n" + font + "pikk rida\nteine rida</font>"})
            EXPECT_NE(track.find(shown), std::string::npos) << shown << "\nin\n" << track;
        EXPECT_EQ(track.find("pärast lõppu"), std::string::npos) << track;

        stopPrograms();
        fs::remove(copy);
        fs::remove(fs::path(copy).replace_extension(".srt"));
    }
    Localizer::shared().setLanguage("et");
}

}  // namespace
}  // namespace korvanto
