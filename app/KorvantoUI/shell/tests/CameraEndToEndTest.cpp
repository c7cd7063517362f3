// The camera in the real program: with the synthetic test camera chosen, `lumbrevix` opens the camera
// bubble at launch (200 × 200, 40 points from the bottom-left corner), records the display with a
// separate camera file, and delivers that file beside the screen file with the same length.

#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "app/KorvantoApp/text/Product.h"
#include "app/KorvantoUI/shell/tests/ProgramSession.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;

class CameraDesktop : public testing::ProgramSession {
protected:
    fs::path videos() const { return home.path() / "Videos" / "Lumbrevix"; }
    void preferences(const std::function<void(AppSettings&)>& change) {
        const auto defaults = home.path() / ".config" / std::string(Product::directBundleID) / "defaults.json";
        fs::create_directories(defaults.parent_path());
        FileDefaultsStore store(defaults);
        AppSettings settings(store);
        change(settings);
    }
    // Every delivered movie below the save folder (a take's files sit in a folder of their own), not the
    // session folders' own files.
    std::vector<fs::path> movies() const {
        std::vector<fs::path> files;
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(videos(), error); !error && it != fs::recursive_directory_iterator();
             it.increment(error)) {
            if (it->is_directory(error) && it->path().filename() == ".sessions") {
                it.disable_recursion_pending();
                continue;
            }
            if (it->path().extension() == ".mp4") files.push_back(it->path());
        }
        return files;
    }
    static double seconds(const fs::path& file, const char* entry = "format=duration") {
        return std::atof(run({"ffprobe", "-v", "error", "-show_entries", entry, "-of", "csv=p=0", file.string()}).c_str());
    }
    static void key(const std::string& keys) {
        std::vector<std::string> argv{"xdotool", "key", "--delay", "60"};
        for (const QString& k : QString::fromStdString(keys).split(' ', Qt::SkipEmptyParts)) argv.push_back(k.toStdString());
        run(argv);
    }
};

TEST_F(CameraDesktop, TheChosenCameraShowsInTheBubbleAndRecordsItsOwnFile) {
    preferences([](AppSettings& settings) {
        settings.mode.set(RecordMode::display);
        settings.cameraUID.set(std::string("korvanto.fake"));
        settings.cameraSeparateFile.set(true);
        settings.cameraFileMic.set(true);
    });
    env.insert("KORVANTO_FAKE_CAMERA", "pattern:1280x720@30");
    QProcess* app = launch();
    ASSERT_TRUE(waitFor([] { return !panel().empty(); }));
    // The bubble, applied at launch.
    std::string bubble;
    ASSERT_TRUE(waitFor([&] {
        const auto found = visible("Kaamera");
        if (!found.empty()) bubble = found.front();
        return !bubble.empty();
    })) << "no camera bubble";
    const QString screen = QString::fromStdString(run({"xdotool", "getdisplaygeometry"})).trimmed();
    const int height = screen.section(' ', 1, 1).toInt();
    EXPECT_EQ(geometry(bubble), QRect(40, height - 40 - 200, 200, 200));

    // A display recording from the panel's context menu, stopped by quitting (its default answer saves).
    const QRect where = geometry(panel());
    ASSERT_TRUE(clickOpensMenu(where.x() + 200, where.y() + 8, 3)) << "no context menu";
    key("Down Down Down Down Down Return");  // "Salvesta paneeli seadetega"
    ASSERT_TRUE(waitFor([&] {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(videos() / ".sessions", error))
            if (entry.path().filename().string().find("(kaamera)") != std::string::npos &&
                fs::exists(entry.path() / "part-0001.mov"))
                return true;
        return false;
    }, 300)) << "no camera file began";
    QThread::sleep(4);
    run({"xdotool", "windowfocus", "--sync", panel()});
    key("ctrl+q");
    ASSERT_TRUE(waitFor([] { return !visible("Salvestus k.*").empty(); })) << "no alert";
    key("Return");
    ASSERT_TRUE(app->waitForFinished(90000)) << "the quit did not end the program";
    EXPECT_EQ(app->exitCode(), 0);

    fs::path screenFile, cameraFile;
    for (const auto& file : movies())
        (file.filename().string().find("kaamera") != std::string::npos ? cameraFile : screenFile) = file;
    ASSERT_FALSE(screenFile.empty());
    ASSERT_FALSE(cameraFile.empty()) << "no camera file delivered";
    EXPECT_EQ(cameraFile.parent_path(), screenFile.parent_path()) << "beside the screen file";
    const auto probe = testing::probeMedia(cameraFile);
    ASSERT_TRUE(probe);
    bool video = false;
    for (const auto& stream : (*probe)["streams"])
        if (stream.value("codec_type", "") == "video") {
            video = true;
            EXPECT_EQ(stream.value("width", 0), 1280);
            EXPECT_EQ(stream.value("height", 0), 720);
        }
    EXPECT_TRUE(video);
    const double screenSeconds = seconds(screenFile), cameraSeconds = seconds(cameraFile);
    std::printf("screen %.2f s, camera %.2f s\n", screenSeconds, cameraSeconds);
    EXPECT_GT(cameraSeconds, 3.0);
    EXPECT_NEAR(cameraSeconds, screenSeconds, 0.3);
}

}  // namespace
}  // namespace korvanto
