// Window recording as a user makes one in the running `lumbrevix` under openbox: the panel's "Aken" tile,
// the window row's menu with the open windows, Return to record and the hot key to stop; then a start
// whose chosen window was closed meanwhile, which the panel refuses with its reason and no recording.
// Under i3 as Debian sets it up (its bar holding the tray), a still window tiled over the screen, chosen
// so at the program's first launch and recorded by the hot key, is in its file from its first second.
// The panel and its menu are read and clicked through the accessibility bus, as a screen reader would;
// ffprobe and the decoded pictures judge the file.

#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "app/KorvantoApp/text/Localizer.h"
#include "app/KorvantoApp/text/Product.h"
#include "app/KorvantoUI/kit/tests/UiTest.h"
#include "app/KorvantoUI/shell/tests/AccessibleProgramSession.h"
#include "app/KorvantoUI/shell/tests/AccessibleTree.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;

class WindowModeDesktop : public testing::AccessibleProgramSession {
protected:
    // Every element the program shows now, as "role: name" lines (for a failure's message).
    static std::string shownTree(pid_t pid) {
        std::string out;
        testing::walkShown(pid, [&](AtspiAccessible* node, const std::string& name) {
            GError* error = nullptr;
            gchar* role = atspi_accessible_get_role_name(node, &error);
            g_clear_error(&error);
            out += std::string(role ? role : "?") + ": " + name + "\n";
            g_free(role);
            return true;
        });
        return out;
    }
    static bool showsText(pid_t pid, const std::string& part) {
        const auto texts = testing::shownTexts(pid);
        return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; });
    }
    static void clickAt(QPoint at) {
        run({"xdotool", "mousemove", "--sync", std::to_string(at.x()), std::to_string(at.y())});
        run({"xdotool", "click", "1"});
    }
    // Chooses the only window there is in the panel: the "Aken" tile, then the window row's menu (its
    // button is named as the row), whose first entry it is (the program's own windows are left out).
    // False, with the reason added as a failure, when a step did not come.
    bool chooseTheOnlyWindow(QProcess* app) {
        const auto pid = static_cast<pid_t>(app->processId());
        const auto tile = shownCentreOf(app, "Aken", ATSPI_ROLE_PUSH_BUTTON);
        if (!tile) {
            ADD_FAILURE() << "no window tile: " << shownTree(pid);
            return false;
        }
        clickAt(*tile);
        std::vector<QPoint> named;
        if (!waitFor([&] {
                named = testing::shownCentres(pid, "Aken", ATSPI_ROLE_PUSH_BUTTON);
                return named.size() >= 2 && showsText(pid, "1 akent");
            }, std::chrono::seconds(30))) {
            ADD_FAILURE() << "the window row did not come: " << shownTree(pid);
            return false;
        }
        const QPoint rowButton = named.back();
        if (!clickOpensMenu(rowButton.x(), rowButton.y(), 1)) {
            ADD_FAILURE() << "no window menu";
            return false;
        }
        run({"xdotool", "key", "--delay", "80", "Down", "Return"});
        // The row tells the chosen window's size and that it is recorded also behind other windows.
        if (!waitFor([&] { return showsText(pid, "ka siis, kui aken on teiste taga"); }, std::chrono::seconds(10))) {
            ADD_FAILURE() << "no window chosen: " << shownTree(pid);
            return false;
        }
        return true;
    }
    std::vector<fs::path> delivered() const {
        std::vector<fs::path> files;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(home.path() / "Videos" / "Lumbrevix", error))
            if (entry.path().extension() == ".mp4") files.push_back(entry.path());
        return files;
    }
};

