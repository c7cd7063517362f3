// The application's wiring against a real controller on a fake environment, fake desktop hot keys, a
// fake microphone meter and a fake activity log: the hot keys from the preferences with their notices,
// the controller's hooks, and the phase changes that bring the panel back.
#include <QApplication>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "app/KorvantoApp/controller/RecorderModel.h"
#include "app/KorvantoApp/engines/ActivityHooks.h"
#include "app/KorvantoApp/engines/testing/QuietEnvironment.h"
#include "app/KorvantoApp/hotkeys/HotKeyCenter.h"
#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "app/KorvantoApp/settings/HotkeyKeys.h"
#include "app/KorvantoApp/shell/Shell.h"
#include "app/KorvantoUI/camera/CameraBubble.h"
#include "app/KorvantoUI/kit/Palette.h"
#include "app/KorvantoUI/kit/tests/UiTest.h"
#include "app/KorvantoUI/panel/SourceRows.h"
#include "platform/camera/synthetic/SyntheticCamera.h"
#include "testsupport/ScopedEnvironment.h"
#include "app/KorvantoUI/overlays/OverlayCenter.h"
#include "app/KorvantoUI/shell/ControllerSide.h"
#include "app/KorvantoUI/shell/RecorderPanelModel.h"
#include "core/session/Manifest.h"
#include "app/KorvantoUI/shell/Wiring.h"
#include "platform/exec/Executor.h"
#include "platform/exec/qt/QtExecutor.h"
#include "testsupport/TestSupport.h"

namespace korvanto::wiring_test {
namespace {

struct FakeDesktop {
    std::map<int, KeyChord> held;
    std::set<std::uint32_t> takenByOthers;  // key codes another program holds
    GlobalHotkeys::Handler handler;
    int opened = 0;
    std::uint32_t keptModifiers = 0;  // modifier bits whose keys another program grabs
};

class FakeHotkeys final : public GlobalHotkeys {
public:
    explicit FakeHotkeys(FakeDesktop& desktop) : desktop_(desktop) {}
    void setHandler(Handler handler) override { desktop_.handler = std::move(handler); }
    HotkeyResult registerHotkey(int id, const KeyChord& chord) override {
        desktop_.held.erase(id);
        if (desktop_.takenByOthers.contains(chord.keyCode)) return {HotkeyError::taken};
        desktop_.held[id] = chord;
        return {};
    }
    void unregisterHotkey(int id) override { desktop_.held.erase(id); }
    void unregisterAll() override { desktop_.held.clear(); }
    std::uint32_t modifiersHeldElsewhere(const KeyChord& chord) override { return chord.modifiers & desktop_.keptModifiers; }

private:
    FakeDesktop& desktop_;
};

class FakeMeter final : public MicMeter {
public:
    int stops = 0;
    void start(const std::string&) override {}
    void stop() override { ++stops; }
    float level() const override { return 0; }
    bool running() const override { return false; }
};

class FakeActivity final : public ActivityHooks {
public:
    std::vector<std::string> calls;
    bool open(const std::filesystem::path& dir, const std::string& id, const CaptureOptions&, const std::string& version,
              bool clicks, bool ax) override {
        calls.push_back("open " + dir.filename().string() + " " + id + " " + version + (clicks ? " clicks" : "") + (ax ? " ax" : ""));
        return true;
    }
    void markStarted() override { calls.push_back("started"); }
    void markPause(bool paused) override { calls.push_back(paused ? "pause" : "resume"); }
    void close() override { calls.push_back("close"); }
};

struct WiringTest : public ::testing::Test {
    void SetUp() override {
        if (!testing::uiApp()) GTEST_SKIP() << "no X display";
        scope = std::make_unique<MainExecutor::Scope>(QtExecutor::make());
        Localizer::shared().setLanguage("et");
        model = RecorderModel::make(std::make_shared<testing::QuietEnvironment>(), Storage(dir.path() / "save", dir.path() / "sessions"),
                                    &settings, false);
        center = std::make_unique<HotKeyCenter>(
            [this] {
                ++desktop.opened;
                return std::make_unique<FakeHotkeys>(desktop);
            },
            [](std::function<void()> work) { work(); });
    }
    void TearDown() override {
        wiring.reset();
        center.reset();
    }
    AppWiring& wire() {
        AppWiring::Windows windows;
        windows.showPanel = [this] {
            ++shown;
            visible = true;
        };
        windows.hidePanel = [this] {
            ++hidden;
            visible = false;
        };
        windows.panelVisible = [this] { return visible; };
        windows.beep = [this] { ++beeps; };
        AppWiring::Parts parts;
        parts.hotkeys = center.get();
        parts.meter = std::make_unique<FakeMeter>();
        parts.activity = activity;
        parts.version = "9.9";
        parts.overlays = overlays;
        parts.cameraFrames = cameraFrames;
        if (cameraFrames)
            parts.cameraFileFactory = [](const std::filesystem::path&, int, std::optional<std::int64_t>, bool, bool) {
                return std::shared_ptr<CameraFileRecorder>();
            };
        wiring = std::make_unique<AppWiring>(settings, shell, model, std::move(windows), std::move(parts));
        return *wiring;
    }
    static void settle() {
        for (int i = 0; i < 4; ++i) QApplication::processEvents();
    }

