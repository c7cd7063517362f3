// Scheduled recordings in the running application (in process, on the test display and sound server,
// through the real recorder helper), judged by ffprobe: the times, the tray, and a plan's opened window.
#include <QApplication>
#include <QAbstractButton>
#include <QElapsedTimer>
#include <QLabel>
#include <QUrl>

#include <csignal>
#include <fstream>
#include <xcb/xcb.h>
#include <gtest/gtest.h>

#include "app/KorvantoApp/controller/RecorderModel.h"
#include "app/KorvantoApp/schedule/ScheduleCenter.h"
#include "app/KorvantoApp/schedule/ScheduleMath.h"
#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "app/KorvantoApp/shell/Shell.h"
#include "app/KorvantoUI/kit/Text.h"
#include "app/KorvantoUI/kit/tests/UiTest.h"
#include "app/KorvantoUI/schedule/SchedulePicker.h"
#include "app/KorvantoUI/shell/Application.h"
#include "app/KorvantoUI/shell/ControllerSide.h"
#include "app/KorvantoUI/shell/TrayItem.h"
#include "app/KorvantoUI/shell/Wiring.h"
#include "platform/exec/Executor.h"
#include "testsupport/DesktopSession.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

using namespace std::chrono_literals;
using WallClock = std::chrono::system_clock;

// Runs the event loop until `done` holds or `limit` of real time has passed.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

double secondsBetween(WallClock::time_point a, WallClock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

std::vector<QString> menuTitles(const std::vector<MenuEntry>& entries) {
    std::vector<QString> titles;
    for (const auto& entry : entries)
        if (const auto* item = std::get_if<MenuEntry::Item>(&entry.value)) titles.push_back(item->title);
    return titles;
}

// Closes the X connection of the program that owns `window` (its program then ends).
void killClientOf(std::uint32_t window) {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (!xcb_connection_has_error(connection)) {
        xcb_kill_client(connection, window);
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }
    xcb_disconnect(connection);
}

class ScheduleDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_DISPLAY();
        environment.set("HOME", home.path().string());
        environment.set("XDG_CONFIG_HOME", (home.path() / "config").string());
        environment.set("XDG_DATA_HOME", (home.path() / "data").string());
        ASSERT_TRUE(Localizer::shared().loadBundledCatalog());
        Localizer::shared().setLanguage("et");
    }

    void TearDown() override {
        ScheduleCenter::shared().cancel(true);
        wiring.reset();
        app.reset();
        // The panel's views are deleted later: before the controller they show goes.
        for (int turn = 0; turn < 5; ++turn) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }

    // Makes the desktop entry `id` (its body after the name) the default application for HTML pages in the
    // test's own XDG folders, and gives a page's file URL.
    std::string pageWithHandler(const std::string& id, const std::string& entry, const std::string& pageName) {
        const auto apps = home.path() / "data" / "applications";
        std::filesystem::create_directories(apps);
        std::ofstream(apps / (id + ".desktop")) << "[Desktop Entry]\nType=Application\nName=Test viewer\n" << entry
                                                 << "MimeType=text/html;\n";
        std::filesystem::create_directories(home.path() / "config");
        std::ofstream(home.path() / "config" / "mimeapps.list")
            << "[Default Applications]\ntext/html=" << id << ".desktop\n";
        const auto page = home.path() / pageName;
        std::ofstream(page) << "<html><body>meeting</body></html>";
        return QUrl::fromLocalFile(QString::fromStdString(page.string())).toString().toStdString();
    }

    // Starts the application as the program does, recording the whole display by default; false when it
    // is not up in time.
    bool launch() {
        settings.saveFolder.set(home.path() / "save");
        settings.countdown.set(0);
        settings.mode.set(RecordMode::display);
        controller = std::make_unique<ControllerSide>(settings);
        app = std::make_unique<Application>(settings, shell, controller->side());
        app->launch({}, {});
        wiring = AppWiring::forApplication(settings, shell, controller->recorder(), *app, "test");
        wiring->launch();
        controller->start();
        recorder = controller->recorder();
        return runUntil([&] { return app->tray() && !recorder->displays().empty(); }, 20s);
    }

    testing::TempDir home;
    testing::ScopedEnvironment environment;
    MainExecutor::Scope restore{MainExecutor::get()};
    MemoryDefaultsStore defaults;
    AppSettings settings{defaults};
    std::unique_ptr<ControllerSide> controller;
    Shell shell;
    std::unique_ptr<Application> app;
    std::unique_ptr<AppWiring> wiring;
    std::shared_ptr<RecorderModel> recorder;
};

