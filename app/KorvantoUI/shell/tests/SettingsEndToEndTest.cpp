// The settings window of the real `lumbrevix` under a window manager and a tray host: Ctrl+, opens it,
// its taskbar switch (reached with Tab) takes the panel off the taskbar and back, the Hotkeys tab's
// record row refuses Ctrl+Q and takes Ctrl+Alt+R, the preferences file holds it, and with the window
// closed and another program in front that combination starts and stops a recording.
//
// Where to click, and how many Tab presses reach a control, is read from the same views built in this
// process (same fonts, same width, same controls), so the test needs no accessibility bus.

#include <QImage>
#include <QTimer>
#include <QRegularExpression>
#include <QScreen>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "app/KorvantoApp/controller/RecorderModel.h"
#include "app/KorvantoApp/engines/testing/QuietEnvironment.h"
#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "app/KorvantoApp/shell/Shell.h"
#include "app/KorvantoUI/kit/Dialogs.h"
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
    // Opens the settings with Ctrl+, in the panel: the new window, in front, once it has grown to its tab.
    std::string openSettingsWindow() {
        run({"xdotool", "windowactivate", "--sync", panel()});
        run({"xdotool", "key", "--clearmodifiers", "ctrl+comma"});
        if (!waitFor([] { return !visible("Seaded").empty(); })) return {};
        const std::string window = visible("Seaded").front();
        if (!waitFor([&] { return geometry(window).height() > 540; }, std::chrono::seconds(5))) return {};
        run({"xdotool", "windowactivate", "--sync", window});
        return window;
    }
    // Where a window's own area lies on the screen (xwininfo's absolute corner), and with the window
    // manager's frame around it (_NET_FRAME_EXTENTS); invalid while either is unknown.
    static QRect absolute(const std::string& window) {
        const QString out = QString::fromStdString(run({"xwininfo", "-id", window}));
        auto number = [&](const char* name) {
            const auto m = QRegularExpression(QString(name) + ":\\s+(-?\\d+)").match(out);
            return m.hasMatch() ? m.captured(1).toInt() : INT_MIN;
        };
        const int x = number("Absolute upper-left X"), y = number("Absolute upper-left Y");
        const int w = number("Width"), h = number("Height");
        if (x == INT_MIN || y == INT_MIN || w <= 0 || h <= 0) return {};
        return {x, y, w, h};
    }
    static QRect frameOf(const std::string& window) {
        const QString out = QString::fromStdString(run({"xprop", "-id", window, "_NET_FRAME_EXTENTS"}));
        const auto m = QRegularExpression("= (\\d+), (\\d+), (\\d+), (\\d+)").match(out);
        const QRect own = absolute(window);
        if (!m.hasMatch() || !own.isValid()) return {};
        return own.marginsAdded(
            QMargins(m.captured(1).toInt(), m.captured(3).toInt(), m.captured(2).toInt(), m.captured(4).toInt()));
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
    ASSERT_TRUE(waitFor([this] { return trayLook() == "idle"; }, std::chrono::seconds(5))) << trayLook();

    // Ctrl+, in the panel opens the settings.
    run({"xdotool", "windowactivate", "--sync", panel()});
    run({"xdotool", "key", "--clearmodifiers", "ctrl+comma"});
    ASSERT_TRUE(waitFor([] { return !visible("Seaded").empty(); })) << "no settings window";
    const std::string settingsWindow = visible("Seaded").front();
    // Once the window has grown to its General tab: where the Hotkeys tab and the record row's button lie
    // in views of its width built here.
    int width = 0;
    ASSERT_TRUE(waitFor([&] { return geometry(settingsWindow).height() > 540; }, std::chrono::seconds(5)));
    ASSERT_GE(width = geometry(settingsWindow).width(), 560);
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
    EXPECT_TRUE(waitFor([&] { return skipsTaskbar(shownPanel); }, std::chrono::seconds(5))) << "the panel kept its taskbar entry";
    run({"xdotool", "key", "space"});
    EXPECT_TRUE(waitFor([&] { return !skipsTaskbar(shownPanel); }, std::chrono::seconds(5))) << "no taskbar entry again";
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
    ASSERT_TRUE(waitFor([&] { return stored() == "⌃⌥R"; }, std::chrono::seconds(10))) << "stored: " << stored();
    EXPECT_EQ(trayLook(), "idle");
    EXPECT_EQ(app->state(), QProcess::Running);

    // The window closed and another program in front: the new combination records.
    run({"xdotool", "key", "ctrl+w"});
    ASSERT_TRUE(waitFor([] { return visible("Seaded").empty(); }));
    start("xterm", {"-title", "other-program"});
    ASSERT_TRUE(waitFor([] { return !visible("other-program").empty(); }));
    run({"xdotool", "windowactivate", "--sync", visible("other-program").front()});
    run({"xdotool", "key", "ctrl+alt+r"});
    ASSERT_TRUE(waitFor([this] { return trayLook() == "recording"; }, std::chrono::seconds(20))) << "no recording: " << trayLook();
    QThread::msleep(1000);
    run({"xdotool", "key", "ctrl+alt+r"});
    ASSERT_TRUE(waitFor([this] { return deliveredCount() == 1; }, std::chrono::seconds(30))) << "nothing delivered";

    app->terminate();
    EXPECT_TRUE(app->waitForFinished(15000));
}

