// The application as a user meets it: the real `lumbrevix` program on the test display, driven by
// xdotool, with and without a tray host.

#include <QLayout>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>
#include <chrono>
#include <csignal>
#include <sys/stat.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QScreen>

#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "app/KorvantoApp/text/Product.h"
#include "app/KorvantoUI/kit/Palette.h"
#include "app/KorvantoUI/kit/tests/UiTest.h"
#include "app/KorvantoUI/overlays/OverlayCenter.h"
#include "app/KorvantoUI/overlays/ToolsView.h"
#include "app/KorvantoApp/shell/Shell.h"
#include "app/KorvantoApp/text/Localizer.h"
#include "app/KorvantoUI/kit/Switch.h"
#include "app/KorvantoUI/kit/Text.h"
#include "app/KorvantoUI/panel/tests/StandInModel.h"
#include "app/KorvantoUI/shell/tests/ProgramSession.h"
#include "testsupport/DesktopSession.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

class Desktop : public testing::ProgramSession {
protected:
    // Starts a recording with the panel's settings from the panel's context menu (no tray host here),
    // and waits until its first part has a fragment on disk.
    void recordFromThePanel() {
        const QRect where = geometry(panel());
        ASSERT_TRUE(clickOpensMenu(where.x() + 200, where.y() + 8, 3)) << "no context menu";
        key("Down Down Down Down Down Return");  // "Salvesta paneeli seadetega", after "Teave…" and the pictures
        ASSERT_TRUE(waitFor([&] { return partBytes(videos() / ".sessions") > 0; }, std::chrono::seconds(30))) << "no recording";
    }
    std::filesystem::path videos() const { return home.path() / "Videos" / "Lumbrevix"; }
    static std::uintmax_t partBytes(const std::filesystem::path& folder) {
        std::error_code error;
        std::uintmax_t total = 0;
        for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
            if (it->path().filename().string().rfind("part-", 0) == 0 && it->is_regular_file(error))
                total += it->file_size(error);
        return total;
    }
    // The delivered recordings in the save folder.
    std::vector<std::filesystem::path> delivered() const {
        std::vector<std::filesystem::path> files;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(videos(), error))
            if (entry.path().extension() == ".mp4") files.push_back(entry.path());
        return files;
    }
    // Opens the tools popover from the panel's footer link and answers its place on the screen (invalid when
    // none opened). The links are the lowest line of the panel; the tools link is its first, led by its
    // symbol. The panel may still settle after it first shows (a popover then closes with it): click again.
    static QRect openToolsPopover(const std::string& window, const Palette& p) {
        QScreen* screen = QGuiApplication::primaryScreen();
        QRect popover;
        for (int attempt = 0; attempt < 4 && !popover.isValid(); ++attempt) {
            QThread::msleep(500);
            const QRect where = geometry(window);
            const QImage shot = screen->grabWindow(0, where.x(), where.y(), where.width(), where.height()).toImage();
            std::optional<QPoint> link;
            for (int x = 0; x < shot.width() && !link; ++x)
                for (int y = shot.height() - 32; y < shot.height() && !link; ++y)
                    if (testing::near(QColor(shot.pixel(x, y)), p.label, 40)) link = where.topLeft() + QPoint(x, y);
            if (!link) continue;
            run({"xdotool", "mousemove", std::to_string(link->x() + 30), std::to_string(link->y()), "click", "1"});
            waitFor([&] {
                const QString out =
                    QString::fromStdString(run({"xdotool", "search", "--onlyvisible", "--class", "lumbrevix"}));
                for (const QString& id : out.split('\n', Qt::SkipEmptyParts))
                    if (const QRect r = geometry(id.trimmed().toStdString()); r.width() == ToolsView::popoverWidth)
                        popover = r;
                return popover.isValid();
            }, std::chrono::seconds(3));
        }
        return popover;
    }
    // Lays a tools view made here out as the program lays its own out in the popover, so that a control's
    // place in it is its place on the screen relative to the popover.
    static void layOutAsInThePopover(ToolsView& view) {
        view.setFixedWidth(ToolsView::popoverWidth - 2);
        view.setAttribute(Qt::WA_DontShowOnScreen);
        view.show();
        view.fitHeight();
        view.layout()->activate();
        view.layout()->activate();
    }
    static void quitWithCtrlQ(QProcess* app, const std::string& window) {
        run({"xdotool", "windowfocus", "--sync", window});
        key("ctrl+q");
        ASSERT_TRUE(app->waitForFinished(60000)) << "Ctrl+Q did not quit";
        EXPECT_EQ(app->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app->exitCode(), 0);
    }
};

TEST_F(Desktop, WithoutATrayHostThePanelIsReachable) {
    QProcess* app = launch();
    ASSERT_TRUE(waitFor([] { return !panel().empty(); }));
    const std::string window = panel();
    EXPECT_EQ(geometry(window).topLeft(), QPoint(1448, 6));

    // Its context menu holds the status menu: "Peida paneel" is the sixth item after "Teave…".
    const QRect where = geometry(window);
    ASSERT_TRUE(clickOpensMenu(where.x() + 200, where.y() + 8, 3)) << "no context menu";
    key("Down Down Down Down Down Down Return");
    ASSERT_TRUE(waitFor([] { return panel().empty(); })) << "the panel stayed";

    secondLaunchShowsThePanel();
    quitWithCtrlQ(app, panel());
}