TEST_F(WindowModeDesktop, TheWindowTileAndMenuRecordTheChosenWindowAndAClosedOneIsRefused) {
    Localizer::shared().loadBundledCatalog();
    Localizer::shared().setLanguage("et");
    {
        const auto defaults = home.path() / ".config" / std::string(Product::directBundleID) / "defaults.json";
        fs::create_directories(defaults.parent_path());
        FileDefaultsStore store(defaults);
        AppSettings settings(store);
        settings.countdown.set(0);
        settings.showControlBar.set(false);
    }
    start("openbox", {"--sm-disable"});
    ASSERT_TRUE(testing::windowManagerRuns());
    QProcess* xterm = start("xterm", {"-title", "Notes", "-geometry", "60x20+100+150", "-bg", "#2060c0", "-fg", "#2060c0"});
    const std::string notes = shownWindow("Notes");
    ASSERT_FALSE(notes.empty()) << "no xterm";
    QProcess* app = launch();
    ASSERT_TRUE(waitFor([] { return !panel().empty(); }));
    const auto pid = static_cast<pid_t>(app->processId());

    ASSERT_TRUE(chooseTheOnlyWindow(app));

    // Return on the panel records the window; the hot key stops.
    run({"xdotool", "windowactivate", "--sync", panel()});
    run({"xdotool", "key", "Return"});
    ASSERT_TRUE(waitFor([&] { return sessionFolders() >= 1; }, std::chrono::seconds(30))) << "no recording: " << shownTree(pid);
    QThread::sleep(3);
    run({"xdotool", "key", "ctrl+super+a"});
    ASSERT_TRUE(waitFor([&] { return delivered().size() == 1; }, std::chrono::seconds(60))) << "nothing delivered";
    const QRect window = geometry(notes);
    const auto probe = testing::probeMedia(delivered().front());
    ASSERT_TRUE(probe);
    const int width = (*probe)["streams"][0]["width"].get<int>(), height = (*probe)["streams"][0]["height"].get<int>();
    EXPECT_NEAR(width, window.width(), 2);
    EXPECT_NEAR(height, window.height(), 2);
    // The picture is the xterm's: its background fills the middle of every picture.
    const std::string middle = run({"ffmpeg", "-v", "error", "-i", delivered().front().string(), "-vf",
                                    "crop=8:8:" + std::to_string(width / 2) + ":" + std::to_string(height / 2) + ",scale=1:1",
                                    "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    // A still window gives few pictures (a new one only where something changed).
    ASSERT_GE(middle.size(), 3u);
    EXPECT_GT(std::stod((*probe)["format"]["duration"].get<std::string>()), 2.0);
    for (std::size_t i = 0; i + 2 < middle.size(); i += 3) {
        const QColor c(static_cast<unsigned char>(middle[i]), static_cast<unsigned char>(middle[i + 1]),
                       static_cast<unsigned char>(middle[i + 2]));
        ASSERT_TRUE(testing::near(c, QColor(0x20, 0x60, 0xc0), 24)) << "picture " << i / 3 << ": " << c.name().toStdString();
    }

    // The chosen window closes; a start is refused with the reason, and records nothing.
    ASSERT_TRUE(waitFor([] { return !panel().empty(); }, std::chrono::seconds(30)));
    xterm->terminate();
    ASSERT_TRUE(xterm->waitForFinished(10000));
    ASSERT_TRUE(waitFor([] { return visible("Notes").empty(); }));
    const std::size_t sessionsBefore = sessionFolders();
    // "Uus salvestus" leaves the done view; Return then asks for the start.
    const auto again = shownCentreOf(app, "Uus salvestus", ATSPI_ROLE_PUSH_BUTTON);
    ASSERT_TRUE(again) << shownTree(pid);
    clickAt(*again);
    ASSERT_TRUE(waitFor([&] { return testing::shownCentre(pid, "Aken", ATSPI_ROLE_PUSH_BUTTON).has_value(); }, std::chrono::seconds(10)));
    run({"xdotool", "windowactivate", "--sync", panel()});
    run({"xdotool", "key", "Return"});
    EXPECT_TRUE(waitFor([&] { return showsText(pid, "Valitud aken (XTerm \u2014 Notes) on suletud"); }, std::chrono::seconds(30)))
        << shownTree(pid);
    QThread::sleep(2);
    EXPECT_EQ(sessionFolders(), sessionsBefore) << "a recording started without its window";
    EXPECT_EQ(delivered().size(), 1u);

    app->terminate();
    EXPECT_TRUE(app->waitForFinished(15000));
}

// i3 tiles the terminal over the screen, where it stays still: a picture a second at most. The recording,
// started by the hot key with the window chosen in the panel at the program's first launch (no settings
// file), has its first picture in its part within its first second: a recorder killed a second and a half
// after it began leaves the file of the window, from its start.
TEST_F(WindowModeDesktop, UnderI3AStillTiledWindowIsInItsFileFromTheFirstSecond) {
    Localizer::shared().loadBundledCatalog();
    Localizer::shared().setLanguage("et");
    startWindowManager("i3 desktop");
    start("xterm", {"-title", "Notes", "-bg", "#2060c0", "-fg", "#2060c0"});
    const std::string notes = shownWindow("Notes");
    ASSERT_FALSE(notes.empty()) << "no xterm";
    QProcess* app = launch();
    ASSERT_TRUE(waitFor([] { return !panel().empty(); }));
    ASSERT_TRUE(chooseTheOnlyWindow(app));

    run({"xdotool", "key", "ctrl+super+a"});
    const auto recording = recordingHelper();
    ASSERT_TRUE(recording) << "the hot key started no recording: " << shownTree(static_cast<pid_t>(app->processId()));
    QThread::msleep(1500);
    ASSERT_EQ(::kill(recording->pid, SIGKILL), 0);
    ASSERT_TRUE(waitFor([&] { return delivered().size() == 1; }, std::chrono::seconds(60)))
        << "nothing of the first second and a half reached the file: " << shownTree(static_cast<pid_t>(app->processId()));
    const QRect window = geometry(notes);
    const auto probe = testing::probeMedia(delivered().front());
    ASSERT_TRUE(probe);
    const auto& video = (*probe)["streams"][0];
    EXPECT_NEAR(video["width"].get<int>(), window.width(), 2);
    EXPECT_NEAR(video["height"].get<int>(), window.height(), 2);
    EXPECT_NEAR(std::stod(video["start_time"].get<std::string>()), 0.0, 0.05) << "the picture does not start the file";
    // The first picture is the terminal's: its background in the middle.
    const std::string middle = run({"ffmpeg", "-v", "error", "-i", delivered().front().string(), "-frames:v", "1", "-vf",
                                    "crop=8:8:" + std::to_string(window.width() / 2) + ":" + std::to_string(window.height() / 2) +
                                        ",scale=1:1",
                                    "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    ASSERT_EQ(middle.size(), 3u);
    const QColor c(static_cast<unsigned char>(middle[0]), static_cast<unsigned char>(middle[1]), static_cast<unsigned char>(middle[2]));
    EXPECT_TRUE(testing::near(c, QColor(0x20, 0x60, 0xc0), 24)) << c.name().toStdString();

    app->terminate();
    EXPECT_TRUE(app->waitForFinished(15000));
}

}  // namespace
}  // namespace korvanto
