// The settings window of the real `lumbrevix` under a window manager and a tray host: Ctrl+, opens it,
// its taskbar switch (reached with Tab) takes the panel off the taskbar and back, the Hotkeys tab's
// record row refuses Ctrl+Q and takes Ctrl+Alt+R, the preferences file holds it, and with the window
// closed and another program in front that combination starts and stops a recording.
//
// Where to click, and how many Tab presses reach a control, is read from the same views built in this
// process (same fonts, same width, same controls), so the test needs no accessibility bus.

#include <QImage>
#include <QScreen>
#include <QThread>
#include <QVBoxLayout>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "app/KorvantoApp/controller/RecorderModel.h"
#include "app/KorvantoApp/engines/testing/QuietEnvironment.h"
#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "app/KorvantoApp/shell/Shell.h"
#include "app/KorvantoUI/kit/X11.h"
#include "app/KorvantoUI/kit/tests/UiTest.h"
#include "app/KorvantoUI/settings/HotkeyRow.h"
#include "app/KorvantoUI/settings/SettingsView.h"
#include "app/KorvantoUI/shell/SideWindows.h"
#include "app/KorvantoUI/shell/tests/ProgramSession.h"
#include "platform/exec/Executor.h"
#include "platform/exec/qt/QtExecutor.h"
#include "platform/system/Files.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

class SettingsDesktop : public testing::ProgramSession {
protected:
    // The tray icon's look from the screen's top-right corner: "recording", "idle" or "".
    std::string trayLook() {
        const auto shot = home.path() / "tray.png";
        run({"ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size", "96x26", "-i",
             std::string(std::getenv("DISPLAY")) + "+1824,0", "-frames:v", "1", shot.string()});
        QImage image(QString::fromStdString(shot.string()));
        int red = 0, green = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c(image.pixel(x, y));
                if (c.red() > 200 && c.green() < 80 && c.blue() < 80) ++red;
                if (c.green() > 200 && c.red() < 110 && c.blue() < 80) ++green;
            }
        if (green > 8) return "idle";
        if (red > 20) return "recording";
        return "";
    }
    std::size_t deliveredCount() const {
        std::size_t count = 0;
        const auto videos = home.path() / "Videos";
        if (!std::filesystem::exists(videos)) return 0;
        for (auto it = std::filesystem::recursive_directory_iterator(videos); it != std::filesystem::recursive_directory_iterator(); ++it) {
            if (it->is_directory() && it->path().filename().string().starts_with(".")) {
                it.disable_recursion_pending();
                continue;
            }
            if (it->path().extension() == ".mp4") ++count;
        }
        return count;
    }
    // Where `name` lies in a settings view of the window's width built here, showing `tab`.
    static QPoint centreOf(SettingsTab tab, const QString& name, int width) {
        MemoryDefaultsStore store;
        AppSettings settings(store);
        Shell shell;
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* view = new SettingsView(Palette::darkSet(), SettingsDeps{settings, shell, nullptr}, tab, &window);
        layout->addWidget(view);
        window.setFixedSize(width, 540);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) return {};
        QWidget* target = window.findChild<QWidget*>(name);
        if (!target) return {};
        return target->mapTo(&window, target->rect().center());
    }
    // How many Tab presses take the keyboard focus from where an opened General tab puts it to `name`,
    // in a view with a controller as the program has, saving into `saveFolder` (its backups listed);
    // -1 when it is never reached.
    int tabsToReach(const QString& name, std::optional<std::filesystem::path> saveFolder = std::nullopt) {
        MainExecutor::Scope scope(QtExecutor::make());
        MemoryDefaultsStore store;
        AppSettings settings(store);
        const auto folder = saveFolder.value_or(home.path() / "probe");
        settings.saveFolder.set(folder);
        Shell shell;
        auto model = RecorderModel::make(std::make_shared<testing::QuietEnvironment>(),
                                         Storage(folder, home.path() / "probe-sessions"), &settings, false);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new SettingsView(Palette::darkSet(), SettingsDeps{settings, shell, model}, SettingsTab::general,
                                           &window));
        window.resize(560, 540);
        window.show();
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window)) return -1;
        // The backups are listed a moment after the tab shows.
        testing::processUntil([&] {
            auto* shown = window.findChild<QWidget*>(name);
            return shown && shown->isVisible();
        });
        QWidget* target = window.findChild<QWidget*>(name);
        for (int presses = 0; presses < 200; ++presses) {
            if (QApplication::focusWidget() == target) return presses;
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, Qt::Key_Tab);
        }
        return -1;
    }
    // Whether the window's _NET_WM_STATE names the taskbar's skip state.
    static bool skipsTaskbar(const std::string& window) {
        return run({"xprop", "-id", window, "_NET_WM_STATE"}).find("_NET_WM_STATE_SKIP_TASKBAR") != std::string::npos;
    }
    // A rectangle of the screen as shown now.
    QImage shot(QRect area) {
        const auto file = home.path() / "area.png";
        std::filesystem::remove(file);
        area &= QRect(0, 0, 1920, 1080);  // the test display
        run({"ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size",
             std::to_string(area.width()) + "x" + std::to_string(area.height()), "-i",
             std::string(std::getenv("DISPLAY")) + "+" + std::to_string(area.x()) + "," + std::to_string(area.y()),
             "-frames:v", "1", file.string()});
        return QImage(QString::fromStdString(file.string()));
    }
    // Whether a window shows the same picture twice in a row (what it reads in the background is in).
    bool stillPicture(const std::string& window) {
        const QImage first = shot(geometry(window));
        return !first.isNull() && shot(geometry(window)) == first;
    }
    // The mean brightness (0–255) of a rectangle of the screen.
    double brightness(QRect area) {
        const QImage image = shot(area);
        if (image.isNull()) return -1;
        double sum = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) sum += qGray(image.pixel(x, y));
        return sum / (double(image.width()) * image.height());
    }
    // The folders the program's backups went into (".lumbrevix-backup/<date>" in its save folder).
    std::vector<std::filesystem::path> backups() const {
        std::vector<std::filesystem::path> found;
        const auto videos = home.path() / "Videos";
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(videos, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
            if (it->is_directory() && it->path().parent_path().filename() == ".lumbrevix-backup" &&
                !it->path().filename().string().starts_with("."))
                found.push_back(it->path());
        return found;
    }
    static void pressTab(int times) {
        for (int i = 0; i < times; ++i) run({"xdotool", "key", "Tab"});
    }
    // Opens the settings with Ctrl+, in the panel: the new window, in front, once it has its width.
    std::string openSettingsWindow() {
        run({"xdotool", "windowactivate", "--sync", panel()});
        run({"xdotool", "key", "--clearmodifiers", "ctrl+comma"});
        if (!waitFor([] { return !visible("Seaded").empty(); })) return {};
        const std::string window = visible("Seaded").front();
        if (!waitFor([&] { return geometry(window).width() > 560; }, 50)) return {};
        run({"xdotool", "windowactivate", "--sync", window});
        return window;
    }
    static void clickIn(const std::string& window, QPoint at) {
        run({"xdotool", "mousemove", "--window", window, std::to_string(at.x()), std::to_string(at.y()), "click", "1"});
    }
};