// A backup made with "Tee kohe" brings back a setting changed after it, restored with "Taasta…" and the
// folder chooser: the preferences file holds the old value again and the window shows it. Everything is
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
    ASSERT_TRUE(waitFor([&] { return backups().size() == 1; }, std::chrono::seconds(10))) << "no backup at the start";
    const auto atStart = backups().front();
    pressTab(tabsToBackUp);
    run({"xdotool", "key", "space"});
    ASSERT_TRUE(waitFor([&] { return backups().size() == 2; }, std::chrono::seconds(10))) << "no backup made";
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
    ASSERT_TRUE(waitFor([&] { return theme() == "light"; }, std::chrono::seconds(10))) << theme();
    double light = 0;
    EXPECT_TRUE(waitFor([&] { return (light = brightness(geometry(window))) > dark + 40; }, std::chrono::seconds(5))) << dark << " " << light;

    // Restored with "Taasta…": the folder chooser opens in the folder of the backups, the backup's name is
    // typed there, and the question is answered with its default button.
    const int tabsToRestore = tabsToReach("backup.restore");
    ASSERT_GT(tabsToRestore, tabsToBackUp);
    run({"xdotool", "key", "ctrl+w"});
    ASSERT_TRUE(waitFor([] { return visible("Seaded").empty(); }));
    window = openSettingsWindow();
    ASSERT_FALSE(window.empty());
    pressTab(tabsToRestore);
    run({"xdotool", "key", "space"});
    const std::string chooser = "Vali varukoopia kaust \\(nimi on kuupäev ja kellaaeg\\)\\.";
    ASSERT_TRUE(waitFor([&] { return !visible(chooser).empty(); })) << "no folder chooser";
    run({"xdotool", "windowactivate", "--sync", visible(chooser).front()});
    run({"xdotool", "type", "--delay", "30", backup.filename().string()});
    // The first Return may only close the name's completion list.
    for (int i = 0; i < 3 && !visible(chooser).empty(); ++i) {
        run({"xdotool", "key", "Return"});
        waitFor([&] { return visible(chooser).empty(); }, std::chrono::seconds(2));
    }
    ASSERT_TRUE(waitFor([] { return visible("Seaded").size() == 2; })) << "no question";
    for (const auto& id : visible("Seaded"))
        if (id != window) run({"xdotool", "windowactivate", "--sync", id});
    run({"xdotool", "key", "Return"});
    EXPECT_TRUE(waitFor([&] { return theme() == "dark"; }, std::chrono::seconds(10))) << theme();
    double again = 0;
    EXPECT_TRUE(waitFor([&] { return (again = brightness(geometry(window))) < light - 40; }, std::chrono::seconds(5))) << light << " " << again;

    app->terminate();
    EXPECT_TRUE(app->waitForFinished(15000));
}

