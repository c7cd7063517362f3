#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

#include "app/KorvantoUI/kit/LumbrevixPanel.h"
#include "app/KorvantoUI/kit/tests/UiTest.h"
#include "app/KorvantoUI/shell/OwnWindowRegistry.h"
#include "app/KorvantoUI/shell/QuitCoordinator.h"
#include "app/KorvantoUI/shell/SingleInstance.h"
#include "app/KorvantoUI/shell/TrayItem.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

using Q = QuitCoordinator;

// A fake controller side: records what the coordinator does and lets the test finish the recording.
struct QuitFixture {
    Q::Decision decision = Q::Decision::quitNow;
    bool consent = true;
    std::vector<std::string> log;
    std::function<void(Q::Outcome)> pendingFinish;
    std::optional<bool> replied;
    bool mayRelaunch = true;
    int successors = 0;
    std::vector<Q::Alert> asked;

    Q::Hooks hooks() {
        return {[this](Q::Reason reason) {
                    log.push_back(reason == Q::Reason::user ? "decide:user" : "decide:logout");
                    return decision;
                },
                [this] { log.push_back("cancelStart"); },
                [this] { log.push_back("stopMic"); },
                [this] { log.push_back("showPanel"); },
                [this](std::function<void(Q::Outcome)> done) {
                    log.push_back("finish");
                    pendingFinish = std::move(done);
                },
                [this](Q::Alert alert) {
                    asked.push_back(alert);
                    return consent;
                },
                [this](bool quit) { replied = quit; },
                [this] { return mayRelaunch; },
                [this] { ++successors; }};
    }
};

TEST(QuitCoordinatorTest, CarriesOutEveryDecision) {
    struct Case {
        Q::Decision decision;
        bool consent;
        Q::Answer answer;
        std::vector<std::string> log;
        std::optional<bool> replied;
    };
    const std::vector<Case> cases{
        {Q::Decision::quitNow, true, Q::Answer::now, {"decide:user", "stopMic"}, true},
        {Q::Decision::cancelStartThenQuit, true, Q::Answer::now, {"decide:user", "cancelStart", "stopMic"}, true},
        {Q::Decision::askRecording, false, Q::Answer::cancel, {"decide:user"}, std::nullopt},  // keep recording
        {Q::Decision::askRecording, true, Q::Answer::later, {"decide:user", "showPanel", "finish"}, std::nullopt},
        {Q::Decision::askAssembling, false, Q::Answer::cancel, {"decide:user"}, std::nullopt},
        {Q::Decision::waitThenQuit, true, Q::Answer::later, {"decide:user", "showPanel", "finish"}, std::nullopt},
    };
    for (const auto& c : cases) {
        QuitFixture f;
        f.decision = c.decision;
        f.consent = c.consent;
        Q quit(f.hooks());
        EXPECT_EQ(quit.requestQuit(Q::Reason::user), c.answer) << static_cast<int>(c.decision);
        EXPECT_EQ(f.log, c.log) << static_cast<int>(c.decision);
        EXPECT_EQ(f.replied, c.replied) << static_cast<int>(c.decision);
    }
    EXPECT_EQ(Q::alertText(Q::Alert::recording).message, "Salvestus käib");
    EXPECT_EQ(Q::alertText(Q::Alert::recording).consent, "Lõpeta ja salvesta");
    EXPECT_EQ(Q::alertText(Q::Alert::recording).refusal, "Jätka salvestamist");
}

TEST(QuitCoordinatorTest, FinishingRepliesOnceAndKeptPartsKeepTheUserIn) {
    // A second quit while finishing is cancelled; the first still completes.
    QuitFixture f;
    f.decision = Q::Decision::askRecording;
    Q quit(f.hooks());
    ASSERT_EQ(quit.requestQuit(Q::Reason::user), Q::Answer::later);
    EXPECT_EQ(quit.requestQuit(Q::Reason::user), Q::Answer::cancel);
    EXPECT_EQ(f.asked.size(), 1u);
    ASSERT_TRUE(f.pendingFinish);
    f.pendingFinish(Q::Outcome::delivered);
    EXPECT_EQ(f.replied, true);
    EXPECT_FALSE(quit.finishing());

    // Parts kept at a user's quit: the application stays open with the panel shown.
    QuitFixture kept;
    kept.decision = Q::Decision::finishThenQuit;
    Q keptQuit(kept.hooks());
    keptQuit.requestQuit(Q::Reason::user);
    kept.pendingFinish(Q::Outcome::partsKept);
    EXPECT_EQ(kept.replied, false);
    EXPECT_EQ(kept.log.back(), "showPanel");

    // The same at a logout (SIGTERM): no alert, and it ends.
    QuitFixture logout;
    logout.decision = Q::Decision::finishThenQuit;
    Q logoutQuit(logout.hooks());
    EXPECT_EQ(logoutQuit.requestQuit(Q::Reason::logout), Q::Answer::later);
    logout.pendingFinish(Q::Outcome::partsKept);
    EXPECT_EQ(logout.replied, true);
    EXPECT_TRUE(logout.asked.empty());
}

