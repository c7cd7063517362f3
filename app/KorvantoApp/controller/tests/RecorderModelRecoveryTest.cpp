// The controller's recovery at launch and on demand, repair, finishing before quitting, and backups,
// with fake engines on the fake clock and real session folders.
#include <algorithm>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "app/KorvantoApp/controller/RecorderModel.h"
#include "app/KorvantoApp/engines/testing/QuietEnvironment.h"
#include "app/KorvantoApp/text/Localizer.h"
#include "core/session/Manifest.h"
#include "core/session/tests/SessionFixture.h"
#include "platform/exec/Executor.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;

// An engine that records nothing real: at stop it leaves a file or, when told, only a part that holds
// samples (a failed assembly).
class QuietEngine final : public RecorderEngine {
public:
    explicit QuietEngine(bool leavesMix) : leavesMix_(leavesMix) {}
    Task<void> start(fs::path dir, CaptureOptions) override {
        dir_ = dir;
        co_return;
    }
    void pause() override {}
    void resume() override {}
    Task<EngineFiles> stop() override {
        EngineFiles files;
        if (leavesMix_) {
            std::ofstream(dir_ / "mix.mp4") << "movie";
            files.mixed = dir_ / "mix.mp4";
        } else {
            // Recorded, but no file made of it: the part holds samples (a media data box) for the repair.
            std::ofstream(dir_ / "part-0001.mov", std::ios::binary) << std::string("\0\0\0\x10mdat", 8) << "samples!";
        }
        co_return files;
    }
    double elapsedSeconds() override { return 3; }
    EngineLevels levels() override { return {}; }
    std::optional<std::string> streamError() override { return std::nullopt; }
    std::optional<std::chrono::system_clock::time_point> lastDiskWrite() override { return std::nullopt; }

private:
    bool leavesMix_;
    fs::path dir_;
};

class RecoveryEnvironment final : public testing::QuietEnvironment {
public:
    bool leavesMix = true;
    std::shared_ptr<RecorderEngine> makeEngine() override { return std::make_shared<QuietEngine>(leavesMix); }
};

class ControllerRecoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings.countdown.set(0);
        settings.saveFolder.set(dir.path() / "save");
        model = RecorderModel::make(env, Storage(dir.path() / "save", dir.path() / "sessions"), &settings, false);
        model->clock = [this] { return now; };
        model->trackLengthsOverride = [](const fs::path&) { return std::vector<TrackLength>{}; };
    }
    Spawned<void> run(Task<void> task) {
        auto handle = spawn(std::move(task), whileAlive(model->weak()));
        main->runUntil([&] { return handle.isDone() || handle.wasDropped(); }, std::chrono::seconds(60));
        return handle;
    }
    std::vector<std::string> notices() {
        std::vector<std::string> out;
        for (const auto& n : model->recoveryNotices()) out.push_back(n.text());
        return out;
    }

    std::shared_ptr<ManualExecutor> main = ManualExecutor::make();
    MainExecutor::Scope scope{main};
    testing::TempDir dir;
    MemoryDefaultsStore defaults;
    AppSettings settings{defaults};
    std::shared_ptr<RecoveryEnvironment> env = std::make_shared<RecoveryEnvironment>();
    std::shared_ptr<RecorderModel> model;
    RecorderModel::Date now = std::chrono::system_clock::now();
};

TEST_F(ControllerRecoveryTest, LaunchRecoversAnInterruptedSession) {
    const fs::path session = testing::makeSession(dir.path() / "sessions", {{{4.0}, 0}}, "recording");
    run(model->launch());
    ASSERT_EQ(model->recovered().size(), 1u);
    EXPECT_EQ(model->recovered()[0].url, dir.path() / "save" / (session.filename().string() + " (taastatud).mp4"));
    EXPECT_TRUE(fs::exists(model->recovered()[0].url));
    EXPECT_EQ(notices(), std::vector<std::string>{"Taastasin katkenud salvestuse (4 s)"});
    EXPECT_FALSE(model->recovering());

    // Nothing left: the command of the status menu says so, and a permission notice stays.
    model->errorNotice.set(model->permissionNotice());
    run(model->recoverOnDemand());
    EXPECT_EQ(notices().back(), "Katkenud salvestusi ei ole.");
    EXPECT_EQ(model->errorNotice(), model->permissionNotice());
}