// One running application, two schedules: a few seconds ahead without a plan (the tray shows the
// pending start and offers its cancel; the recording starts and stops at the set times and the file
// holds that span), then a plan with a local page whose handler here is a small test program (xmessage,
// the default for text/html in the test's own XDG folders): it is opened ahead of the start, its window
// is recorded alone, and the mode comes back afterwards.
TEST_F(ScheduleDesktop, SchedulesStartAndStopOnTimeAndAPlanRecordsTheOpenedWindow) {
    const std::string pageUrl =
        pageWithHandler("lumbrevix-test-viewer", "Exec=xmessage -geometry 640x360+40+40 %u\n", "meeting.html");
    ASSERT_TRUE(launch());

    ScheduleCenter& center = ScheduleCenter::shared();
    const WallClock::time_point start = WallClock::now() + 3s;
    const WallClock::time_point end = start + 5s;
    ASSERT_TRUE(center.schedule(start, std::nullopt, end));
    EXPECT_TRUE(center.keepingAwake());
    const QString label = qs(ScheduleMath::label(start, WallClock::now(), localScheduleZone()));
    EXPECT_TRUE(app->tray()->tooltip().contains("Salvestus algab " + label)) << app->tray()->tooltip().toStdString();
    EXPECT_TRUE(app->tray()->tooltip().endsWith(qs(" " + ScheduleCenter::hm(start))));
    const auto titles = menuTitles(app->statusMenu());
    EXPECT_NE(std::find(titles.begin(), titles.end(), "Tühista ajastus (" + label + ")"), titles.end());

    ASSERT_TRUE(runUntil([&] { return recorder->phase().kind != Phase::Kind::idle; }, 10s));
    const WallClock::time_point began = WallClock::now();
    EXPECT_GE(secondsBetween(start, began), -0.05) << "never before its time";
    EXPECT_LT(secondsBetween(start, began), 1.2);
    ASSERT_TRUE(runUntil([&] { return recorder->phase().kind == Phase::Kind::recording; }, 20s));
    const WallClock::time_point recording = WallClock::now();
    EXPECT_FALSE(center.keepingAwake());
    ASSERT_TRUE(center.note());
    EXPECT_EQ(*center.note(), "Ajastatud salvestus algas kell " + ScheduleCenter::hm(began) + ". Lõpetab ise kell " +
                                  ScheduleCenter::hm(end) + ".");
    EXPECT_EQ(recorder->stopAt(), end);
    {
        // The tools popover's section shows the note, and its button hides it.
        SchedulePicker picker(Palette::darkSet(), settings, center);
        auto* note = picker.findChild<QLabel*>("schedule.note");
        ASSERT_NE(note, nullptr);
        EXPECT_EQ(note->text().toStdString(), *center.note());
        EXPECT_FALSE(center.noteIsMissed());
        picker.findChild<QAbstractButton*>("schedule.note.dismiss")->click();
        EXPECT_FALSE(center.note());
        EXPECT_FALSE(note->parentWidget()->isVisibleTo(&picker));
    }

    ASSERT_TRUE(runUntil([&] { return recorder->phase().kind == Phase::Kind::stopping || recorder->phase().kind == Phase::Kind::done; }, 20s));
    EXPECT_LT(std::abs(secondsBetween(end, WallClock::now())), 1.2) << "stops at its end time";
    ASSERT_TRUE(runUntil([&] { return recorder->phase().kind == Phase::Kind::done; }, 60s));
    const auto file = recorder->phase().delivered->url;
    const auto probe = testing::probeMedia(file);
    ASSERT_TRUE(probe) << file;
    const double duration = std::stod((*probe)["format"]["duration"].get<std::string>());
    // The file covers the recording from the moment the recorder runs (the helper takes its time to
    // start after the scheduled instant) to the end time.
    EXPECT_NEAR(duration, secondsBetween(recording, end), 0.8) << file;
    EXPECT_GT(duration, 1.5) << file;


    recorder->newRecording();
    const WallClock::time_point planStart = WallClock::now() + 4s;
    const WallClock::time_point planEnd = planStart + 4s;
    ASSERT_TRUE(center.schedule(planStart, SchedulePlan({ScheduleTarget::Kind::link, pageUrl}, 3, true), planEnd));
    ASSERT_TRUE(runUntil([&] { return center.openedAt().has_value(); }, 10s));
    EXPECT_LT(std::abs(secondsBetween(planStart - 3s, *center.openedAt())), 1.2) << "opened 3 s ahead";
    EXPECT_EQ(recorder->phase().kind, Phase::Kind::idle);

    ASSERT_TRUE(runUntil([&] { return recorder->phase().kind == Phase::Kind::recording; }, 30s));
    EXPECT_EQ(settings.mode(), RecordMode::window);
    ASSERT_TRUE(recorder->windowID());
    // The viewer goes with the test, whatever happens (it would hold the test's output open).
    struct Viewer {
        std::uint32_t window = 0;
        ~Viewer() { killClientOf(window); }
    } viewer{*recorder->windowID()};
    const auto windows = recorder->windows();
    const auto chosen = std::find_if(windows.begin(), windows.end(), [&](const WindowInfo& w) { return w.id == *recorder->windowID(); });
    ASSERT_NE(chosen, windows.end());
    EXPECT_EQ(QString::fromStdString(chosen->bundleID.value_or("")).toLower(), "xmessage");
    ASSERT_TRUE(center.note());
    EXPECT_NE(center.note()->find("Salvestan akent"), std::string::npos) << *center.note();

    ASSERT_TRUE(runUntil([&] { return recorder->phase().kind == Phase::Kind::done; }, 60s));
    const auto windowProbe = testing::probeMedia(recorder->phase().delivered->url);
    ASSERT_TRUE(windowProbe);
    const auto& video = (*windowProbe)["streams"][0];
    // The window, not the 1920 × 1080 display.
    EXPECT_LT(video["width"].get<int>(), 1000);
    EXPECT_LT(video["height"].get<int>(), 700);
    ASSERT_TRUE(runUntil([&] { return settings.mode() == RecordMode::display; }, 5s)) << "the mode comes back";
}