    std::unique_ptr<MainExecutor::Scope> scope;
    testing::TempDir dir;
    MemoryDefaultsStore defaults;
    AppSettings settings{defaults};
    Shell shell;
    std::shared_ptr<RecorderModel> model;
    FakeDesktop desktop;
    std::unique_ptr<HotKeyCenter> center;
    std::shared_ptr<FakeActivity> activity = std::make_shared<FakeActivity>();
    std::unique_ptr<AppWiring> wiring;
    OverlayCenter* overlays = nullptr;
    std::shared_ptr<CameraFrameSource> cameraFrames;
    int shown = 0, hidden = 0, beeps = 0;
    bool visible = true;
};

TEST_F(WiringTest, HotKeysFromThePreferencesWithOneNoticePerRefusedKey) {
    desktop.takenByOthers = {settings.hotkeyRecord()->keyCode};
    AppWiring& w = wire();
    w.registerHotkeys();
    ASSERT_EQ(shell.hotkeyNotices().size(), 1u);
    EXPECT_NE(shell.hotkeyNotices()[0].text().find("on juba mõne teise rakenduse kasutuses."), std::string::npos)
        << shell.hotkeyNotices()[0].text();
    EXPECT_EQ(desktop.held.size(), 2u);
    EXPECT_FALSE(desktop.held.contains(HotKeyCenter::recordId));
    // The drawing key reaches the application (refused with a beep: nothing is recorded); the record key
    // held by another program does nothing here.
    desktop.handler(HotKeyCenter::drawId);
    EXPECT_EQ(beeps, 1);
    desktop.handler(HotKeyCenter::recordId);
    EXPECT_EQ(model->phase().kind, Phase::Kind::idle);

    // Registering again after the preferences changed frees what was held: empty preferences hold nothing.
    desktop.takenByOthers.clear();
    settings.hotkeyRecord.set(std::nullopt);
    settings.hotkeyPause.set(std::nullopt);
    settings.hotkeyDraw.set(std::nullopt);
    w.registerHotkeys();
    EXPECT_TRUE(shell.hotkeyNotices().empty());
    EXPECT_TRUE(desktop.held.empty());
}

// The panel tells the first shortcut problems and, while it shows them, follows the shortcuts: a record
// key another program holds (KWin holds Ctrl+Super+A) is told until a shortcut chosen anew works, a new
// problem replaces the old one, and once the box was closed nothing comes back.
TEST_F(WiringTest, ThePanelsShortcutNoticeGoesOnceTheNewShortcutWorks) {
    const std::string way = "Vali teine kiirklahv: Seaded → Kiirklahvid.";
    const Hotkey ctrlAltR{15, Hotkey::control | Hotkey::option}, ctrlAltT{17, Hotkey::control | Hotkey::option};
    auto panelSays = [this] {
        std::vector<std::string> texts;
        for (const LText& text : model->settingsNotices()) texts.push_back(text.text());
        return texts;
    };
    desktop.takenByOthers = {Hotkey::defaultRecord.keyCode};
    AppWiring& w = wire();
    w.registerHotkeys();
    EXPECT_EQ(panelSays(), (std::vector<std::string>{"Ctrl+Super+A on juba mõne teise rakenduse kasutuses.", way}));

    desktop.takenByOthers = {ctrlAltR.keyCode};
    settings.hotkeyRecord.set(ctrlAltR);
    w.registerHotkeys();
    EXPECT_EQ(panelSays(), (std::vector<std::string>{"Ctrl+Alt+R on juba mõne teise rakenduse kasutuses.", way}));

    settings.hotkeyRecord.set(ctrlAltT);
    w.registerHotkeys();
    EXPECT_TRUE(panelSays().empty());
    EXPECT_TRUE(shell.hotkeyNotices().empty());
    EXPECT_EQ(desktop.held.at(HotKeyCenter::recordId), keyChord(ctrlAltT));

    // Told once a run: a problem after the box emptied, or after it was closed, stays in the Hotkeys tab.
    settings.hotkeyRecord.set(ctrlAltR);
    w.registerHotkeys();
    EXPECT_TRUE(panelSays().empty());
    EXPECT_EQ(shell.hotkeyNotices().size(), 1u);
}

TEST_F(WiringTest, EmptyPreferencesNeverOpenTheDesktopsHotKeys) {
    settings.hotkeyRecord.set(std::nullopt);
    settings.hotkeyPause.set(std::nullopt);
    settings.hotkeyDraw.set(std::nullopt);
    wire().registerHotkeys();
    EXPECT_EQ(desktop.opened, 0);
    EXPECT_TRUE(shell.hotkeyNotices().empty());
}

TEST_F(WiringTest, ControllerHooksReachTheMeterThePanelAndTheActivityLog) {
    wire().wireShell();
    settings.activityLog.set(true);
    settings.showControlBar.set(false);
    model->onWillStart();
    EXPECT_EQ(static_cast<FakeMeter&>(wiring->meter()).stops, 1);
    EXPECT_EQ(hidden, 1);

    struct Case {
        RecordMode mode;
        bool logged;
    };
    for (const Case c : {Case{RecordMode::display, true}, Case{RecordMode::area, true}, Case{RecordMode::window, true},
                         Case{RecordMode::camera, false}, Case{RecordMode::audio, false}}) {
        activity->calls.clear();
        settings.mode.set(c.mode);
        model->onSessionWillStart(dir.path() / "session", "rec-1", CaptureOptions{});
        EXPECT_EQ(activity->calls.size(), c.logged ? 1u : 0u) << static_cast<int>(c.mode);
    }
    settings.mode.set(RecordMode::display);
    model->onSessionWillStart(dir.path() / "session", "rec-2", CaptureOptions{});
    model->onSessionStarted();
    model->onSessionPause(true);
    model->onSessionPause(false);
    model->onSessionEnded(dir.path() / "session");
    EXPECT_EQ(activity->calls, (std::vector<std::string>{"open session rec-2 9.9 ax", "started", "pause", "resume", "close"}));

    // With the activity log off nothing is opened.
    activity->calls.clear();
    settings.activityLog.set(false);
    model->onSessionWillStart(dir.path() / "session", "rec-3", CaptureOptions{});
    EXPECT_TRUE(activity->calls.empty());
}

// A camera bubble that runs: it takes any recorder.
class RunningBubble final : public CameraFrameSource {
public:
    bool attach(std::shared_ptr<CameraFileRecorder>) override { return true; }
    bool canAttach() const override { return true; }
    void detach() override {}
    void setBubbleInScreenRecording(bool) override {}
};

TEST_F(WiringTest, TheCameraFileJoinsTheTakeOnlyWithTheBubbleTheShellHandsOver) {
    settings.cameraSeparateFile.set(true);
    settings.cameraUID.set(std::string("camera-1"));
    settings.mode.set(RecordMode::display);
    wire().wireShell();
    EXPECT_EQ(model->takeSources().size(), 1u) << "no bubble: no camera file";

    wiring.reset();
    cameraFrames = std::make_shared<RunningBubble>();
    wire().wireShell();
    const auto sources = model->takeSources();
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_TRUE(sources[1].isCamera());
    // A wiring that is gone leaves the controller no camera of its own.
    wiring.reset();
    EXPECT_EQ(model->takeSources().size(), 1u);
}

// The panel's camera row → the bubble: the chosen camera opens it, the controller records its window
// in camera mode, the mode's change re-applies it, and only a running camera makes a camera file.
TEST_F(WiringTest, TheCameraRowsChoiceReachesTheBubbleAndTheController) {
    Localizer::shared().loadBundledCatalog();
    testing::ScopedEnvironment env;
    env.set(SyntheticCamera::environmentVariable, "pattern:320x240@30");
    auto bubble = std::make_shared<CameraBubble>();
    shell.setCameras({{SyntheticCamera::uid, "Testkaamera"}, {CameraBubble::testPatternUID, "Testmuster"}});
    settings.mode.set(RecordMode::display);
    settings.cameraSeparateFile.set(true);
    AppWiring& w = wire();
    w.setCameraBubble(bubble);
    w.wireShell();
    w.wireModel();
    EXPECT_FALSE(model->cameraWindowID());
    CameraRow row(Palette::darkSet(), settings, shell);
    auto choose = [&](const std::string& title) {
        for (const auto& entry : row.menu())
            if (const auto* item = std::get_if<MenuEntry::Item>(&entry.value))
                if (item->title.toStdString() == title) return item->action();
        ADD_FAILURE() << "no entry " << title;
    };
    choose("Testmuster");
    ASSERT_TRUE(bubble->window());
    EXPECT_EQ(bubble->currentUID(), std::string(CameraBubble::testPatternUID));
    EXPECT_EQ(model->takeSources().size(), 1u) << "the test pattern makes no camera file";
    choose("Testkaamera");
    EXPECT_EQ(bubble->currentUID(), std::string(SyntheticCamera::uid));
    EXPECT_EQ(model->takeSources().size(), 2u);
    EXPECT_EQ(model->cameraWindowID(), std::uint32_t(bubble->window()->winId()));
    // Camera mode has a camera of its own: the bubble follows the mode.
    settings.cameraModeUID.set(std::string(SyntheticCamera::uid));
    settings.mode.set(RecordMode::camera);
    ASSERT_TRUE(testing::processUntil([&] { return bubble->window() && bubble->window()->size() == QSize(640, 360); }));
    settings.mode.set(RecordMode::display);
    ASSERT_TRUE(testing::processUntil([&] { return bubble->window() && bubble->window()->size() == QSize(200, 200); }));
    choose("Väljas");
    EXPECT_FALSE(bubble->window());
    EXPECT_FALSE(model->cameraWindowID());
    wiring.reset();
}

TEST_F(WiringTest, ThePanelSeesTheControllersSoundWarningTakeAndRecoveryOnDemand) {
    RecorderPanelModel panel(model);
    int setupChanges = 0;
    QObject::connect(&panel, &PanelModel::changed, [&](PanelModel::Field f) {
        if (f == PanelModel::Field::setup) ++setupChanges;
    });
    model->audioAppsLoaded.set(true);
    model->systemAudio.set(true);
    model->systemAudioApps.set({"org.example.Music"});
    ASSERT_TRUE(panel.appSoundWarning());
    EXPECT_NE(panel.appSoundWarning()->find("Music"), std::string::npos) << *panel.appSoundWarning();
    setupChanges = 0;
    panel.keepAppSoundChoice();
    EXPECT_FALSE(panel.appSoundWarning());
    EXPECT_GE(setupChanges, 1) << "the setup view hides the kept warning";

    EXPECT_EQ(panel.takeSources(), 1);
    ASSERT_TRUE(model->addTakeSource(TakeSourceKind::display(1)));
    EXPECT_EQ(panel.takeSources(), 2);

    panel.recoverOnDemand();
    settle();
    const auto messages = panel.recoveryMessages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Katkenud salvestusi ei ole."), messages.end())
        << ::testing::PrintToString(messages);
}

// The recovery entry of the status menu is offered whenever an unfinished session waits (also after
// "Hiljem" put its repair off), and the recordings list's reload forgets the notice of a session that was
// repaired meanwhile.
TEST_F(WiringTest, RecoveryFollowsTheUnfinishedSessionsOnDisk) {
    RecorderPanelModel panel(model);
    EXPECT_FALSE(panel.repairable());
    const auto session = dir.path() / "sessions" / "2026-02-03 10.00.00";
    std::filesystem::create_directories(session);
    testing::writeText(session / "part-0001.mov", std::string(4096, 'x'));
    Manifest{}.save(session);
    EXPECT_TRUE(panel.repairable());
    model->pendingRepair.set(session);
    model->repairLater();
    EXPECT_TRUE(panel.repairable()) << "put off with Hiljem";
    ASSERT_EQ(model->recoveryNotices().size(), 1u);

    auto store = makeLibraryStore(model, LibraryStore::Services{});
    store->reload();
    EXPECT_EQ(model->recoveryNotices().size(), 1u) << "still unfinished";
    std::filesystem::remove_all(session);  // repaired from the recordings window
    store->reload();
    EXPECT_TRUE(model->recoveryNotices().empty());
    EXPECT_FALSE(panel.repairable());
}

TEST_F(WiringTest, AFailedStartAndRecoveredRecordingsBringTheHiddenPanelBack) {
    visible = false;
    wire().wireModel();
    settle();
    EXPECT_EQ(shown, 0);  // idle without an error at launch
    model->errorNotice.set(LT("Salvestamine ei alanud"));
    model->phase.set(Phase::idle());
    settle();
    EXPECT_EQ(shown, 1);
    visible = false;
    model->recoveryNotices.set({LT("Taastasin katkenud salvestuse (%@)", "4 s")});
    settle();
    EXPECT_EQ(shown, 2);
}

// The overlays follow the phase and the tool switches; the drawing command needs a display or area
// recording and starts them when they are not up.
TEST_F(WiringTest, OverlaysFollowThePhaseTheSwitchesAndTheDrawingCommand) {
    OverlayCenter center(OverlayCenter::Sources{nullptr, [] { return false; }, [] { return true; }, false});
    overlays = &center;
    settings.mode.set(RecordMode::display);
    settings.showClicks.set(false);
    settings.showKeys.set(false);
    settings.drawingBar.set(false);
    wire().wireModel();
    settle();
    wiring->toggleDrawingFromAnywhere();
    EXPECT_EQ(beeps, 1);  // idle
    EXPECT_FALSE(center.active());

    model->phase.set(Phase{Phase::Kind::recording});
    settle();
    EXPECT_FALSE(center.active());  // every switch off
    settings.showClicks.set(true);
    settle();
    EXPECT_TRUE(center.active());
    EXPECT_FALSE(center.bar());
    settings.drawingBar.set(true);
    settle();
    EXPECT_TRUE(center.bar());  // re-applied to the running overlays
    model->phase.set(Phase{Phase::Kind::paused});
    settle();
    EXPECT_TRUE(center.active());
    model->phase.set(Phase{Phase::Kind::stopping});
    settle();
    EXPECT_FALSE(center.active());

    settings.showClicks.set(false);
    settings.drawingBar.set(false);
    model->phase.set(Phase{Phase::Kind::recording});
    settle();
    EXPECT_FALSE(center.active());
    wiring->toggleDrawingFromAnywhere();  // forced start
    EXPECT_TRUE(center.active());
    EXPECT_TRUE(center.drawing());
    EXPECT_TRUE(center.bar());
    wiring->toggleDrawingFromAnywhere();
    EXPECT_FALSE(center.drawing());
    EXPECT_EQ(beeps, 1);

    model->phase.set(Phase::idle());
    settle();
    settings.mode.set(RecordMode::window);
    model->phase.set(Phase{Phase::Kind::recording});
    settle();
    wiring->toggleDrawingFromAnywhere();
    EXPECT_EQ(beeps, 2);
    EXPECT_FALSE(center.active());
    wiring.reset();
}

}  // namespace
}  // namespace korvanto::wiring_test