TEST_F(SettingsDesktop, RecordShortcutChosenInTheSettingsDrivesARecording) {
    if (!testing::uiApp()) GTEST_SKIP() << "no X display";
    const int tabsToTaskbar = tabsToReach("settings.showDockIcon");
    ASSERT_GT(tabsToTaskbar, 0);

    const auto defaults = home.path() / ".config" / "org.lumbrevix.Lumbrevix" / "defaults.json";
    std::filesystem::create_directories(defaults.parent_path());
    std::ofstream(defaults) << R"({"showControlBar": false})";
    start("openbox", {"--sm-disable"});
    ASSERT_TRUE(testing::windowManagerRuns());
    start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24", "--SetDockType",
                     "true", "--expand", "false"});
    ASSERT_TRUE(waitFor([] { return !run({"xdotool", "search", "--name", "^panel$"}).empty(); }));
    QProcess* app = launch();
    ASSERT_TRUE(waitFor([] { return !panel().empty(); }));
    ASSERT_TRUE(waitFor([this] { return trayLook() == "idle"; }, 50)) << trayLook();

    // Ctrl+, in the panel opens the settings.
    run({"xdotool", "windowactivate", "--sync", panel()});
    run({"xdotool", "key", "--clearmodifiers", "ctrl+comma"});
    ASSERT_TRUE(waitFor([] { return !visible("Seaded").empty(); })) << "no settings window";
    const std::string settingsWindow = visible("Seaded").front();
    // The window widens to its Estonian rows once it shows: where the Hotkeys tab and the record row's
    // button lie in views of that width built here.
    int width = 0;
    ASSERT_TRUE(waitFor([&] { return (width = geometry(settingsWindow).width()) > 560; }, 50)) << width;
    const QPoint hotkeysTab = centreOf(SettingsTab::general, "tab.Kiirklahvid", width);
    QPoint recordButton;
    {
        MemoryDefaultsStore store;
        AppSettings settings(store);
        Shell shell;
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new SettingsView(Palette::darkSet(), SettingsDeps{settings, shell, nullptr},
                                           SettingsTab::hotkeys, &window));
        window.setFixedSize(width, 540);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        auto* row = window.findChild<HotkeyRow*>("hotkey.hotkeyRecord");
        ASSERT_TRUE(row);
        recordButton = row->button()->mapTo(&window, row->button()->rect().center());
    }
    ASSERT_FALSE(hotkeysTab.isNull());
    run({"xdotool", "windowactivate", "--sync", settingsWindow});

    // The taskbar switch, reached by the keyboard: the panel's taskbar entry follows it.
    const std::string shownPanel = panel();
    ASSERT_FALSE(skipsTaskbar(shownPanel));
    for (int i = 0; i < tabsToTaskbar; ++i) run({"xdotool", "key", "Tab"});
    run({"xdotool", "key", "space"});
    EXPECT_TRUE(waitFor([&] { return skipsTaskbar(shownPanel); }, 50)) << "the panel kept its taskbar entry";
    run({"xdotool", "key", "space"});
    EXPECT_TRUE(waitFor([&] { return !skipsTaskbar(shownPanel); }, 50)) << "no taskbar entry again";
    clickIn(settingsWindow, hotkeysTab);
    clickIn(settingsWindow, recordButton);
    // Listening: Ctrl+Q, which quits programs here, is refused (the row listens on, the program stays);
    // the next combination goes to the row, not to a recording.
    run({"xdotool", "key", "ctrl+q"});
    run({"xdotool", "key", "ctrl+alt+r"});
    auto stored = [&]() -> std::string {
        const auto text = readFile(defaults);
        if (!text) return {};
        const Json json = Json::parse(*text, nullptr, false);
        return json.is_object() && json.contains("hotkeyRecord") && json["hotkeyRecord"].is_string()
                   ? json["hotkeyRecord"].get<std::string>()
                   : std::string();
    };
    ASSERT_TRUE(waitFor([&] { return stored() == "⌃⌥R"; }, 100)) << "stored: " << stored();
    EXPECT_EQ(trayLook(), "idle");
    EXPECT_EQ(app->state(), QProcess::Running);

    // The window closed and another program in front: the new combination records.
    run({"xdotool", "key", "ctrl+w"});
    ASSERT_TRUE(waitFor([] { return visible("Seaded").empty(); }));
    start("xterm", {"-title", "other-program"});
    ASSERT_TRUE(waitFor([] { return !visible("other-program").empty(); }));
    run({"xdotool", "windowactivate", "--sync", visible("other-program").front()});
    run({"xdotool", "key", "ctrl+alt+r"});
    ASSERT_TRUE(waitFor([this] { return trayLook() == "recording"; }, 200)) << "no recording: " << trayLook();
    QThread::msleep(1000);
    run({"xdotool", "key", "ctrl+alt+r"});
    ASSERT_TRUE(waitFor([this] { return deliveredCount() == 1; }, 300)) << "nothing delivered";

    app->terminate();
    EXPECT_TRUE(app->waitForFinished(15000));
}

