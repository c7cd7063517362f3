// The camera in the real program: with the synthetic test camera chosen, `lumbrevix` opens the camera
// bubble at launch (200 × 200, 40 points from the bottom-left corner) and records the display with the
// bubble in it, or, with a separate camera file, without it and the camera's file beside it.

#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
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
};

// Without a camera file the bubble is recorded with the screen; with one it is left out of the screen
// file (which shows what lies under it) and its camera goes into a file of its own beside it.
TEST_F(CameraDesktop, TheBubbleIsRecordedUnlessTheCameraHasItsOwnFile) {
    env.insert("KORVANTO_FAKE_CAMERA", "pattern:1280x720@30");
    for (const bool separate : {false, true}) {
        SCOPED_TRACE(separate ? "with a camera file" : "without a camera file");
        preferences([separate](AppSettings& settings) {
            settings.mode.set(RecordMode::display);
            settings.cameraUID.set(std::string("korvanto.fake"));
            settings.cameraSeparateFile.set(separate);
            settings.cameraFileMic.set(true);
        });
        const auto before = movies();
        QProcess* app = launch();
        ASSERT_TRUE(waitFor([] { return !panel().empty(); }));
        // The bubble, applied at launch: 200 × 200, 40 points from the bottom-left corner.
        std::string bubble;
        ASSERT_TRUE(waitFor([&] {
            const auto found = visible("Kaamera");
            if (!found.empty()) bubble = found.front();
            return !bubble.empty();
        })) << "no camera bubble";
        const QString screen = QString::fromStdString(run({"xdotool", "getdisplaygeometry"})).trimmed();
        const int width = screen.section(' ', 0, 0).toInt(), height = screen.section(' ', 1, 1).toInt();
        EXPECT_EQ(geometry(bubble), QRect(40, height - 40 - 200, 200, 200));

        // A display recording from the panel's context menu, stopped by quitting (its default answer saves).
        const QRect where = geometry(panel());
        ASSERT_TRUE(clickOpensMenu(where.x() + 200, where.y() + 8, 3)) << "no context menu";
        key("Down Down Down Down Down Return");  // "Salvesta paneeli seadetega"
        ASSERT_TRUE(waitFor([&] {
            std::error_code error;
            for (const auto& entry : fs::recursive_directory_iterator(videos() / ".sessions", error))
                if (entry.path().filename() == "part-0001.mov") return true;
            return false;
        }, std::chrono::seconds(30))) << "no recording began";
        QThread::sleep(3);
        run({"xdotool", "windowfocus", "--sync", panel()});
        key("ctrl+q");
        ASSERT_TRUE(waitFor([] { return !visible("Salvestus k.*").empty(); })) << "no alert";
        key("Return");
        ASSERT_TRUE(app->waitForFinished(90000)) << "the quit did not end the program";
        EXPECT_EQ(app->exitCode(), 0);

        fs::path screenFile, cameraFile;
        for (const auto& file : movies())
            if (std::find(before.begin(), before.end(), file) == before.end())
                (file.filename().string().find("kaamera") != std::string::npos ? cameraFile : screenFile) = file;
        ASSERT_FALSE(screenFile.empty());
        // The screen file at the bubble's middle, two seconds in: the synthetic camera's blue, or the black
        // of the empty test display under a bubble left out.
        const auto probe = testing::probeMedia(screenFile);
        ASSERT_TRUE(probe);
        int fileWidth = 0, fileHeight = 0;
        for (const auto& stream : (*probe)["streams"])
            if (stream.value("codec_type", "") == "video") {
                fileWidth = stream.value("width", 0);
                fileHeight = stream.value("height", 0);
            }
        ASSERT_GT(fileWidth * fileHeight, 0);
        // Even: the crop keeps whole chroma samples.
        const int x = (140 * fileWidth / width) & ~1, y = ((height - 100) * fileHeight / height) & ~1;
        const auto grabbed = testing::runCommand({"ffmpeg", "-v", "error", "-ss", "2", "-i", screenFile.string(), "-frames:v", "1", "-vf",
                                     "crop=2:2:" + std::to_string(x) + ":" + std::to_string(y), "-f", "rawvideo",
                                     "-pix_fmt", "rgb24", "-"});
        const std::string& rgb = grabbed.output;
        ASSERT_EQ(rgb.size(), 12u) << grabbed.errors << " " << screenFile << " " << x << "," << y;
        const int blue = static_cast<unsigned char>(rgb[2]);
        if (separate)
            EXPECT_LT(blue, 60) << "the bubble is in the screen file";
        else
            EXPECT_GT(blue, 100) << "the bubble is not in the screen file";

        if (!separate) {
            EXPECT_TRUE(cameraFile.empty()) << "a camera file without the preference";
            continue;
        }
        ASSERT_FALSE(cameraFile.empty()) << "no camera file delivered";
        EXPECT_EQ(cameraFile.parent_path(), screenFile.parent_path()) << "beside the screen file";
        const auto camera = testing::probeMedia(cameraFile);
        ASSERT_TRUE(camera);
        bool video = false;
        for (const auto& stream : (*camera)["streams"])
            if (stream.value("codec_type", "") == "video") {
                video = true;
                EXPECT_EQ(stream.value("width", 0), 1280);
                EXPECT_EQ(stream.value("height", 0), 720);
            }
        EXPECT_TRUE(video);
        const double screenSeconds = seconds(screenFile), cameraSeconds = seconds(cameraFile);
        std::printf("screen %.2f s, camera %.2f s\n", screenSeconds, cameraSeconds);
        EXPECT_GT(cameraSeconds, 2.0);
        EXPECT_NEAR(cameraSeconds, screenSeconds, 0.3);
    }
}

}  // namespace
}  // namespace korvanto