// A page whose handler (a script, as many browsers' are) shows its window 5 s after the opening, while
// another program opens a window meanwhile: earlier, larger and with the page's name in its title, so
// only its application tells it apart. The page's window is recorded, with its own size.
TEST_F(ScheduleDesktop, APlanRecordsTheWindowOfTheTargetsHandlerNotAnotherNewWindow) {
    const auto script = home.path() / "agenda-viewer.sh";
    const auto pidFile = home.path() / "agenda-viewer.pid";
    testing::writeText(script, "#!/bin/sh\necho $$ > '" + pidFile.string() +
                                   "'\nsleep 5\nexec xmessage -title \"Agenda - Test viewer\" -geometry 640x360+40+40 \"$1\"\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const std::string pageUrl = pageWithHandler(
        "lumbrevix-agenda-viewer", "Exec=" + script.string() + " %u\nStartupWMClass=Xmessage\n", "agenda.html");
    // The handler goes with the test, whatever happens (it would hold the test's output open).
    struct Handler {
        std::filesystem::path pidFile;
        ~Handler() {
            if (const auto text = testing::readText(pidFile); !text.empty()) kill(std::stoi(text), SIGTERM);
        }
    } handler{pidFile};
    ASSERT_TRUE(launch());

    ScheduleCenter& center = ScheduleCenter::shared();
    const WallClock::time_point start = WallClock::now() + 1s;
    ASSERT_TRUE(center.schedule(start, SchedulePlan({ScheduleTarget::Kind::link, pageUrl}, 0, true), start + 11s));
    ASSERT_TRUE(runUntil([&] { return center.openedAt().has_value(); }, 10s));
    const auto other = testing::ChildProcess::start(
        {"xterm", "-T", "agenda.html - notes", "-geometry", "120x50+700+40", "-e", "sleep", "60"});
    ASSERT_TRUE(other);

    ASSERT_TRUE(runUntil([&] { return recorder->phase().kind == Phase::Kind::recording; }, 20s));
    const auto windows = recorder->windows();
    auto titled = [&](const std::string& title) {
        return std::find_if(windows.begin(), windows.end(), [&](const WindowInfo& w) { return w.title == title; });
    };
    const auto chosen = titled("Agenda - Test viewer");
    ASSERT_NE(chosen, windows.end());
    EXPECT_EQ(recorder->windowID(), chosen->id);
    EXPECT_EQ(chosen->bundleID, "Xmessage");
    EXPECT_GE(secondsBetween(*center.openedAt(), WallClock::now()), 5) << "not before the page's window came";
    const auto xterm = titled("agenda.html - notes");
    ASSERT_NE(xterm, windows.end()) << "the other window was there to take";
    EXPECT_TRUE(center.note() && center.note()->find("Salvestan akent „Agenda - Test viewer“") != std::string::npos)
        << center.note().value_or("");

    ASSERT_TRUE(runUntil([&] { return recorder->phase().kind == Phase::Kind::done; }, 20s));
    const auto probe = testing::probeMedia(recorder->phase().delivered->url);
    ASSERT_TRUE(probe);
    const auto& video = (*probe)["streams"][0];
    EXPECT_NEAR(video["width"].get<int>(), chosen->width, 2);
    EXPECT_NEAR(video["height"].get<int>(), chosen->height, 2);
    EXPECT_GT(std::abs(video["height"].get<int>() - xterm->height), 100) << "not the other window's size";
}

}  // namespace
}  // namespace korvanto
