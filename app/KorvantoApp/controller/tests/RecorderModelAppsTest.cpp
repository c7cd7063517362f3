// The controller's per-application sound choice: the menu's actions and rows, the remembered names, the
// refreshes at launch and at the record click, and the live look at applications that play unrecorded.
#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/KorvantoApp/controller/RecorderModel.h"
#include "app/KorvantoApp/engines/testing/QuietEnvironment.h"
#include "core/session/tests/SessionFixture.h"
#include "platform/exec/Executor.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;
using Row = AppChoiceText::AppMenuRow;

class SilentEngine final : public RecorderEngine {
public:
    Task<void> start(fs::path dir, CaptureOptions options) override {
        dir_ = dir;
        options_ = options;
        co_return;
    }
    void pause() override {}
    void resume() override {}
    Task<EngineFiles> stop() override {
        fs::copy_file(testing::partFile({1.0}), dir_ / "mix.mp4");
        EngineFiles files;
        files.mixed = dir_ / "mix.mp4";
        co_return files;
    }
    double elapsedSeconds() override { return elapsed; }
    EngineLevels levels() override { return {}; }
    std::optional<std::string> streamError() override { return std::nullopt; }
    std::optional<std::chrono::system_clock::time_point> lastDiskWrite() override { return std::nullopt; }
    double elapsed = 0;

private:
    fs::path dir_;
    CaptureOptions options_;
};

// Applications listed and playing as the test says; counts the looks at playing applications.
class AppsEnvironment final : public testing::QuietEnvironment {
public:
    std::shared_ptr<RecorderEngine> makeEngine() override {
        engine = std::make_shared<SilentEngine>();
        return engine;
    }
    std::vector<AudioApp> audioApps() override {
        std::lock_guard guard(lock);
        ++listings;
        return apps;
    }
    std::optional<std::string> appName(const std::string& id) override {
        if (id == "org.example.Installed") return "Installed Thing";
        return std::nullopt;
    }
    std::optional<std::string> appOfWindow(std::uint32_t id) override {
        const auto found = windowApps.find(id);
        if (found == windowApps.end()) return std::nullopt;
        return found->second;
    }
    std::optional<std::vector<std::string>> appsPlayingSound() override {
        std::lock_guard guard(lock);
        ++looks;
        return playing;
    }

    std::mutex lock;
    std::optional<std::vector<std::string>> playing;
    std::map<std::uint32_t, std::string> windowApps;  // the application of a window by its process
    int listings = 0;
    int looks = 0;
    std::shared_ptr<SilentEngine> engine;
};

class ControllerAppsTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings.countdown.set(0);
        settings.saveFolder.set(dir.path() / "save");
        model = RecorderModel::make(env, Storage(dir.path() / "save", dir.path() / "sessions"), &settings, false);
        model->clock = [this] { return now; };
        model->trackLengthsOverride = [](const fs::path&) { return std::vector<TrackLength>{}; };
        // The texts as shown: the catalog's Estonian.
        Localizer::shared().setLanguage("et");
        ASSERT_TRUE(Localizer::shared().loadBundledCatalog());
    }
    void TearDown() override { Localizer::shared().load({}); }
    void run(Task<void> task) {
        auto handle = spawn(std::move(task), whileAlive(model->weak()));
        main->runUntil([&] { return handle.isDone() || handle.wasDropped(); }, std::chrono::seconds(60));
    }
    // Lets the tasks the controller started on its own run; waits for the `n`th look at playing
    // applications and for its answer to reach the main thread.
    void settle() { main->runPending(); }
    void answered(int n) {
        ASSERT_TRUE(main->runUntil([&] {
            std::lock_guard guard(env->lock);
            return env->looks >= n;
        }));
        main->runUntil([] { return false; }, std::chrono::milliseconds(300));
    }
    void advance(double seconds) { now += std::chrono::milliseconds(std::int64_t(seconds * 1000)); }

    std::shared_ptr<ManualExecutor> main = ManualExecutor::make();
    MainExecutor::Scope scope{main};
    testing::TempDir dir;
    MemoryDefaultsStore defaults;
    AppSettings settings{defaults};
    std::shared_ptr<AppsEnvironment> env = std::make_shared<AppsEnvironment>();
    std::shared_ptr<RecorderModel> model;
    RecorderModel::Date now = std::chrono::system_clock::now();
};