// The tray host may start before the program or after it (a session's autostart has no order): either
// way the panel ends up under the tray icon, and the icon's menu works.
TEST_F(Desktop, TrayClickHideAndRelaunchUnderAWindowManager) {
    start("openbox", {"--sm-disable"});
    ASSERT_TRUE(testing::windowManagerRuns());
    auto startTrayHost = [&] {
        QProcess* host = start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "request", "--height",
                                          "24", "--SetDockType", "true", "--expand", "false"});
        EXPECT_TRUE(waitFor([] { return !run({"xdotool", "search", "--name", "^panel$"}).empty(); }));
        return host;
    };
    for (const bool hostFirst : {true, false}) {
        SCOPED_TRACE(hostFirst ? "tray host first" : "tray host after the panel");
        QProcess* host = hostFirst ? startTrayHost() : nullptr;
        QProcess* app = launch();
        ASSERT_TRUE(waitFor([] { return !panel().empty(); }));
        if (!hostFirst) {
            EXPECT_EQ(geometry(panel()).topLeft(), QPoint(1448, 6));  // the fallback corner, for now
            host = startTrayHost();
        }
        // Under the tray icon at the right end of the top edge: 8 from the right, 6 under the icon.
        ASSERT_TRUE(waitFor([] { return geometry(panel()).topLeft() == QPoint(1452, 29); }))
            << geometry(panel()).x() << "," << geometry(panel()).y();

        // A click on the tray icon opens a fresh status menu; "Peida paneel" is its fifth item.
        ASSERT_TRUE(clickOpensMenu(1908, 12, 1)) << "no status menu";
        key("Down Down Down Down Down Return");
        ASSERT_TRUE(waitFor([] { return panel().empty(); })) << "the panel stayed";

        secondLaunchShowsThePanel();
        quitWithCtrlQ(app, panel());
        host->terminate();
        host->waitForFinished(3000);
    }
}

// With the tray at the bottom edge (a taskbar's place), the status menu opens above the icon, wholly on the
// screen and clear of the tray.
TEST_F(Desktop, TheStatusMenuStaysOnTheScreenFromABottomTray) {
    start("openbox", {"--sm-disable"});
    ASSERT_TRUE(testing::windowManagerRuns());
    start("trayer", {"--edge", "bottom", "--align", "right", "--widthtype", "request", "--height", "24",
                     "--SetDockType", "true", "--SetPartialStrut", "true", "--expand", "false"});
    ASSERT_TRUE(waitFor([] { return !run({"xdotool", "search", "--name", "^panel$"}).empty(); }));
    QProcess* app = launch();
    ASSERT_TRUE(waitFor([] { return !panel().empty(); }));
    const auto windows = [] {
        return QString::fromStdString(run({"xdotool", "search", "--onlyvisible", "--class", "lumbrevix"}))
            .split('\n', Qt::SkipEmptyParts);
    };
    const QStringList before = windows();
    ASSERT_TRUE(clickOpensMenu(1908, 1068, 1)) << "no status menu";
    QRect menu;
    for (const QString& id : windows())
        if (!before.contains(id)) menu = geometry(id.trimmed().toStdString());
    ASSERT_FALSE(menu.isEmpty());
    EXPECT_GE(menu.top(), 0);
    EXPECT_LE(menu.bottom(), 1079 - 24) << menu.top() << "+" << menu.height();
    EXPECT_LE(menu.right(), 1919);
    key("Escape");
    quitWithCtrlQ(app, panel());
}