// A backup made with "Tee kohe" brings back a setting changed after it, restored from the list under
// the backup row: the preferences file holds the old value again and the window shows it. Everything is
// reached with the keyboard, which scrolls the settings to the focused control, and the window (grown to
// its General tab) stays inside the screen, so the list's buttons can be reached at all.
TEST_F(SettingsDesktop, ABackupMadeInTheSettingsBringsBackAChangedSetting) {
    if (!testing::uiApp()) GTEST_SKIP() << "no X display";
    const int tabsToBackUp = tabsToReach("backup.now");
    const int tabsToLight = tabsToReach("seg.Hele");
    ASSERT_GT(tabsToBackUp, 0);
    ASSERT_GT(tabsToLight, 0);

    const auto defaults = home.path() / ".config" / "org.lumbrevix.Lumbrevix" / "defaults.json";
    std::filesystem::create_directories(defaults.parent_path());
    std::ofstream(defaults) << R"({"showControlBar": false})";
    start("openbox", {"--sm-disable"});
    ASSERT_TRUE(testing::windowManagerRuns());
    startTrayHost();
    QProcess* app = launch();
    ASSERT_TRUE(waitFor([] { return !panel().empty(); }));
    auto theme = [&]() -> std::string {
        const auto text = readFile(defaults);
        if (!text) return {};
        const Json json = Json::parse(*text, nullptr, false);
        return json.is_object() && json.contains("theme") && json["theme"].is_string() ? json["theme"].get<std::string>()
                                                                                        : std::string();
    };

    // Opened, the window has grown to its General tab and stays inside the screen.
    std::string window = openSettingsWindow();
    ASSERT_FALSE(window.empty()) << "no settings window";
    const QStringList screen = QString::fromStdString(run({"xdotool", "getdisplaygeometry"})).split(' ');
    ASSERT_EQ(screen.size(), 2);
    const QRect shown = geometry(window);
    EXPECT_GT(shown.height(), 540);
    EXPECT_GE(shown.top(), 0);
    EXPECT_LE(shown.bottom(), screen[1].trimmed().toInt() - 1) << shown.top() << "+" << shown.height();
    const double dark = brightness(shown);

    // "Tee kohe": a backup folder appears beside the one the program makes when it starts.
    ASSERT_TRUE(waitFor([&] { return backups().size() == 1; }, 100)) << "no backup at the start";
    const auto atStart = backups().front();
    pressTab(tabsToBackUp);
    run({"xdotool", "key", "space"});
    ASSERT_TRUE(waitFor([&] { return backups().size() == 2; }, 100)) << "no backup made";
    std::filesystem::path backup;
    for (const auto& made : backups())
        if (made != atStart) backup = made;

    // The theme changed to light, in a window opened anew (the focus starts at its beginning again).
    run({"xdotool", "key", "ctrl+w"});
    ASSERT_TRUE(waitFor([] { return visible("Seaded").empty(); }));
    window = openSettingsWindow();
    ASSERT_FALSE(window.empty());
    pressTab(tabsToLight);
    run({"xdotool", "key", "space"});
    ASSERT_TRUE(waitFor([&] { return theme() == "light"; }, 100)) << theme();
    double light = 0;
    EXPECT_TRUE(waitFor([&] { return (light = brightness(geometry(window))) > dark + 40; }, 50)) << dark << " " << light;

    // Restored from the list: the question answered with its default button.
    const QString restore = QString::fromStdString("backup.restore." + backup.filename().string());
    const int tabsToRestore = tabsToReach(restore, backup.parent_path().parent_path());
    ASSERT_GT(tabsToRestore, tabsToBackUp);
    run({"xdotool", "key", "ctrl+w"});
    ASSERT_TRUE(waitFor([] { return visible("Seaded").empty(); }));
    window = openSettingsWindow();
    ASSERT_FALSE(window.empty());
    // The list is read a moment after the tab shows.
    ASSERT_TRUE(waitFor([&] { return stillPicture(window); }, 50));
    pressTab(tabsToRestore);
    run({"xdotool", "key", "space"});
    ASSERT_TRUE(waitFor([] { return visible("Seaded").size() == 2; })) << "no question";
    for (const auto& id : visible("Seaded"))
        if (id != window) run({"xdotool", "windowactivate", "--sync", id});
    run({"xdotool", "key", "Return"});
    EXPECT_TRUE(waitFor([&] { return theme() == "dark"; }, 100)) << theme();
    double again = 0;
    EXPECT_TRUE(waitFor([&] { return (again = brightness(geometry(window))) < light - 40; }, 50)) << light << " " << again;

    app->terminate();
    EXPECT_TRUE(app->waitForFinished(15000));
}