TEST(QuitCoordinatorTest, RelaunchStartsTheSuccessorOnlyOnceTheQuitIsDecided) {
    QuitFixture busy;
    busy.mayRelaunch = false;  // recording, starting or repairing
    Q refused(busy.hooks());
    EXPECT_FALSE(refused.relaunch());
    EXPECT_TRUE(busy.log.empty());
    EXPECT_EQ(busy.successors, 0);

    QuitFixture idle;
    Q now(idle.hooks());
    EXPECT_TRUE(now.relaunch());
    EXPECT_EQ(idle.successors, 1);
    EXPECT_EQ(idle.replied, true);

    // The rule asks and the user keeps the application: no stray successor later.
    QuitFixture asking;
    asking.decision = Q::Decision::askAssembling;
    asking.consent = false;
    Q kept(asking.hooks());
    EXPECT_FALSE(kept.relaunch());
    EXPECT_EQ(asking.successors, 0);
    asking.decision = Q::Decision::quitNow;
    kept.requestQuit(Q::Reason::user);
    EXPECT_EQ(asking.successors, 0);
}

TEST(StatusMenuTest, EntriesFollowTheState) {
    REQUIRE_DISPLAY();  // the entries carry rendered symbols
    auto ids = [](const std::vector<MenuEntry>& entries) {
        std::vector<std::pair<std::string, bool>> result;
        for (const auto& e : entries)
            if (auto* item = std::get_if<MenuEntry::Item>(&e.value))
                result.emplace_back(item->objectName.isEmpty() ? item->title.toStdString() : item->objectName.toStdString(),
                                    item->enabled);
        return result;
    };
    StatusMenuState idle;
    auto entries = ids(statusMenuEntries(idle, {}));
    const std::vector<std::pair<std::string, bool>> expected{
        {"menu.photoArea", true}, {"menu.videoArea", true}, {"menu.photoScreen", true}, {"menu.record", true},
        {"menu.togglePanel", true}, {"menu.library", true}, {"menu.share", false}, {"menu.recover", false},
        {"menu.settings", true}, {"menu.quit", true}};
    EXPECT_EQ(entries, expected);
    idle.repairable = true;
    EXPECT_EQ(ids(statusMenuEntries(idle, {}))[7], (std::pair<std::string, bool>{"menu.recover", true}));
    idle.recovering = true;
    EXPECT_EQ(ids(statusMenuEntries(idle, {}))[7], (std::pair<std::string, bool>{"menu.recover", false}));

    StatusMenuState paused;
    paused.busy = paused.paused = true;
    paused.canRecord = false;
    paused.scheduleLabel = "homme 14:30";  // no schedule item while busy
    entries = ids(statusMenuEntries(paused, {}));
    EXPECT_EQ(entries[0].first, "menu.stop");
    EXPECT_EQ(entries[1].first, "Jätka");
    EXPECT_EQ(entries.size(), 8u);

    StatusMenuState series;
    series.seriesSaved = "3 pilti";
    series.canRecord = false;
    series.panelVisible = true;
    series.scheduleLabel = "14:30";
    entries = ids(statusMenuEntries(series, {}));
    EXPECT_EQ(entries[0].first, "menu.stopSeries");
    EXPECT_FALSE(entries[1].second);  // pictures refused while the series runs
    EXPECT_EQ(entries[5].first, "Tühista ajastus (14:30)");
    EXPECT_EQ(entries[6].first, "menu.togglePanel");

    const auto quit = std::get<MenuEntry::Item>(statusMenuEntries(idle, {}).back().value);
    EXPECT_EQ(quit.title, "Sulge Lumbrevix");
}