// Dragged by its background to (200, 300), the panel stays there and is found there at the next launch:
// without a window manager (the panel follows the pointer itself) and under openbox (which moves it, and
// tells the last place only once the button is up).
TEST_F(Desktop, ADraggedPanelIsRememberedAcrossLaunches) {
    for (const bool windowManager : {false, true}) {
        SCOPED_TRACE(windowManager ? "openbox" : "no window manager");
        std::filesystem::remove_all(home.path() / ".config");
        if (windowManager) {
            start("openbox", {"--sm-disable"});
            ASSERT_TRUE(testing::windowManagerRuns());
        }
        QProcess* app = launch();
        ASSERT_TRUE(waitFor([] { return !panel().empty(); }));
        const QRect where = geometry(panel());
        ASSERT_EQ(where.topLeft(), QPoint(1448, 6));
        dragPanel(where, QPoint(200, 300));
        ASSERT_TRUE(waitFor([] { return geometry(panel()).topLeft() == QPoint(200, 300); }, std::chrono::seconds(60)))
            << geometry(panel()).x() << "," << geometry(panel()).y();

        // Written once the panel rests: the place on the screen, relative to its top-left corner.
        std::filesystem::path defaultsFile;
        ASSERT_TRUE(waitFor([&] {
            std::error_code error;
            for (auto it = std::filesystem::recursive_directory_iterator(home.path() / ".config", error);
                 !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
                if (it->path().filename() == "defaults.json" &&
                    korvanto::testing::readText(it->path()).find("panelPlacement") != std::string::npos)
                    defaultsFile = it->path();
            return !defaultsFile.empty();
        }, std::chrono::seconds(60))) << "the place was not written";
        const std::string stored = korvanto::testing::readText(defaultsFile);
        EXPECT_NE(stored.find("200"), std::string::npos) << stored;
        // Hidden and shown again, it comes back to the same place.
        run({"xdotool", "windowfocus", "--sync", panel()});
        key("ctrl+w");
        ASSERT_TRUE(waitFor([] { return panel().empty(); }));
        secondLaunchShowsThePanel();
        EXPECT_EQ(geometry(panel()).topLeft(), QPoint(200, 300));
        quitWithCtrlQ(app, panel());

        QProcess* again = launch();
        ASSERT_TRUE(waitFor([] { return !panel().empty(); }));
        EXPECT_EQ(geometry(panel()).topLeft(), QPoint(200, 300));
        quitWithCtrlQ(again, panel());
    }
}

// Under openbox, clicks and taps on the panel's background never leave it stuck to the pointer or the
// keys grabbed; a flick (a press, a quick move past the drag distance, the release at once) ends with the
// move it began, wherever the window manager saw it.
TEST_F(Desktop, ClicksOnThePanelLeaveItAndTheKeysAlone) {
    start("openbox", {"--sm-disable"});
    ASSERT_TRUE(testing::windowManagerRuns());
    QProcess* app = launch();
    ASSERT_TRUE(waitFor([] { return !panel().empty(); }));
    const std::string window = panel();
    const QRect where = geometry(window);
    const std::string x = std::to_string(where.x() + 300), y = std::to_string(where.y() + 12);
    for (int i = 0; i < 20; ++i) run({"xdotool", "mousemove", x, y, "click", "1"});
    // A tap whose finger slides a little: less than the drag distance.
    run({"xdotool", "mousemove", x, y, "mousedown", "1", "mousemove", std::to_string(where.x() + 303), y, "mouseup", "1"});
    // A move left running holds the pointer and the keyboard: with nothing grabbed, none runs.
    EXPECT_TRUE(waitFor([] { return testing::nothingGrabbed(); }, std::chrono::seconds(3))) << "a grab was left after the clicks";
    run({"xdotool", "mousemove", "400", "700"});
    EXPECT_EQ(geometry(window).topLeft(), where.topLeft());

    run({"xdotool", "mousemove", x, y, "mousedown", "1", "mousemove", std::to_string(where.x() + 260),
         std::to_string(where.y() + 40), "mouseup", "1"});
    ASSERT_TRUE(waitFor([] { return testing::nothingGrabbed(); }, std::chrono::seconds(3))) << "a grab was left after the flick";
    const QPoint rested = geometry(window).topLeft();
    run({"xdotool", "mousemove", "300", "800"});
    EXPECT_EQ(geometry(window).topLeft(), rested) << "the panel follows the pointer";
    // The Ctrl+W of the panel still reaches it.
    run({"xdotool", "windowfocus", "--sync", window});
    key("ctrl+w");
    EXPECT_TRUE(waitFor([] { return panel().empty(); })) << "the keys did not reach the panel";
    secondLaunchShowsThePanel();
    quitWithCtrlQ(app, panel());
}

// A quit never loses a recording: asked by the user (Ctrl+Q, then the alert's "Lõpeta ja salvesta") or
// by the session ending (SIGTERM, no alert), the recording is finished and delivered before the exit.
TEST_F(Desktop, QuittingWhileRecordingDeliversTheFile) {
    for (const bool logout : {false, true}) {
        SCOPED_TRACE(logout ? "SIGTERM" : "Ctrl+Q");
        QProcess* app = launch();
        ASSERT_TRUE(waitFor([] { return !panel().empty(); }));
        const std::size_t before = delivered().size();
        recordFromThePanel();
        QThread::msleep(1500);  // some seconds of picture, so the file has a length worth checking
        if (logout) {
            ::kill(static_cast<pid_t>(app->processId()), SIGTERM);
        } else {
            run({"xdotool", "windowfocus", "--sync", panel()});
            key("ctrl+q");
            // "Salvestus käib" (xdotool matches names byte-wise, so the ASCII start).
            ASSERT_TRUE(waitFor([] { return !visible("Salvestus k.*").empty(); })) << "no alert";
            key("Return");  // its default answer finishes and saves
        }
        ASSERT_TRUE(app->waitForFinished(60000)) << "the quit did not end the program";
        EXPECT_EQ(app->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app->exitCode(), 0);
        const auto files = delivered();
        ASSERT_EQ(files.size(), before + 1);
        std::filesystem::path file;
        for (const auto& f : files)
            if (file.empty() || std::filesystem::last_write_time(f) > std::filesystem::last_write_time(file)) file = f;
        const auto probe = korvanto::testing::probeMedia(file);
        ASSERT_TRUE(probe) << file;
        EXPECT_GT(std::stod((*probe)["format"]["duration"].get<std::string>()), 1.0);
        bool video = false;
        for (const auto& stream : (*probe)["streams"]) video = video || stream["codec_type"] == "video";
        EXPECT_TRUE(video);
    }
}

// A relaunched copy becomes the application only once the process it replaces has ended.
TEST_F(Desktop, ARelaunchWaitsForTheProcessItReplaces) {
    QProcess* old = start("sleep", {"60"});
    QProcess* app = start(QString(LUMBREVIX_TEST_BIN_DIR) + "/lumbrevix",
                          {"--relaunch-after", QString::number(old->processId())});
    QThread::msleep(1500);
    EXPECT_TRUE(panel().empty()) << "started while the old process lived";
    EXPECT_EQ(app->state(), QProcess::Running);
    old->kill();
    ASSERT_TRUE(old->waitForFinished(5000));
    ASSERT_TRUE(waitFor([] { return !panel().empty(); })) << "no panel after the old process ended";
    quitWithCtrlQ(app, panel());
}

// The program starts without the media libraries (most of its start-up time) and loads them on first
// use; the recordings above go through them. A new FFmpeg function the program calls belongs in the list
// of shell/lazy/MediaOnDemand.cpp, or the libraries become a start-up dependency again.
TEST(ProgramTest, TheMediaLibrariesAreNoStartUpDependency) {
#if defined(__x86_64__)
    const std::string dynamic =
        korvanto::testing::runCommand({"readelf", "-d", std::string(LUMBREVIX_TEST_BIN_DIR) + "/lumbrevix"}).output;
    ASSERT_NE(dynamic.find("libQt6Widgets"), std::string::npos) << dynamic;
    for (const char* library : {"libavformat", "libavcodec", "libavutil", "libswscale", "libswresample"})
        EXPECT_EQ(dynamic.find(library), std::string::npos) << library << " is loaded at start-up";
#else
    GTEST_SKIP() << "the media libraries are linked as usual on this processor";
#endif
}


// The other libraries the panel does not need load on first use too (shell/lazy/), and the second-launch
// door uses plain sockets, not Qt's network module. A new function of these libraries that the program
// calls belongs in the list of its group there.
TEST(ProgramTest, OnlyThePanelsLibrariesAreLinkedAtStartUp) {
#if defined(__x86_64__)
    const std::string dynamic =
        korvanto::testing::runCommand({"readelf", "-d", std::string(LUMBREVIX_TEST_BIN_DIR) + "/lumbrevix"}).output;
    ASSERT_NE(dynamic.find("libQt6Widgets"), std::string::npos) << dynamic;
    for (const char* library : {"libpulse", "libatspi", "libgobject", "libgio", "libcrypto", "libjpeg", "libheif",
                                "libtesseract", "libQt6Network", "libpocketsphinx", "libsphinxbase"})
        EXPECT_EQ(dynamic.find(library), std::string::npos) << library << " is loaded at start-up";
#else
    GTEST_SKIP() << "these libraries are linked as usual on this processor";
#endif
}

// The widest run of the palette's red in one row of the panel, as (left, y, width) on the screen.
std::optional<QRect> widestRedRun(const QRect& panel, int minLeft) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return std::nullopt;
    const QImage image = screen->grabWindow(0, panel.x(), panel.y(), panel.width(), panel.height()).toImage();
    const QColor red = Palette::darkSet().red;
    std::optional<QRect> best;
    for (int y = 0; y < image.height(); ++y) {
        int run = 0;
        for (int x = 0; x <= image.width(); ++x) {
            const bool hit = x < image.width() && testing::near(QColor(image.pixel(x, y)), red, 10);
            if (hit) {
                ++run;
                continue;
            }
            if (run > 0 && x - run >= minLeft && (!best || run > best->width()))
                best = QRect(panel.x() + x - run, panel.y() + y, run, 1);
            run = 0;
        }
    }
    return best;
}