TEST_F(ControllerRecoveryTest, FinishingForQuitByPhase) {
    // A countdown ends without starting.
    settings.countdown.set(3);
    auto counting = spawn(model->record(), whileAlive(model->weak()));
    main->runUntil([&] { return model->phase() == Phase::countdown(3); }, std::chrono::seconds(5));
    ASSERT_EQ(model->phase(), Phase::countdown(3));
    Spawned<QuitOutcome> quit = spawn(model->finishForQuit(), whileAlive(model->weak()));
    main->runUntil([&] { return quit.isDone(); }, std::chrono::seconds(5));
    ASSERT_TRUE(quit.hasValue());
    EXPECT_EQ(quit.value(), QuitOutcome::nothing());
    EXPECT_EQ(model->phase(), Phase::idle());

    // A recording whose assembly fails: its parts are kept for repair.
    settings.countdown.set(0);
    env->leavesMix = false;
    run(model->record());
    ASSERT_EQ(model->phase(), Phase::recording());
    quit = spawn(model->finishForQuit(), whileAlive(model->weak()));
    main->runUntil([&] { return quit.isDone(); }, std::chrono::seconds(30));
    ASSERT_TRUE(quit.hasValue());
    ASSERT_TRUE(model->pendingRepair());
    EXPECT_EQ(quit.value(), QuitOutcome::partsKept(*model->pendingRepair()));

    // Idle with that repair still offered: the same, at once.
    quit = spawn(model->finishForQuit(), whileAlive(model->weak()));
    EXPECT_TRUE(quit.isDone());
    EXPECT_EQ(quit.value(), QuitOutcome::partsKept(*model->pendingRepair()));

    // Put off: a session notice, and the offer is gone.
    model->repairLater();
    EXPECT_FALSE(model->pendingRepair());
    ASSERT_EQ(notices().size(), 1u);
    EXPECT_NE(notices()[0].find("Salvestuse osad on alles."), std::string::npos);
}

TEST_F(ControllerRecoveryTest, ARepairRunsOnceAndAFailedOneExplainsTheSpace) {
    const fs::path session = testing::makeSession(dir.path() / "sessions", {{{2.0}, 0}}, "recording");
    model->pendingRepair.set(session);
    auto first = spawn(model->repairNow(), whileAlive(model->weak()));
    EXPECT_TRUE(model->recovering());
    auto second = spawn(model->repairNow(), whileAlive(model->weak()));
    EXPECT_TRUE(second.isDone()) << "a second repair returns at once";
    main->runUntil([&] { return first.isDone(); }, std::chrono::seconds(60));
    EXPECT_FALSE(model->recovering());
    EXPECT_FALSE(model->pendingRepair());
    EXPECT_EQ(model->recovered().size(), 1u);

    // A session with nothing to assemble that fails again; free space unknown.
    const fs::path broken = dir.path() / "sessions" / "2026-03-14 11.00.00";
    fs::create_directories(broken);
    testing::writeText(broken / "part-0001.mov", std::string(4096, 'x'));
    Manifest{}.save(broken);
    env->free.reset();
    model->pendingRepair.set(broken);
    run(model->repairNow());
    if (model->pendingRepair()) {
        ASSERT_TRUE(model->errorNotice());
        EXPECT_NE(model->errorNotice()->text().find("vaba ruumi on ?;"), std::string::npos) << model->errorNotice()->text();
    }
}