// Under openbox with a tray bar along the bottom edge that reserves no room for itself, in Estonian and
// in English: at each of five openings the settings window's frame lies inside the screen above the bar,
// its title bar drags the window, and the window stays a normal one (not above the others).
TEST_F(SettingsDesktop, EachOpeningIsInsideTheFreeAreaWithItsTitleBarInReach) {
    if (!testing::uiApp()) GTEST_SKIP() << "no X display";
    start("openbox", {"--sm-disable"});
    ASSERT_TRUE(testing::windowManagerRuns());
    start("trayer", {"--edge", "bottom", "--align", "right", "--widthtype", "request", "--height", "24",
                     "--SetDockType", "true", "--expand", "false"});
    ASSERT_TRUE(waitFor([] { return !run({"xdotool", "search", "--name", "^panel$"}).empty(); }));
    const std::string bar = QString::fromStdString(run({"xdotool", "search", "--name", "^panel$"}))
                                .split('\n', Qt::SkipEmptyParts).front().toStdString();
    int barTop = 0;
    ASSERT_TRUE(waitFor([&] { return (barTop = absolute(bar).top()) > 900; })) << barTop;
    const auto defaults = home.path() / ".config" / "org.lumbrevix.Lumbrevix" / "defaults.json";
    std::filesystem::create_directories(defaults.parent_path());
    for (const std::string language : {"et", "en"}) {
        SCOPED_TRACE(language);
        std::ofstream(defaults) << R"({"showControlBar": false, "language": ")" << language << R"("})";
        QProcess* app = launch();
        ASSERT_TRUE(waitFor([] { return !panel().empty(); }));
        const std::string title = language == "et" ? "Seaded" : "Settings";
        for (int opening = 0; opening < 5; ++opening) {
            SCOPED_TRACE(opening);
            run({"xdotool", "windowactivate", "--sync", panel()});
            run({"xdotool", "key", "--clearmodifiers", "ctrl+comma"});
            ASSERT_TRUE(waitFor([&] { return !visible(title).empty(); })) << "no settings window";
            const std::string window = visible(title).front();
            // Framed, placed, grown and settled: the same frame twice, past the half-second step.
            QRect frame;
            ASSERT_TRUE(waitFor([&] {
                const QRect first = frameOf(window);
                QThread::msleep(700);
                frame = frameOf(window);
                return frame.isValid() && frame == first && frame.height() > 540;
            }, std::chrono::seconds(6)));
            EXPECT_GE(frame.left(), 0);
            EXPECT_GE(frame.top(), 0);
            EXPECT_LE(frame.right(), 1919);
            EXPECT_LT(frame.bottom(), barTop) << frame.top() << "+" << frame.height();
            EXPECT_EQ(run({"xprop", "-id", window, "_NET_WM_STATE"}).find("_NET_WM_STATE_ABOVE"), std::string::npos);
            // Dragged by its title bar, sideways towards the screen's middle.
            const QRect own = absolute(window);
            const int dx = frame.center().x() > 960 ? -80 : 80;
            const QPoint grip(frame.center().x(), frame.top() + (own.top() - frame.top()) / 2);
            run({"xdotool", "mousemove", std::to_string(grip.x()), std::to_string(grip.y()), "mousedown", "1"});
            for (int step = 1; step <= 8; ++step)
                run({"xdotool", "mousemove", std::to_string(grip.x() + dx * step / 8), std::to_string(grip.y())});
            run({"xdotool", "mouseup", "1"});
            EXPECT_TRUE(waitFor([&] { return std::abs(absolute(window).left() - (own.left() + dx)) <= 2; }, std::chrono::seconds(5)))
                << own.left() << " -> " << absolute(window).left();
            run({"xdotool", "windowactivate", "--sync", window});
            run({"xdotool", "key", "ctrl+w"});
            ASSERT_TRUE(waitFor([&] { return visible(title).empty(); }));
        }
        app->terminate();
        EXPECT_TRUE(app->waitForFinished(15000));
    }
}

// Under openbox, a panel kept above other windows where the dialog would open: the file dialog opens
// above it (the window manager stacks it higher), centred in the free area of the screen.
TEST_F(SettingsDesktop, AFileDialogOpensAboveThePanelCentredOnItsScreen) {
    if (!testing::uiApp()) GTEST_SKIP() << "no X display";
    start("openbox", {"--sm-disable"});
    ASSERT_TRUE(testing::windowManagerRuns());
    QWidget panel(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    panel.resize(460, 640);
    panel.move(730, 220);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel, 15000));
    const auto stacking = [] { return X11::idList(X11::rootWindow(), "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW); };
    const auto panelId = static_cast<std::uint32_t>(panel.windowHandle()->winId());
    ASSERT_TRUE(testing::processUntil([&] { return std::ranges::count(stacking(), panelId) == 1; }, std::chrono::seconds(30)));

    bool looked = false, above = false, aboveState = false;
    QRect frame, area;
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog || !dialog->isVisible() || !X11::frameExtents(dialog)) return;
        const auto id = static_cast<std::uint32_t>(dialog->windowHandle()->winId());
        const auto order = stacking();
        const auto mine = std::ranges::find(order, id), theirs = std::ranges::find(order, panelId);
        if (mine == order.end()) return;
        poll.stop();
        looked = true;
        above = theirs != order.end() && mine > theirs;
        const auto state = X11::idList(id, "_NET_WM_STATE", XCB_ATOM_ATOM);
        aboveState = std::ranges::count(state, X11::atom("_NET_WM_STATE_ABOVE")) == 1;
        frame = X11::frameOf(dialog);
        area = X11::availableArea(dialog->screen());
        static_cast<QDialog*>(dialog)->done(QDialog::Rejected);
    });
    poll.start();
    Dialogs::chooseFile(&panel, "Vali fail…");
    ASSERT_TRUE(looked);
    EXPECT_TRUE(above);
    EXPECT_TRUE(aboveState);
    EXPECT_TRUE(area.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    EXPECT_LE(std::abs(frame.center().x() - area.center().x()), 40);
    EXPECT_LE(std::abs(frame.center().y() - area.center().y()), 40);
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