TEST_F(ControllerAppsTest, MenuActionsChooseStoreAndName) {
    env->apps = {{"org.example.Player", "Player", 10}, {"org.example.Editor", "Editor", 11}};
    run(model->refreshAudioApps());
    model->turnSystemAudioOff();

    // Choosing with the sound off turns it on; the names of running choices are remembered.
    model->toggleApp("org.example.Player");
    EXPECT_TRUE(model->systemAudio());
    model->toggleApp("org.example.Gone");
    EXPECT_EQ(settings.lastSystemAudioApps(), (std::vector<std::string>{"org.example.Player", "org.example.Gone"}));
    EXPECT_EQ(settings.lastSystemAudioAppNames(), (std::map<std::string, std::string>{{"org.example.Player", "Player"}}));
    EXPECT_EQ(model->systemAudioValue(), "Ainult Player + 1 muu");
    EXPECT_EQ(model->appMenuRows(), (std::vector<Row>{{"org.example.Player", "Player", true, true},
                                                      {"org.example.Editor", "Editor", true, false},
                                                      {"org.example.Gone", "Gone", false, true}}));

    // The player quits: it keeps its name in the value and the menu; with the sound off it is unchecked.
    env->apps = {{"org.example.Editor", "Editor", 11}};
    run(model->refreshAudioApps());
    EXPECT_EQ(model->systemAudioValue(), "Ainult Player + 1 muu");
    model->turnSystemAudioOff();
    EXPECT_EQ(model->systemAudioValue(), "Väljas");
    EXPECT_EQ(model->systemAudioApps().size(), 2u) << "turning the sound off keeps the choice";
    EXPECT_EQ(model->appMenuRows(), (std::vector<Row>{{"org.example.Editor", "Editor", true, false},
                                                      {"org.example.Player", "Player", false, false},
                                                      {"org.example.Gone", "Gone", false, false}}));

    // Removing a choice forgets its name; removing the last returns to all applications.
    model->toggleApp("org.example.Player");
    EXPECT_TRUE(model->systemAudio());
    EXPECT_TRUE(settings.lastSystemAudioAppNames().empty());
    model->toggleApp("org.example.Gone");
    EXPECT_EQ(model->systemAudioValue(), "Kõik rakendused");

    // Names of applications never seen running: the installed entry, else the id's own words.
    model->systemAudioApps.set({"org.example.Installed", "com.example.Browser.helper", "solo"});
    EXPECT_EQ(model->appNames(model->systemAudioApps()), "Installed Thing, Browser ja solo");

    // Only the computer's sound.
    model->micChoice.set(MicChoice::automatic());
    model->turnSystemAudioOff();
    model->chooseMacAudioOnly();
    EXPECT_EQ(model->micChoice(), MicChoice::none());
    EXPECT_TRUE(model->systemAudio());
    EXPECT_EQ(settings.lastMic(), "none");

    // All applications from now on: the offer and the kept warning go too.
    model->keepAppSoundChoice();
    model->allAppsOffer.set(true);
    model->recordAllAppsFromNow();
    EXPECT_TRUE(model->systemAudioApps().empty());
    EXPECT_TRUE(settings.lastSystemAudioApps().empty());
    EXPECT_FALSE(model->allAppsOffer());
    model->systemAudioApps.set({"org.example.Gone"});
    EXPECT_TRUE(model->appSoundWarning()) << "the kept issue was forgotten";
}

