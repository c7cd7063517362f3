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

#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

class HotkeyDesktop : public ::testing::Test {
protected:
    testing::TempDir home;
    std::vector<std::unique_ptr<QProcess>> helpers;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
        const QString root = QString::fromStdString(home.path().string());
        env.insert("HOME", root);
        env.insert("XDG_CONFIG_HOME", root + "/.config");
        env.insert("XDG_DATA_HOME", root + "/.local/share");
        env.insert("XDG_STATE_HOME", root + "/.local/state");
        env.insert("XDG_VIDEOS_DIR", root + "/Videos");
        env.insert("XDG_RUNTIME_DIR", root + "/run");
        ::mkdir((home.path() / "run").c_str(), 0700);
        env.insert("LANG", "et_EE.UTF-8");
        env.remove("QT_QPA_PLATFORM");
    }
    void TearDown() override {
        for (auto it = helpers.rbegin(); it != helpers.rend(); ++it) {
            (*it)->terminate();
            if (!(*it)->waitForFinished(5000)) (*it)->kill();
            (*it)->waitForFinished(3000);
        }
        // Num Lock back off for the tests that follow on this display.
        if (numLockOn_) run({"xdotool", "key", "Num_Lock"});
    }
    QProcess* start(const QString& program, const QStringList& args) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(program, args);
        EXPECT_TRUE(process->waitForStarted(5000)) << program.toStdString();
        helpers.push_back(std::move(process));
        return helpers.back().get();
    }
    static std::string run(const std::vector<std::string>& argv) { return korvanto::testing::runCommand(argv).output; }
    template <class F>
    static bool waitFor(F done, int tenths = 150) {
        for (int i = 0; i < tenths; ++i) {
            if (done()) return true;
            QThread::msleep(100);
        }
        return done();
    }
    static bool panelShown() {
        const QString out = QString::fromStdString(run({"xdotool", "search", "--onlyvisible", "--name", "^Lumbrevix$"}));
        for (const QString& id : out.split('\n', Qt::SkipEmptyParts)) {
            const std::string geometry = run({"xdotool", "getwindowgeometry", id.trimmed().toStdString()});
            if (geometry.find("Geometry: 460x") != std::string::npos) return true;
        }
        return false;
    }
    // The tray icon's look, from the screen's top-right corner: "recording" (red ring), "paused" (amber
    // ring), "idle" (green ring) or "" when none of them shows.
    std::string trayLook() {
        const auto shot = home.path() / "tray.png";
        run({"ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size", "96x26", "-i",
             std::string(std::getenv("DISPLAY")) + "+1824,0", "-frames:v", "1", shot.string()});
        QImage image(QString::fromStdString(shot.string()));
        int red = 0, green = 0, amber = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c(image.pixel(x, y));
                if (c.red() > 200 && c.green() < 80 && c.blue() < 80) ++red;
                if (c.green() > 200 && c.red() < 110 && c.blue() < 80) ++green;
                if (c.red() > 200 && c.green() > 140 && c.green() < 210 && c.blue() < 60) ++amber;
            }
        if (green > 8) return "idle";
        if (amber > 8) return "paused";
        if (red > 20) return "recording";
        return "";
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
    // The control bar off: the panel hides when the recording starts and comes back when it is done.
    const auto defaults = home.path() / ".config" / "org.lumbrevix.Lumbrevix" / "defaults.json";
    std::filesystem::create_directories(defaults.parent_path());
    std::ofstream(defaults) << R"({"showControlBar": false})";
    start("openbox", {"--sm-disable"});
    QThread::msleep(500);
    start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24", "--SetDockType",
                     "true", "--expand", "false"});
    ASSERT_TRUE(waitFor([] { return !run({"xdotool", "search", "--name", "^panel$"}).empty(); }));
    QProcess* app = start(QString(LUMBREVIX_TEST_BIN_DIR) + "/lumbrevix", {});
    ASSERT_TRUE(waitFor([] { return panelShown(); }));
    ASSERT_TRUE(waitFor([this] { return trayLook() == "idle"; }, 50)) << trayLook();

    run({"xdotool", "key", "ctrl+super+a"});
    ASSERT_TRUE(waitFor([this] { return trayLook() == "recording"; }, 200)) << "no recording: " << trayLook();
    QThread::msleep(1500);
    run({"xdotool", "key", "ctrl+super+b"});
    ASSERT_TRUE(waitFor([this] { return trayLook() == "paused"; }, 50)) << trayLook();

    run({"xdotool", "key", "Num_Lock"});
    numLockOn_ = true;
    run({"xdotool", "key", "ctrl+super+b"});
    ASSERT_TRUE(waitFor([this] { return trayLook() == "recording"; }, 50)) << "resume with Num Lock: " << trayLook();
    QThread::msleep(1000);
    run({"xdotool", "key", "ctrl+super+a"});
    ASSERT_TRUE(waitFor([this] { return delivered().size() == 1; }, 300)) << "nothing delivered";
    ASSERT_TRUE(waitFor([this] { return trayLook() == "idle"; }, 100)) << trayLook();
    EXPECT_TRUE(waitFor([] { return panelShown(); }, 50)) << "the panel did not come back when done";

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