TEST_F(ControllerRecoveryTest, AutomaticBackupsRestoreAndActivityLogs) {
    fs::create_directories(dir.path() / "sessions" / "2026-01-01 10.00.00");
    Manifest done;
    done.state = std::string(Manifest::kFinished);
    done.save(dir.path() / "sessions" / "2026-01-01 10.00.00");
    testing::writeText(dir.path() / "sessions" / "2026-01-01 10.00.00" / "activity.jsonl", "{}\n");
    settings.countdown.set(5);

    run(model->autoBackupIfDue());
    ASSERT_TRUE(model->lastBackup());
    EXPECT_TRUE(fs::exists(model->lastBackup()->url / "settings.plist"));
    EXPECT_TRUE(fs::exists(model->lastBackup()->url / "manifests" / "2026-01-01 10.00.00.json"));
    EXPECT_EQ(model->lastBackup()->url.parent_path(), dir.path() / "save" / ".lumbrevix-backup");
    EXPECT_FALSE(model->backupNotice()) << "an automatic backup shows no notice";

    // A day less a second later nothing is due; a day later one is.
    const auto first = *model->lastBackup();
    now = first.date + std::chrono::seconds(86399);
    run(model->autoBackupIfDue());
    EXPECT_EQ(model->lastBackup()->url, first.url);
    now = first.date + std::chrono::seconds(86400);
    run(model->autoBackupIfDue());
    EXPECT_NE(model->lastBackup()->url, first.url);

    // Restoring brings the countdown back and keeps the save folder.
    settings.countdown.set(3);
    model->restoreBackup(first.url);
    EXPECT_EQ(settings.countdown(), 5);
    EXPECT_EQ(model->storage().root, dir.path() / "save");
    ASSERT_TRUE(model->backupNotice());
    EXPECT_EQ(model->backupNotice()->text().rfind("Taastatud varukoopiast: ", 0), 0u);

    // The activity data of every session but the one recording goes.
    settings.countdown.set(0);
    run(model->record());
    ASSERT_EQ(model->phase(), Phase::recording());
    fs::path live;
    for (const auto& e : fs::directory_iterator(dir.path() / "sessions"))
        if (e.path().filename() != "2026-01-01 10.00.00") live = e.path();
    testing::writeText(live / "activity.jsonl", "{}\n");
    EXPECT_EQ(model->deleteAllActivityLogs(), 1);
    EXPECT_TRUE(fs::exists(live / "activity.jsonl"));
    EXPECT_FALSE(fs::exists(dir.path() / "sessions" / "2026-01-01 10.00.00" / "activity.jsonl"));
}