// A recorded window whose class differs from the identity its program's sound carries (XTerm's window,
// "xterm" in the list of applications): choosing that application warns of nothing; choosing another
// one names the window's program.
TEST_F(ControllerAppsTest, TheRecordedWindowsOwnApplicationChosenGivesNoWarning) {
    env->apps = {{"xterm", "XTerm", 10}, {"org.example.Player", "Player", 11}, {"Other", "Other", 12}};
    env->windowApps = {{0x400001, "xterm"}};
    run(model->refreshAudioApps());
    model->windows.set({{0x400001, "XTerm", "Notes", 400, 300, 1.0, "XTerm", true},
                        {0x500001, "Other", "Plain", 400, 300, 1.0, "Other", true}});
    settings.mode.set(RecordMode::window);
    struct Case {
        std::uint32_t window;
        std::vector<std::string> chosen;
        std::optional<std::string> warning;
    };
    const Case cases[] = {
        {0x400001, {"xterm"}, std::nullopt},
        {0x400001, {"org.example.Player"},
         "Arvuti heli salvestatakse ainult rakendusest Player, aga kaadris on XTerm – selle rakenduse heli faili ei jää."},
        // A window whose process is not known is told by its class.
        {0x500001, {"Other"}, std::nullopt},
        {0x500001, {"xterm"},
         "Arvuti heli salvestatakse ainult rakendusest XTerm, aga kaadris on Other – selle rakenduse heli faili ei jää."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen.front());
        model->windowID.set(c.window);
        model->systemAudioApps.set(c.chosen);
        model->systemAudio.set(true);
        EXPECT_EQ(model->appSoundWarning(), c.warning);
    }
}

TEST_F(ControllerAppsTest, TheListIsReadAtLaunchAndBeforeAStartWithChosenApplications) {
    env->apps = {{"org.example.Player", "Player", 10}};
    run(model->launch());
    main->runUntil([&] { return model->audioAppsLoaded(); });
    EXPECT_TRUE(model->audioAppsLoaded());
    EXPECT_EQ(model->audioApps(), env->apps);

    // A start with all applications does not ask again; one with chosen applications does.
    const int before = env->listings;
    env->apps = {{"org.example.Editor", "Editor", 12}};
    run(model->record());
    ASSERT_EQ(model->phase(), Phase::recording());
    EXPECT_EQ(env->listings, before);
    run(model->stop());

    model->systemAudioApps.set({"org.example.Editor"});
    run(model->record());
    ASSERT_EQ(model->phase(), Phase::recording());
    EXPECT_EQ(model->audioApps(), env->apps);
    EXPECT_FALSE(model->noSelectedAppRuns());
}

TEST_F(ControllerAppsTest, ASilentChoiceLooksForOtherPlayersAtMostEveryThreeSeconds) {
    env->apps = {{"org.example.Player", "Player", 10}, {"org.example.Radio", "Radio", 11}};
    env->playing = std::vector<std::string>{"org.example.Radio.worker", "unknown.process"};
    run(model->refreshAudioApps());
    model->systemAudioApps.set({"org.example.Player"});
    run(model->record());
    ASSERT_EQ(model->phase(), Phase::recording());

    // Ten silent seconds: the tick looks, and the next tick names the player that is heard instead.
    env->engine->elapsed = 10;
    model->tick();
    answered(1);
    EXPECT_EQ(model->otherAppsPlaying(), std::vector<std::string>{"org.example.Radio"});
    model->tick();
    settle();
    EXPECT_EQ(env->looks, 1) << "a second look within 3 s is ignored";
    EXPECT_EQ(model->warnings(),
              std::vector<std::string>{"Arvuti heli salvestatakse ainult rakendusest Player, kuid praegu kostab heli "
                                       "hoopis mujalt (Radio) – seda faili ei jää."});

    // The radio stops: after 3 s the next look clears the list and the line reads as plain silence.
    env->playing = std::vector<std::string>{};
    advance(3);
    model->tick();
    answered(2);
    EXPECT_TRUE(model->otherAppsPlaying().empty());

    // An answer that comes while paused publishes nothing.
    env->playing = std::vector<std::string>{"org.example.Radio"};
    advance(3);
    model->lookForOtherPlaying({"org.example.Player"});
    model->phase.set(Phase::paused());
    answered(3);
    EXPECT_TRUE(model->otherAppsPlaying().empty());
    model->phase.set(Phase::recording());

    // The radio played during the take: the done note names it once, and all applications are offered.
    run(model->stop());
    ASSERT_EQ(model->phase().kind, Phase::Kind::done) << model->errorMessage().value_or("");
    ASSERT_EQ(model->takeWarnings().size(), 1u);
    EXPECT_NE(model->takeWarnings()[0].find("Samal ajal tuli heli mujalt (Radio)"), std::string::npos)
        << model->takeWarnings()[0];
    EXPECT_TRUE(model->allAppsOffer());
}

