// The global hot keys of the real `lumbrevix` program under a window manager and a tray host: the record
// key starts and stops a recording that is delivered, the pause key pauses, and both still work with
// Num Lock on. The tray icon's colour is read from the screen.

#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/KorvantoUI/shell/tests/ProgramSession.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

class HotkeyDesktop : public testing::ProgramSession {
protected:
    void TearDown() override {
        ProgramSession::TearDown();
        // Num Lock back off for the tests that follow on this display.
        if (numLockOn_) run({"xdotool", "key", "Num_Lock"});
    }
    std::vector<std::filesystem::path> delivered() const {
        std::vector<std::filesystem::path> files;
        const auto videos = home.path() / "Videos";
        if (!std::filesystem::exists(videos)) return files;
        for (auto it = std::filesystem::recursive_directory_iterator(videos); it != std::filesystem::recursive_directory_iterator(); ++it) {
            if (it->is_directory() && it->path().filename().string().starts_with(".")) {
                it.disable_recursion_pending();
                continue;
            }
            if (it->path().extension() == ".mp4") files.push_back(it->path());
        }
        return files;
    }
    bool numLockOn_ = false;
};

TEST_F(HotkeyDesktop, RecordAndPauseKeysDriveARecordingAlsoWithNumLock) {
    // The control bar off: the panel hides when the recording starts and comes back when it is done. The
    // pointer is not recorded (not the default), which the helper waiting for the first recording is told.
    const auto defaults = home.path() / ".config" / "org.lumbrevix.Lumbrevix" / "defaults.json";
    std::filesystem::create_directories(defaults.parent_path());
    std::ofstream(defaults) << R"({"showControlBar": false, "showCursor": false})";
    start("openbox", {"--sm-disable"});
    ASSERT_TRUE(testing::windowManagerRuns());
    start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24", "--SetDockType",
                     "true", "--expand", "false"});
    ASSERT_TRUE(waitFor([] { return !run({"xdotool", "search", "--name", "^panel$"}).empty(); }));
    QProcess* app = launch();
    ASSERT_TRUE(waitFor([] { return !panel().empty(); }));
    ASSERT_TRUE(waitFor([this] { return trayLook() == "idle"; }, std::chrono::seconds(5))) << trayLook();
    // The recorder helper of the first recording is started ahead and waits while the program is idle.
    const auto helpers = [app] {
        return run({"pgrep", "-P", std::to_string(app->processId()), "-f", "lumbrevix-recorder"});
    };
    std::string waiting;
    ASSERT_TRUE(waitFor([&] { return !(waiting = helpers()).empty(); }, std::chrono::seconds(10))) << "no recorder helper waits";
    while (!waiting.empty() && waiting.back() == '\n') waiting.pop_back();
    // The key is pressed as soon as that helper's process shows, most likely while it still loads its
    // libraries: the start waits for its greeting and records with it, never with a second helper.
    run({"xdotool", "key", "ctrl+super+a"});
    ASSERT_TRUE(waitFor([this] { return trayLook() == "recording"; }, std::chrono::seconds(20))) << "no recording: " << trayLook();
    // That helper records, and the next one waits beside it.
    EXPECT_TRUE(waitFor([&] { return helpers().find('\n') != helpers().rfind('\n'); }, std::chrono::seconds(10))) << helpers();
    // It records the screen stream it opened while it waited, for the settings it was told.
    bool recordedByIt = false, adopted = false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path()))
        if (entry.path().filename() == "manifest.json") {
            const std::string manifest = korvanto::testing::readText(entry.path());
            recordedByIt |= manifest.find("recorder helper pid " + waiting + ",") != std::string::npos;
            adopted |= manifest.find("screen stream opened ahead: adopted") != std::string::npos;
        }
    EXPECT_TRUE(recordedByIt) << "the recording was not made by the helper that waited (" << waiting << ")";
    EXPECT_TRUE(adopted) << "the waiting helper's screen stream was not used";
    QThread::msleep(1500);
    run({"xdotool", "key", "ctrl+super+b"});
    ASSERT_TRUE(waitFor([this] { return trayLook() == "paused"; }, std::chrono::seconds(5))) << trayLook();

    run({"xdotool", "key", "Num_Lock"});
    numLockOn_ = true;
    run({"xdotool", "key", "ctrl+super+b"});
    ASSERT_TRUE(waitFor([this] { return trayLook() == "recording"; }, std::chrono::seconds(5))) << "resume with Num Lock: " << trayLook();
    QThread::msleep(1000);
    run({"xdotool", "key", "ctrl+super+a"});
    ASSERT_TRUE(waitFor([this] { return delivered().size() == 1; }, std::chrono::seconds(30))) << "nothing delivered";
    ASSERT_TRUE(waitFor([this] { return trayLook() == "idle"; }, std::chrono::seconds(10))) << trayLook();
    EXPECT_TRUE(waitFor([] { return !panel().empty(); }, std::chrono::seconds(5))) << "the panel did not come back when done";

    const auto probe = korvanto::testing::runCommand({"ffprobe", "-v", "error", "-show_entries", "format=duration",
                                                      "-of", "default=nw=1:nk=1", delivered().front().string()});
    ASSERT_EQ(probe.exitCode, 0) << probe.errors;
    const double seconds = std::stod(probe.output);
    EXPECT_GT(seconds, 1.5);
    EXPECT_LT(seconds, 30.0);

    app->terminate();
    EXPECT_TRUE(app->waitForFinished(15000));
}

}  // namespace
}  // namespace korvanto