TEST_F(Desktop, ReturnCountsDownRecordsAndTheStopButtonDelivers) {
    ASSERT_TRUE(testing::uiApp());
    {
        // A three-second countdown before the recording starts.
        const auto defaults = home.path() / ".config" / std::string(Product::directBundleID) / "defaults.json";
        std::filesystem::create_directories(defaults.parent_path());
        FileDefaultsStore store(defaults);
        AppSettings settings(store);
        settings.countdown.set(3);
        settings.theme.set(Theme::dark);
    }
    QProcess* app = launch();
    ASSERT_TRUE(waitFor([] { return !panel().empty(); }));
    const std::string window = panel();
    run({"xdotool", "windowfocus", "--sync", window});
    const QRect idle = geometry(window);
    // The record button sits at the footer's leading edge (once the mapped panel has painted).
    ASSERT_TRUE(waitFor([&] { return widestRedRun(idle, 0).has_value(); }, std::chrono::seconds(5))) << "no record button";
    using Clock = std::chrono::steady_clock;
    auto secondsSince = [](Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); };
    const auto returned = Clock::now();
    key("Return");
    // The countdown's cancel button (a tile-coloured pill) takes the record button's place.
    EXPECT_TRUE(waitFor([] {
        const auto red = widestRedRun(geometry(panel()), 0);
        return !red || red->width() < 30;
    }, std::chrono::seconds(3))) << "no countdown";

    // The stop button stands right of the pause button once the recording runs.
    std::optional<QRect> stop;
    ASSERT_TRUE(waitFor([&] {
        stop = widestRedRun(geometry(panel()), 80);
        return stop && stop->width() >= 50;
    }, std::chrono::seconds(30))) << "the recording view did not come";
    const auto running = Clock::now();  // the recording started before this
    QThread::sleep(3);
    stop = widestRedRun(geometry(panel()), 80);
    ASSERT_TRUE(stop);
    run({"xdotool", "mousemove", std::to_string(stop->center().x()), std::to_string(stop->y()), "click", "1"});
    const double leastSeconds = secondsSince(running);  // it stops after the click has been sent

    // The delivered file in the save folder (the session folders below it hold the assembly's own files).
    std::filesystem::path delivered;
    ASSERT_TRUE(waitFor([&] {
        const auto files = this->delivered();
        if (!files.empty()) delivered = files.front();
        return !delivered.empty();
    }, std::chrono::seconds(60))) << "nothing was delivered";
    // It started after the three-second countdown (a late timer makes that longer, never shorter).
    const double mostSeconds = secondsSince(returned) - 3;
    // The done view: "Uus salvestus" at the trailing edge.
    EXPECT_TRUE(waitFor([] {
        const auto next = widestRedRun(geometry(panel()), 250);
        return next && next->width() >= 50;
    }, std::chrono::seconds(10)));
    const std::string probed =
        run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", delivered.string()});
    const double seconds = std::atof(probed.c_str());
    std::printf("recorded %s: %.2f s\n", delivered.filename().c_str(), seconds);
    // What ran between the start and the stop, whatever the machine's load made of the three seconds
    // waited; half a second for the stamps of the first and last pictures.
    EXPECT_GT(seconds, leastSeconds - 0.5) << probed;
    EXPECT_LT(seconds, mostSeconds + 0.5) << probed;
    quitWithCtrlQ(app, panel());
}

