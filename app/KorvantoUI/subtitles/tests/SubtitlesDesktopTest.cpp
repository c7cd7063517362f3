// Subtitles as a user reaches them in the running program: the recordings window (Ctrl+Shift+L), a row's
// "…" → "Tee subtiitrid…", Return in the sheet, the .srt beside the video; then "…" → "Põimi subtiitrid
// videosse" and the subtitled copy under ffprobe.
#include <QRect>
#include <filesystem>

#include "app/KorvantoUI/shell/tests/ProgramSession.h"
#include "testsupport/SpeechFixture.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;

class SubtitlesDesktop : public testing::ProgramSession {};

TEST_F(SubtitlesDesktop, TheRowMenuMakesSubtitlesAndEmbedsThemIntoACopy) {
    const fs::path save = home.path() / "Videos" / "Lumbrevix";
    fs::create_directories(save);
    const std::string said = "please call me tomorrow morning at nine";
    const auto fixture = testing::speakSentences(home.path(), {said}, 1.0);
    ASSERT_TRUE(testing::speechMovie(fixture.wav, save / "Talk.mp4"));
    // The program's temporary folder, where a transcription's "lumbrevix-stt-….caf" shows that it runs.
    const fs::path tmp = home.path() / "tmp";
    fs::create_directories(tmp);
    env.insert("TMPDIR", QString::fromStdString(tmp.string()));
    launch();
    ASSERT_TRUE(waitFor([] { return !panel().empty(); }));
    const std::optional<QRect> window = openFirstRowMenu();
    ASSERT_TRUE(window) << "no recordings window or no menu from its row's \u2026";
    key("Down Down Down Down Down Return");  // "Tee subtiitrid…", after Ava, Näita kaustas, Jaga, Nimeta ümber
    const std::string sheet = shownWindow("Subtiitrid — Talk");
    ASSERT_FALSE(sheet.empty()) << "no subtitles sheet";
    // Return starts the job once the language list is in (the start button is disabled before).
    auto working = [&] { return !fs::is_empty(tmp) || fs::exists(save / "Talk.vtt"); };
    bool started = false;
    for (int attempt = 0; attempt < 20 && !started; ++attempt) {
        run({"xdotool", "windowactivate", "--sync", sheet});
        run({"xdotool", "windowfocus", "--sync", sheet});
        key("Return");
        started = waitFor(working, std::chrono::milliseconds(1500));
    }
    ASSERT_TRUE(started) << "Return did not start the job";
    ASSERT_TRUE(waitFor([&] { return fs::exists(save / "Talk.vtt"); }, std::chrono::seconds(60))) << "no subtitles";
    const std::string srt = testing::readText(save / "Talk.srt");
    EXPECT_GE(testing::wordRecall(said, srt), 0.7) << srt;
    key("Escape");
    ASSERT_TRUE(waitFor([&] { return visible("Subtiitrid — Talk").empty(); }));
    QThread::msleep(500);

    // The report's message line now stands above the list: the row's "…" moved down by its height.
    bool opened = false;
    for (int down = 0; down <= 80 && !opened; down += 10) {
        const std::size_t before = programWindows();
        const QPoint more = firstRowMore(*window) + QPoint(0, down);
        run({"xdotool", "mousemove", std::to_string(more.x()), std::to_string(more.y()), "click", "1"});
        opened = waitFor([&] { return programWindows() > before; }, std::chrono::seconds(1));
    }
    ASSERT_TRUE(opened) << "no menu from the row's \u2026";
    // "Põimi subtiitrid videosse" is now offered right after "Tee subtiitrid…".
    key("Down Down Down Down Down Down Return");
    const fs::path copy = save / "Talk (subtiitritega).mp4";
    ASSERT_TRUE(waitFor([&] { return fs::exists(copy); }, std::chrono::seconds(60))) << "no subtitled copy";
    ASSERT_TRUE(waitFor([&] { return fs::exists(save / "Talk (subtiitritega).srt"); }, std::chrono::seconds(10)));
    const auto probe = testing::probeMedia(copy);
    ASSERT_TRUE(probe);
    const auto& streams = (*probe)["streams"];
    ASSERT_EQ(streams.size(), 3u);
    EXPECT_EQ(streams[2]["codec_name"], "mov_text");
    EXPECT_EQ(streams[2]["tags"]["language"], "eng");
}

}  // namespace
}  // namespace korvanto