TEST_F(ControllerRecoveryTest, AHiddenOrClosedChosenWindowStopsTheStartBeforeAnyFolder) {
    WindowInfo notes;
    notes.id = 5, notes.app = "XTerm", notes.title = "Notes", notes.width = 600, notes.height = 400;
    env->windowList = {notes};
    settings.mode.set(RecordMode::window);
    run(model->loadWindows());
    model->windowID.set(5);
    env->states[5] = WindowState::offScreen;
    run(model->record());
    EXPECT_EQ(model->phase(), Phase::idle());
    ASSERT_TRUE(model->errorNotice());
    EXPECT_EQ(model->errorNotice()->text(),
              "Aken „XTerm \xE2\x80\x94 Notes“ on minimeeritud või teisel töölaual: salvestus jääks mustaks. Too aken "
              "ette (klõpsa sellel tegumiribal) ja vajuta uuesti Salvesta.");
    EXPECT_FALSE(fs::exists(dir.path() / "sessions") && !fs::is_empty(dir.path() / "sessions"));

    env->states[5] = WindowState::gone;
    run(model->record());
    EXPECT_EQ(model->errorNotice()->text(), "Valitud aken (XTerm \xE2\x80\x94 Notes) on suletud — vali uus aken.");
    EXPECT_EQ(model->windowID(), 5u);

    // Visible: the recording starts and the watch follows the window.
    env->states[5] = WindowState::visible;
    run(model->record());
    ASSERT_EQ(model->phase(), Phase::recording());
    env->states[5] = WindowState::offScreen;
    model->tick();
    main->runUntil([&] { return !model->hiddenWindowNames().empty(); }, std::chrono::seconds(5));
    EXPECT_EQ(model->hiddenWindowNames().size(), 1u);

    // The live notice names what hides a window on this desktop, in every language: minimised or on
    // another workspace.
    struct Case {
        const char* language;
        const char* text;
    };
    const Case cases[] = {
        {"et", "Aken „Notes“ on minimeeritud või teisel töölaual: failis on praegu must pilt. Too aken ette."},
        {"en", "The window “Notes” is minimised or on another workspace: the file shows black right now. Bring the "
               "window to the front."},
        {"es", "La ventana «Notes» está minimizada o en otro escritorio: el archivo muestra negro ahora. Trae la "
               "ventana al frente."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        Localizer::shared().setLanguage(c.language);
        ASSERT_TRUE(Localizer::shared().loadBundledCatalog());
        model->tick();
        const std::vector<std::string> shown = model->warnings();
        std::string all;
        for (const std::string& text : shown) all += text + "\n";
        EXPECT_NE(std::find(shown.begin(), shown.end(), std::string(c.text)), shown.end()) << all;
    }
    Localizer::shared().load({});
}

TEST_F(ControllerRecoveryTest, ChosenApplicationsWarnUntilTheIssueIsKept) {
    env->apps = {{"org.example.Player", "Player", 10}};
    model->systemAudio.set(true);
    model->systemAudioApps.set({"com.example.Browser", "x.y"});
    EXPECT_FALSE(model->noSelectedAppRuns()) << "before the list was read";
    run(model->refreshAudioApps());
    EXPECT_TRUE(model->noSelectedAppRuns());
    EXPECT_EQ(model->selectedAppsNotRunning(), (std::vector<std::string>{"com.example.Browser", "x.y"}));
    ASSERT_TRUE(model->appSoundWarning());
    EXPECT_NE(model->appSoundWarning()->find("ükski neist pole avatud"), std::string::npos);
    model->keepAppSoundChoice();
    EXPECT_FALSE(model->appSoundWarning());
    model->systemAudioApps.set({"com.example.Browser", "x.y", "z.w"});
    EXPECT_TRUE(model->appSoundWarning()) << "a different issue warns again";
    EXPECT_EQ(model->systemAudioValue(), "Ainult Browser + 2 muud");
}

TEST_F(ControllerRecoveryTest, ApplicationSoundChoicesAndWhatIsRemembered) {
    env->apps = {{"org.example.Player", "Player", 10}, {"org.example.Browser", "Browser", 11}};
    run(model->refreshAudioApps());
    model->systemAudio.set(false);
    model->toggleApp("org.example.Player");
    EXPECT_TRUE(model->systemAudio());
    EXPECT_EQ(model->systemAudioApps(), std::vector<std::string>{"org.example.Player"});
    EXPECT_EQ(settings.lastSystemAudioApps(), std::vector<std::string>{"org.example.Player"});
    EXPECT_EQ(settings.lastSystemAudioAppNames().at("org.example.Player"), "Player");
    // The same application twice: back to every application, the sound still on.
    model->toggleApp("org.example.Player");
    EXPECT_TRUE(model->systemAudio());
    EXPECT_TRUE(model->systemAudioApps().empty());
    EXPECT_TRUE(settings.lastSystemAudioAppNames().empty());

    model->toggleApp("org.example.Player");
    model->toggleApp("gone.app");
    model->systemAudio.set(false);
    EXPECT_EQ(model->systemAudioApps().size(), 2u) << "off keeps the chosen applications";
    const auto rows = model->appMenuRows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].bundleID, "gone.app");
    EXPECT_FALSE(rows[2].running);
    EXPECT_FALSE(rows[0].checked);
    model->chooseAllApps();
    EXPECT_TRUE(model->systemAudio());
    EXPECT_TRUE(model->systemAudioApps().empty());

    model->micChoice.set(MicChoice::automatic());
    model->systemAudio.set(false);
    model->chooseMacAudioOnly();
    EXPECT_EQ(model->micChoice(), MicChoice::none());
    EXPECT_TRUE(model->systemAudio());

    model->toggleApp("org.example.Browser");
    model->allAppsOffer.set(true);
    model->recordAllAppsFromNow();
    EXPECT_FALSE(model->allAppsOffer());
    EXPECT_TRUE(model->systemAudioApps().empty());
    EXPECT_TRUE(settings.lastSystemAudioApps().empty());

    // Not remembered: the stored choices stay as they were.
    settings.rememberAudioSource.set(false);
    const auto storedSound = defaults.object("lastSystemAudio");
    const auto storedApps = defaults.object("lastSystemAudioApps");
    model->systemAudio.set(false);
    model->toggleApp("org.example.Player");
    model->chooseAllApps();
    model->toggleApp("org.example.Browser");
    EXPECT_EQ(defaults.object("lastSystemAudio"), storedSound);
    EXPECT_EQ(defaults.object("lastSystemAudioApps"), storedApps);
}

}  // namespace
}  // namespace korvanto