// With key captions on, the program records and delivers without a session bus (no accessibility bus
// either) and when the session bus with its accessibility bus goes away in the middle of a recording. A
// recording started and stopped by the record hot key notes no keys left out for secure input: the hot
// key's own grab is not another program's password prompt.
TEST_F(Desktop, CaptionsWithoutASessionBusOrLosingItRecordAndDeliver) {
    {
        const auto defaults = home.path() / ".config" / std::string(Product::directBundleID) / "defaults.json";
        std::filesystem::create_directories(defaults.parent_path());
        FileDefaultsStore store(defaults);
        AppSettings settings(store);
        settings.showKeys.set(true);
        settings.showClicks.set(true);
        settings.activityLog.set(true);
        settings.activityLogConsent.set(true);
    }
    // Whether the program holds Ctrl+Super+A yet: another client cannot grab it then.
    const auto recordHotKeyHeld = [] {
        return testing::keyGrabbedElsewhere("a", XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_4);
    };
    // What the sessions noted, from every file the recordings left in their session folders.
    const auto notesMention = [&](const std::string& text) {
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(videos() / ".sessions", error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
            if (it->path().extension() == ".json" && testing::readText(it->path()).find(text) != std::string::npos)
                return true;
        return false;
    };
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "the session bus killed while recording" : "no session bus");
        std::unique_ptr<testing::DesktopSession> session;
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        env.remove("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
        if (killed) {
            session = std::make_unique<testing::DesktopSession>(false);
            ASSERT_EQ(session->error(), "");
            for (const std::string& entry : session->qtEnvironment()) {
                const auto equals = entry.find('=');
                env.insert(QString::fromStdString(entry.substr(0, equals)), QString::fromStdString(entry.substr(equals + 1)));
            }
        }
        QProcess* app = launch();
        ASSERT_TRUE(waitFor([] { return !panel().empty(); }));
        ASSERT_TRUE(waitFor(recordHotKeyHeld, std::chrono::seconds(30))) << "the record hot key was never held";
        const std::size_t before = delivered().size();
        key("ctrl+super+a");
        ASSERT_TRUE(waitFor([&] { return partBytes(videos() / ".sessions") > 0; }, std::chrono::seconds(30))) << "the hot key started no recording";
        run({"xdotool", "type", "--delay", "60", "abc"});
        key("ctrl+c");
        if (killed) session.reset();  // the bus, and with its process group the accessibility bus
        QThread::sleep(3);
        run({"xdotool", "type", "--delay", "60", "def"});
        key("ctrl+c");
        ASSERT_EQ(app->state(), QProcess::Running) << "the program ended with " << app->exitCode();
        key("ctrl+super+a");
        ASSERT_TRUE(waitFor([&] { return delivered().size() == before + 1; }, std::chrono::seconds(60))) << "nothing was delivered";
        EXPECT_EQ(app->state(), QProcess::Running);
        EXPECT_FALSE(notesMention("left out while secure input"));
        quitWithCtrlQ(app, panel());
    }
}