// The bridges are real; their background start is held until the test ends, so none reaches a sound
// server and each ends as soon as it is stopped.
class ControllerMuteBridgeTest : public ControllerAppsTest {
protected:
    void SetUp() override {
        ControllerAppsTest::SetUp();
        settings.recordUnheard.set(true);
        model->readAudioCapturePermission = [] { return AudioCapturePermission::granted; };
        model->muteBridgeFactory = [this](const std::vector<std::string>& apps) {
            asked.push_back(apps);
            MuteBridge::Options options;
            options.log = [](const std::string&) {};
            options.beforeTap = [open = open] {
                while (!*open) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            };
            bridges.push_back(MuteBridge::start(apps, options));
            return bridges.back();
        };
    }
    void TearDown() override {
        *open = true;
        for (const auto& bridge : bridges) bridge->waitUntilSettled();
        ControllerAppsTest::TearDown();
    }
    bool stopsSoon(const std::shared_ptr<MuteBridge>& bridge) {
        return main->runUntil([&] { return bridge->stopRequested(); }, std::chrono::seconds(10));
    }

    std::shared_ptr<std::atomic<bool>> open = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::vector<std::string>> asked;
    std::vector<std::shared_ptr<MuteBridge>> bridges;
};

TEST_F(ControllerMuteBridgeTest, ABridgeMutesTheChosenApplicationsUntilShortlyAfterTheStart) {
    model->systemAudioApps.set({"org.example.Player", "org.example.Radio"});
    run(model->record());
    ASSERT_EQ(model->phase(), Phase::recording());
    ASSERT_EQ(asked, (std::vector<std::vector<std::string>>{{"org.example.Player", "org.example.Radio"}}));
    main->runPending();
    EXPECT_FALSE(bridges[0]->stopRequested()) << "the bridge stays while the recorder's tap takes over";
    main->fakeClock()->advanceSeconds(model->muteBridgeLinger);
    EXPECT_TRUE(stopsSoon(bridges[0]));
    EXPECT_FALSE(bridges[0]->mutedAt());
}

TEST_F(ControllerMuteBridgeTest, AStartThatDoesNotRecordStopsItsBridgeAtOnce) {
    model->systemAudioApps.set({"org.example.Player"});
    settings.mode.set(RecordMode::area);  // no area chosen: the start fails with a setup error
    run(model->record());
    ASSERT_EQ(model->phase(), Phase::idle());
    ASSERT_EQ(bridges.size(), 1u);
    EXPECT_TRUE(stopsSoon(bridges[0]));
}

TEST_F(ControllerMuteBridgeTest, NoBridgeWithoutChosenApplicationsOrMutedRecording) {
    struct Case {
        bool systemAudio;
        std::vector<std::string> apps;
        bool unheard;
    };
    for (const Case& c : {Case{false, {"org.example.Player"}, true}, Case{true, {}, true},
                          Case{true, {"org.example.Player"}, false}}) {
        model->systemAudio.set(c.systemAudio);
        model->systemAudioApps.set(c.apps);
        settings.recordUnheard.set(c.unheard);
        run(model->record());
        ASSERT_EQ(model->phase(), Phase::recording());
        run(model->stop());
    }
    EXPECT_TRUE(asked.empty());
}

}  // namespace
}  // namespace korvanto