TEST(TrayItemTest, MarkColoursIconsAndTitle) {
    REQUIRE_DISPLAY();
    // The ring's left edge and the dot's centre at 48 px.
    const QImage recording = TrayItem::mark(TrayItem::markRed, TrayItem::markRed, 48);
    const QImage idle = TrayItem::mark(TrayItem::markGreen, TrayItem::markRed, 48);
    const QColor ring = idle.pixelColor(qRound(2.4 * 2.0) , 24);
    EXPECT_GT(ring.green(), 200);
    EXPECT_LT(ring.red(), 120);
    EXPECT_GT(recording.pixelColor(qRound(2.4 * 2.0), 24).red(), 200);
    const QColor dot = idle.pixelColor(27, 27);
    EXPECT_GT(dot.red(), 180);
    EXPECT_LT(dot.green(), 80);
    EXPECT_EQ(idle.pixelColor(1, 1).alpha(), 0);

    TrayItem tray;
    EXPECT_EQ(tray.iconName(), "mark.green");
    EXPECT_EQ(tray.tooltip(), "Lumbrevix");
    tray.setPhase(StatusPhase::idle, QString("täna 14:30"));
    EXPECT_EQ(tray.iconName(), "calendar.badge.clock");
    EXPECT_EQ(tray.tooltip(), "Salvestus algab täna 14:30");
    tray.setTitle(" 14:30");  // the start, as the status title gives it: not said twice
    EXPECT_EQ(tray.tooltip(), "Salvestus algab täna 14:30");
    tray.setTitle(QString());
    tray.setPhase(StatusPhase::paused);
    EXPECT_EQ(tray.iconName(), "mark.amber");
    tray.setPhase(StatusPhase::stopping);
    EXPECT_EQ(tray.tooltip(), "Oota");
    tray.setPhase(StatusPhase::recording);
    const int writes = tray.titleWrites();
    tray.setTitle(" 1:05");
    tray.setTitle(" 1:05");
    EXPECT_EQ(tray.titleWrites(), writes + 1);
    EXPECT_EQ(tray.tooltip(), "Salvestab — 1:05");
}

TEST(OwnWindowRegistryTest, OurWindowsCarryTheNeverRecordMarkFromTheirFirstMap) {
    REQUIRE_DISPLAY();
    OwnWindowRegistry registry;
    LumbrevixPanel panel;
    panel.setContent(new QLabel("paneel"));
    QWidget bubble;
    bubble.resize(50, 50);
    registry.exempt(&bubble);
    panel.show();
    bubble.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    EXPECT_EQ(OwnWindowRegistry::mark(static_cast<std::uint32_t>(panel.winId())), 0u);
    EXPECT_EQ(OwnWindowRegistry::mark(static_cast<std::uint32_t>(bubble.winId())), 1u);
    QMenu menu;
    menu.addAction("üks");
    menu.popup(QPoint(10, 10));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    EXPECT_EQ(OwnWindowRegistry::mark(static_cast<std::uint32_t>(menu.winId())), 0u);
    menu.close();
    const auto hidden = registry.hiddenFromCapture();
    EXPECT_EQ(hidden, std::vector<std::uint32_t>{static_cast<std::uint32_t>(panel.winId())});
}

TEST(SingleInstanceTest, ASecondLaunchAsksTheRunningCopyToShowItsPanel) {
    REQUIRE_DISPLAY();
    testing::TempDir temp;
    const QString path = SingleInstance::socketPath(QString::fromStdString(temp.path().string()));
    EXPECT_FALSE(SingleInstance::askToShowPanel(path, 200));  // nobody listens
    SingleInstance running;
    ASSERT_TRUE(running.listen(path));
    int shown = 0;
    QObject::connect(&running, &SingleInstance::showPanelRequested, [&] { ++shown; });
    // The asking side blocks, so it runs in a child process of its own (like a second launch would).
    QProcess second;
    second.start("python3", {"-c",
                             "import socket,sys\n"
                             "s=socket.socket(socket.AF_UNIX)\n"
                             "s.connect(sys.argv[1]); s.sendall(b'show-panel\\n'); print(s.recv(8).decode(), end='')",
                             path});
    ASSERT_TRUE(testing::processUntil([&] { return second.state() == QProcess::NotRunning; }, std::chrono::seconds(10)));
    EXPECT_EQ(second.readAllStandardOutput(), "ok\n");
    EXPECT_EQ(shown, 1);
    // Anything else is not heard.
    QProcess wrong;
    wrong.start("python3", {"-c",
                            "import socket,sys\n"
                            "s=socket.socket(socket.AF_UNIX)\n"
                            "s.connect(sys.argv[1]); s.sendall(b'quit\\n'); print(s.recv(8).decode(), end='')",
                            path});
    ASSERT_TRUE(testing::processUntil([&] { return wrong.state() == QProcess::NotRunning; }, std::chrono::seconds(10)));
    EXPECT_EQ(wrong.readAllStandardOutput(), "");
    EXPECT_EQ(shown, 1);
}

}  // namespace
}  // namespace korvanto