// Picture mode with a series chosen: Return in the panel starts the series (the panel steps aside), its
// first picture lands in a folder of its own; back on screen, the footer's red stop button ends it.
TEST_F(Desktop, ReturnStartsAPictureSeriesAndTheFooterStopsIt) {
    ASSERT_TRUE(testing::uiApp());
    {
        const auto defaults = home.path() / ".config" / std::string(Product::directBundleID) / "defaults.json";
        std::filesystem::create_directories(defaults.parent_path());
        FileDefaultsStore store(defaults);
        AppSettings settings(store);
        settings.photoMode.set(true);
        settings.seriesOn.set(true);
        settings.seriesInterval.set(3600);  // the first picture now, the next one much later
        settings.theme.set(Theme::dark);
    }
    start("openbox", {"--sm-disable"});
    ASSERT_TRUE(testing::windowManagerRuns());
    QProcess* app = launch();
    ASSERT_TRUE(waitFor([] { return !panel().empty(); }));
    run({"xdotool", "windowfocus", "--sync", panel()});
    key("Return");

    std::filesystem::path folder, picture;
    ASSERT_TRUE(waitFor([&] {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(videos(), error)) {
            if (entry.path().filename().string().rfind("Pildisari ", 0) != 0) continue;
            folder = entry.path();
            for (const auto& file : std::filesystem::directory_iterator(folder, error))
                if (file.path().extension() == ".png") picture = file.path();
        }
        return !picture.empty();
    }, std::chrono::seconds(15))) << "no series picture";
    EXPECT_EQ(picture.filename().string(), folder.filename().string() + " \u2014 001.png");
    const std::string probed = run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height", "-of",
                                    "csv=p=0", picture.string()});
    EXPECT_EQ(probed, "png,1920,1080\n");

    secondLaunchShowsThePanel();
    std::optional<QRect> stop;
    ASSERT_TRUE(waitFor([&] {
        stop = widestRedRun(geometry(panel()), 0);
        return stop && stop->width() >= 50;
    }, std::chrono::seconds(5))) << "no stop button";
    run({"xdotool", "windowfocus", "--sync", panel()});
    key("Return");
    ASSERT_TRUE(waitFor([&] { return testing::readText(folder / ".series.json").find("\"end\"") != std::string::npos; }, std::chrono::seconds(5)))
        << "the series did not end";
    EXPECT_NE(testing::readText(folder / ".series.json").find("\"user\""), std::string::npos);
    quitWithCtrlQ(app, panel());
}

