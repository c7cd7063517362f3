// Scheduled recordings in the running application (in process, on the test display and sound server,
// through the real recorder helper), judged by ffprobe: the times, the tray, and a plan's opened window.
#include <QApplication>
#include <QAbstractButton>
#include <QElapsedTimer>
#include <QLabel>
#include <QUrl>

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

    testing::TempDir home;
    testing::ScopedEnvironment environment;
};

// One running application, two schedules: a few seconds ahead without a plan (the tray shows the
// pending start and offers its cancel; the recording starts and stops at the set times and the file
// holds that span), then a plan with a local page whose handler here is a small test program (xmessage,
// the default for text/html in the test's own XDG folders): it is opened ahead of the start, its window
// is recorded alone, and the mode comes back afterwards.
TEST_F(ScheduleDesktop, SchedulesStartAndStopOnTimeAndAPlanRecordsTheOpenedWindow) {
    const auto apps = home.path() / "data" / "applications";
    std::filesystem::create_directories(apps);
    std::ofstream(apps / "lumbrevix-test-viewer.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test viewer\nExec=xmessage -geometry 640x360+40+40 %u\n"
           "MimeType=text/html;\n";
    std::filesystem::create_directories(home.path() / "config");
    std::ofstream(home.path() / "config" / "mimeapps.list")
        << "[Default Applications]\ntext/html=lumbrevix-test-viewer.desktop\n";
    const auto page = home.path() / "meeting.html";
    std::ofstream(page) << "<html><body>meeting</body></html>";
    const std::string pageUrl = QUrl::fromLocalFile(QString::fromStdString(page.string())).toString().toStdString();


    MainExecutor::Scope restore(MainExecutor::get());
    MemoryDefaultsStore defaults;
    AppSettings settings(defaults);
    settings.saveFolder.set(home.path() / "save");
    settings.countdown.set(0);
    settings.mode.set(RecordMode::display);
    ControllerSide controller(settings);
    Shell shell;
    auto app = std::make_unique<Application>(settings, shell, controller.side());
    app->launch({}, {});
    auto wiring = AppWiring::forApplication(settings, shell, controller.recorder(), *app, "test");
    wiring->launch();
    controller.start();
    const auto recorder = controller.recorder();
    ASSERT_TRUE(runUntil([&] { return app->tray() && !recorder->displays().empty(); }, 20s));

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

    wiring.reset();
    app.reset();
    // The panel's views are deleted later: before the controller they show goes.
    for (int turn = 0; turn < 5; ++turn) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

}  // namespace
}  // namespace korvanto