// Grown while it is being shown, before the window manager has framed it, to more than the screen
// holds: once framed, the frame fits inside the available area, the first time with room for a usual
// frame, the next time exactly.
TEST_F(SettingsDesktop, AGrownWindowStaysInsideTheScreenOnceFramed) {
    if (!testing::uiApp()) GTEST_SKIP() << "no X display";
    start("openbox", {"--sm-disable"});
    ASSERT_TRUE(testing::windowManagerRuns());
    MemoryDefaultsStore store;
    AppSettings settings(store);
    SideWindows windows(settings, [] { return nullptr; }, [](QWidget*) {});
    windows.settingsContent = [&windows]() -> QWidget* {
        struct Tall : QWidget {
            SideWindows* windows;
            explicit Tall(SideWindows* w) : windows(w) {}
            void showEvent(QShowEvent*) override { windows->fitSettingsOnce(5000); }
        };
        return new Tall(&windows);
    };
    // The first time the frame is not known yet; the second time it is the one seen before.
    for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE(opening);
        if (windows.settingsWindow()) {
            windows.settingsWindow()->close();
            ASSERT_TRUE(testing::processUntil([&] { return windows.settingsWindow() == nullptr; }));
        }
        windows.openSettings();
        QWidget* window = windows.settingsWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 15000));
        const QRect v = window->screen()->availableGeometry();
        EXPECT_TRUE(testing::processUntil([&] {
            const QRect frame = X11::frameOf(window);
            return frame != window->geometry() && frame.top() >= v.top() && frame.bottom() <= v.bottom() &&
                   frame.height() >= v.height() - (opening == 0 ? 64 : 1);
        })) << X11::frameOf(window).top() << "+" << X11::frameOf(window).height() << " in " << v.top() << "+"
            << v.height();
    }
}

}  // namespace
}  // namespace korvanto