// With a tray host, the tray icon stays docked through a picture and a series: our windows step aside for
// the grab, the icon in the tray host's place does not.
TEST_F(Desktop, TheTrayIconStaysThroughPictures) {
    ASSERT_TRUE(testing::uiApp());
    start("openbox", {"--sm-disable"});
    ASSERT_TRUE(testing::windowManagerRuns());
    startTrayHost();
    for (const bool series : {false, true}) {
        SCOPED_TRACE(series ? "a series" : "one picture");
        {
            const auto defaults = home.path() / ".config" / std::string(Product::directBundleID) / "defaults.json";
            std::filesystem::create_directories(defaults.parent_path());
            FileDefaultsStore store(defaults);
            AppSettings settings(store);
            settings.photoMode.set(true);
            settings.seriesOn.set(series);
            settings.seriesInterval.set(3600);
        }
        QProcess* app = launch();
        ASSERT_TRUE(waitFor([] { return !panel().empty(); }));
        ASSERT_TRUE(waitFor([this] { return trayLook() == "idle"; }, std::chrono::seconds(10))) << "no tray icon";
        run({"xdotool", "windowfocus", "--sync", panel()});
        key("Return");
        ASSERT_TRUE(waitFor([&] {
            std::error_code error;
            for (auto it = std::filesystem::recursive_directory_iterator(videos(), error);
                 !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
                if (it->path().extension() == ".png") return true;
            return false;
        }, std::chrono::seconds(15))) << "no picture";
        EXPECT_TRUE(waitFor([this] { return trayLook() == "idle"; }, std::chrono::seconds(5))) << "the tray icon is gone";
        if (series) {  // the panel stepped aside for the series: brought back, its Return stops it
            secondLaunchShowsThePanel();
            run({"xdotool", "windowfocus", "--sync", panel()});
            key("Return");
        }
        ASSERT_TRUE(waitFor([] { return !panel().empty(); }));
        quitWithCtrlQ(app, panel());
        std::filesystem::remove_all(videos());
    }
}

// A tray host that goes away and comes back: the program lives on with its panel, its icon docks in the
// new host, and the icon's menu opens there and closes again.
TEST_F(Desktop, ATrayHostThatGoesAndComesBackGetsTheIconAgain) {
    ASSERT_TRUE(testing::uiApp());
    start("openbox", {"--sm-disable"});
    ASSERT_TRUE(testing::windowManagerRuns());
    QProcess* host = startTrayHost();
    QProcess* app = launch();
    ASSERT_TRUE(waitFor([] { return !panel().empty(); }));
    ASSERT_TRUE(waitFor([this] { return trayLook() == "idle"; }, std::chrono::seconds(10))) << "no tray icon";
    const std::size_t windows = programWindows();

    host->kill();
    host->waitForFinished(5000);
    ASSERT_TRUE(waitFor([this] { return trayLook().empty(); }, std::chrono::seconds(5))) << "the icon outlived its host";
    EXPECT_EQ(app->state(), QProcess::Running);
    EXPECT_TRUE(waitFor([] { return !panel().empty(); }, std::chrono::seconds(5))) << "the panel went with the tray host";

    startTrayHost();
    ASSERT_TRUE(waitFor([this] { return trayLook() == "idle"; }, std::chrono::seconds(10))) << "the icon did not dock in the new host";
    ASSERT_TRUE(clickOpensMenu(1908, 12, 1)) << "no status menu from the docked icon";
    key("Escape");
    EXPECT_TRUE(waitFor([&] { return programWindows() == windows; }, std::chrono::seconds(5))) << "the menu stayed open";
    EXPECT_EQ(app->state(), QProcess::Running);
    quitWithCtrlQ(app, panel());
}

// The window manager's notices about windows already gone: front windows that close as they come
// forward, and a front window named by the root window that never existed. The program lives on, its
// panel answers a second launch, and nothing of it stays grabbed (a key reaches a new terminal).
TEST_F(Desktop, FrontWindowsThatAreAlreadyGoneLeaveTheProgramWhole) {
    ASSERT_TRUE(testing::uiApp());
    start("openbox", {"--sm-disable"});
    ASSERT_TRUE(testing::windowManagerRuns());
    QProcess* app = launch();
    ASSERT_TRUE(waitFor([] { return !panel().empty(); }));
    for (int i = 0; i < 6; ++i) {
        QProcess* term = start("xterm", {"-title", QStringLiteral("gone-%1").arg(i)});
        const std::string name = "gone-" + std::to_string(i);
        ASSERT_TRUE(waitFor([&] { return !visible(name).empty(); })) << name;
        const std::string id = visible(name).front();
        run({"xdotool", "windowactivate", id});  // no --sync: the window goes while the notice is on its way
        term->kill();
        term->waitForFinished(5000);
        run({"xprop", "-root", "-f", "_NET_ACTIVE_WINDOW", "32x", "-set", "_NET_ACTIVE_WINDOW", "0x7ffff0" + std::to_string(i)});
    }
    EXPECT_EQ(app->state(), QProcess::Running);
    secondLaunchShowsThePanel();
    // Keys reach another program: the program holds no keyboard grab.
    const auto typed = home.path() / "typed.txt";
    start("xterm", {"-title", "typing", "-e", "sh", "-c", "read line; echo \"$line\" > \"$0\"", QString::fromStdString(typed.string())});
    ASSERT_TRUE(waitFor([] { return !visible("typing").empty(); }));
    run({"xdotool", "windowactivate", "--sync", visible("typing").front()});
    run({"xdotool", "type", "--delay", "40", "tere"});
    key("Return");
    EXPECT_TRUE(waitFor([&] { return testing::readText(typed) == "tere\n"; }, std::chrono::seconds(5))) << testing::readText(typed);
    EXPECT_EQ(app->state(), QProcess::Running);
    quitWithCtrlQ(app, panel());
}

// The tools popover of the running program, in both themes: the footer's link opens it on the screen
// (there is no room below the panel's footer), the X server shows it in the theme's colours, and its drawing
// switch writes the preference that a recording's overlays follow.
TEST_F(Desktop, ToolsPopoverSwitchWritesThePreference) {
    ASSERT_TRUE(testing::uiApp());
    Localizer::shared().setLanguage("et");
    const auto defaults = home.path() / ".config" / std::string(Product::directBundleID) / "defaults.json";
    // A recording in the save folder, which the sharing row offers (found by probing it with FFmpeg).
    std::filesystem::create_directories(videos());
    const auto made = testing::runCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                           "sine=frequency=440:duration=0.5", "-c:a", "aac",
                                           (videos() / "Loeng.m4a").string()});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    for (const Theme theme : {Theme::light, Theme::dark}) {
        const Palette& p = theme == Theme::dark ? Palette::darkSet() : Palette::lightSet();
        SCOPED_TRACE(p.dark ? "dark" : "light");
        {
            std::filesystem::create_directories(defaults.parent_path());
            FileDefaultsStore store(defaults);
            AppSettings settings(store);
            settings.theme.set(theme);
            settings.autoStopMinutes.set(90);
            settings.drawingBar.set(false);
        }
        QProcess* app = launch();
        ASSERT_TRUE(waitFor([] { return !panel().empty(); }));
        const std::string window = panel();
        QScreen* screen = QGuiApplication::primaryScreen();

        const QRect popover = openToolsPopover(window, p);
        ASSERT_TRUE(popover.isValid()) << "the tools link opened no popover";
        EXPECT_TRUE(screen->availableGeometry().contains(popover));
        QThread::msleep(300);
        if (const char* out = std::getenv("LUMBREVIX_SHOTS"))
            run({"import", "-window", "root", "-crop",
                 std::to_string(popover.width()) + "x" + std::to_string(popover.height()) + "+" +
                     std::to_string(popover.x()) + "+" + std::to_string(popover.y()),
                 std::string(out) + "/program-tools-" + (p.dark ? "dark" : "light") + ".png"});

        // Where the drawing switch lies: the same view laid out here, with the same preferences.
        MemoryDefaultsStore memory;
        AppSettings same(memory);
        same.autoStopMinutes.set(90);
        Shell shell;
        testing::StandInModel model;
        OverlayCenter overlay({nullptr, [] { return true; }, [] { return true; }, false});
        ToolsView layout(p, model, same, shell, overlay, nullptr);
        layOutAsInThePopover(layout);
        auto* draw = layout.findChild<Switch*>("tools.draw");
        ASSERT_NE(draw, nullptr);
        const QPoint knob = popover.topLeft() + QPoint(1, 1) + draw->mapTo(&layout, draw->rect().center());
        const QRect switchArea(knob - QPoint(17, 10), QSize(34, 20));
        auto* shareButton = layout.findChild<QWidget*>("tools.share");
        ASSERT_NE(shareButton, nullptr);
        const QRect shareArea(popover.topLeft() + QPoint(1, 1) + shareButton->mapTo(&layout, QPoint(0, 0)),
                              shareButton->size());
        // The share button is enabled (drawn in full `tileOn`) once the newest recording is found.
        EXPECT_TRUE(waitFor([&] {
            const QImage now = screen->grabWindow(0, shareArea.x(), shareArea.y(), shareArea.width(), shareArea.height())
                                   .toImage()
                                   .convertToFormat(QImage::Format_RGB32);
            return testing::contains(now, p.tileOn, {}, 4);
        }, std::chrono::seconds(5))) << "the sharing row found no recording";

        const QImage before = screen->grabWindow(0, popover.x(), popover.y(), popover.width(), popover.height()).toImage();
        EXPECT_TRUE(testing::near(QColor(before.pixel(popover.width() / 2, 4)), p.bg));
        EXPECT_FALSE(testing::contains(before.convertToFormat(QImage::Format_RGB32), p.tileOn,
                                       switchArea.translated(-popover.topLeft()), 4));
        run({"xdotool", "mousemove", std::to_string(knob.x()), std::to_string(knob.y()), "click", "1"});
        EXPECT_TRUE(waitFor([&] {
            FileDefaultsStore written(defaults);
            return written.object("drawingBar") == std::optional<DefaultsValue>(DefaultsValue(true));
        }, std::chrono::seconds(5))) << "the drawing switch did not write its preference";
        EXPECT_TRUE(waitFor([&] {
            const QImage after =
                screen->grabWindow(0, popover.x(), popover.y(), popover.width(), popover.height()).toImage();
            return testing::contains(after.convertToFormat(QImage::Format_RGB32), p.tileOn,
                                     switchArea.translated(-popover.topLeft()), 4);
        }, std::chrono::seconds(3))) << "the switch at " << knob.x() << "," << knob.y() << " does not show on";
        key("Escape");
        quitWithCtrlQ(app, window);
    }
}

// A schedule set in the tools popover of the running program ("Ajasta" with the time it offers) is offered
// for cancelling in the tray's menu (one entry more), and "Tühista ajastus (…)" there cancels it.
TEST_F(Desktop, AScheduleSetInTheToolsIsCancelledFromTheTraysMenu) {
    ASSERT_TRUE(testing::uiApp());
    Localizer::shared().setLanguage("et");
    {
        const auto defaults = home.path() / ".config" / std::string(Product::directBundleID) / "defaults.json";
        std::filesystem::create_directories(defaults.parent_path());
        FileDefaultsStore store(defaults);
        AppSettings settings(store);
        settings.theme.set(Theme::dark);
    }
    start("openbox", {"--sm-disable"});
    ASSERT_TRUE(testing::windowManagerRuns());
    startTrayHost();
    QProcess* app = launch();
    ASSERT_TRUE(waitFor([] { return !panel().empty(); }));
    ASSERT_TRUE(waitFor([this] { return trayLook() == "idle"; }, std::chrono::seconds(10))) << "no tray icon";
    // The status menu's height tells its entries apart: a pending schedule adds its cancel entry.
    auto menuHeight = [] {
        const std::string menu = openStatusMenu();
        if (menu.empty()) return 0;
        const int height = geometry(menu).height();
        run({"xdotool", "key", "--window", menu, "Escape"});
        waitFor([&] { return !isVisibleWindow(menu); }, std::chrono::seconds(5));
        return height;
    };
    const int idleHeight = menuHeight();
    ASSERT_GT(idleHeight, 0) << "no status menu";

    const std::string window = panel();
    const QRect popover = openToolsPopover(window, Palette::darkSet());
    ASSERT_TRUE(popover.isValid()) << "the tools link opened no popover";
    // Where "Ajasta" lies: the same view laid out here, with the same preferences and no schedule pending.
    MemoryDefaultsStore memory;
    AppSettings same(memory);
    Shell shell;
    testing::StandInModel model;
    OverlayCenter overlay({nullptr, [] { return true; }, [] { return true; }, false});
    ToolsView layout(Palette::darkSet(), model, same, shell, overlay, nullptr);
    layOutAsInThePopover(layout);
    auto* set = layout.findChild<QWidget*>("schedule.set");
    ASSERT_NE(set, nullptr);
    const QPoint at = popover.topLeft() + QPoint(1, 1) + set->mapTo(&layout, set->rect().center());
    run({"xdotool", "mousemove", "--sync", std::to_string(at.x()), std::to_string(at.y()), "click", "1"});
    QThread::msleep(500);
    key("Escape");
    int pendingHeight = 0;
    EXPECT_TRUE(waitFor([&] { return (pendingHeight = menuHeight()) > idleHeight; }, std::chrono::seconds(3)))
        << "no cancel entry after Ajasta (" << pendingHeight << " against " << idleHeight << ")";

    StatusMenuState idle;
    idle.panelVisible = true;
    idle.scheduleLabel = QStringLiteral("…");
    choose(idle, qLf("Tühista ajastus (%@)", "…"));
    EXPECT_TRUE(waitFor([&] { return menuHeight() == idleHeight; }, std::chrono::seconds(3))) << "the schedule is still pending";
    quitWithCtrlQ(app, panel());
}

TEST_F(Desktop, WithoutADisplayOneLineAndAFailure) {
    QProcess program;
    QProcessEnvironment bare = env;
    bare.remove("DISPLAY");
    program.setProcessEnvironment(bare);
    program.start(QString(LUMBREVIX_TEST_BIN_DIR) + "/lumbrevix", {});
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_NE(program.exitCode(), 0);
    const QString errors = QString::fromUtf8(program.readAllStandardError());
    EXPECT_EQ(errors.count('\n'), 1) << errors.toStdString();
    EXPECT_TRUE(errors.contains("display")) << errors.toStdString();
}

}  // namespace
}  // namespace korvanto
