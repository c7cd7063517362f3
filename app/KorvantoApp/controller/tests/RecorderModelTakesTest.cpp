// The controller's multi-file takes and the separate camera file, with scriptable engines on the fake
// clock, a fake camera, and real session and save folders.
#include <fstream>
#include <map>
#include <memory>

#include <gtest/gtest.h>

#include "app/KorvantoApp/controller/RecorderModel.h"
#include "app/KorvantoApp/engines/testing/FakeEngine.h"
#include "app/KorvantoApp/engines/testing/QuietEnvironment.h"
#include "core/session/SessionBusy.h"
#include "core/session/tests/SessionFixture.h"
#include "platform/exec/Executor.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;
using testing::FakeEngine;

// Hands out scriptable engines: the first of a start is file 1's, the next ones the take's.
class TakeEnvironment final : public testing::QuietEnvironment {
public:
    std::shared_ptr<RecorderEngine> makeEngine() override {
        auto engine = std::make_shared<FakeEngine>();
        if (script) script(*engine, engines.size());
        engines.push_back(engine);
        return engine;
    }

    std::vector<MicCandidate> rankedMicrophones() override { return mics; }
    AutoPick autoPick(bool) override {
        AutoPick pick;
        pick.all = mics;
        return pick;
    }

    std::function<void(FakeEngine&, std::size_t index)> script;
    std::vector<std::shared_ptr<FakeEngine>> engines;
    std::vector<MicCandidate> mics;
};

// The camera file: remembers what it was told and assembles a small file of its own at the end.
class FakeCameraFile final : public CameraFileRecorder {
public:
    FakeCameraFile(fs::path dir, int fps, bool withMic) : dir_(std::move(dir)), fps(fps), mic(withMic) {}
    fs::path dir() const override { return dir_; }
    void note(const std::string& text) override { notes.push_back(text); }
    void start(const MediaTime& at) override { origin = at; }
    void click(bool pause, const MediaTime&) override { clicks.push_back(pause); }
    Task<std::optional<fs::path>> finish(MediaTime) override {
        fs::create_directories(dir_);
        fs::copy_file(testing::partFile({1.0}), dir_ / "final.mp4");
        co_return dir_ / "final.mp4";
    }
    bool withMic() const override { return mic; }
    void append(const MediaTime&, std::shared_ptr<const VideoFrame>) override {}
    void appendAudio(const MediaTime&, const SampleBuffer&) override {}
    void discard() override {
        discarded = true;
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    fs::path dir_;
    int fps;
    bool mic;
    std::optional<MediaTime> origin;
    std::vector<bool> clicks;
    std::vector<std::string> notes;
    bool discarded = false;
};

class FakeBubble final : public CameraFrameSource {
public:
    bool attach(std::shared_ptr<CameraFileRecorder>) override { return cameraRuns; }
    bool canAttach() const override { return cameraRuns; }
    void detach() override { ++detaches; }
    void setBubbleInScreenRecording(bool shown) override { inScreen = shown; }
    bool cameraRuns = true;
    bool inScreen = true;
    int detaches = 0;
};

class ControllerTakesTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings.countdown.set(0);
        settings.saveFolder.set(dir.path() / "save");
        fs::create_directories(dir.path() / "save");
        model = RecorderModel::make(env, Storage(dir.path() / "save", dir.path() / "sessions"), &settings, false);
        model->trackLengthsOverride = [](const fs::path&) { return std::vector<TrackLength>{}; };
        model->startTimeout = 600;
        model->refreshDisplays();
        model->micChoice.set(MicChoice::none());
        Localizer::shared().setLanguage("et");
        ASSERT_TRUE(Localizer::shared().loadBundledCatalog());
        // Every engine leaves a movie of its own at stop.
        env->script = [](FakeEngine& engine, std::size_t) { engine.holdStop = false; };
    }
    // Runs the task, letting the fake clock move in small steps while it waits (the take's release
    // polls every 50 ms).
    void TearDown() override { Localizer::shared().load({}); }
    void run(Task<void> task) {
        auto handle = spawn(std::move(task), whileAlive(model->weak()));
        for (int step = 0; step < 2000 && !handle.isDone() && !handle.wasDropped(); ++step) {
            main->runUntil([&] { return handle.isDone() || handle.wasDropped(); }, std::chrono::milliseconds(20));
            if (!handle.isDone()) main->fakeClock()->advanceSeconds(0.05);
        }
        ASSERT_TRUE(handle.isDone() || handle.wasDropped());
    }
    // Gives each started engine a movie to hand over at stop.
    void giveMovies() {
        for (const auto& engine : env->engines)
            if (engine->startedDir && fs::exists(*engine->startedDir)) {
                fs::copy_file(testing::partFile({1.0}), *engine->startedDir / "mix.mp4");
                engine->stopFiles.mixed = *engine->startedDir / "mix.mp4";
            }
    }
    std::optional<MediaTime> releasedAt(const FakeEngine& engine) {
        for (const auto& call : engine.calls)
            if (call.what == "releaseStart") return call.at;
        return std::nullopt;
    }
    SavedArea areaOf(double width, double height) { return SavedArea{1, {100, 100, width, height}}; }

    std::shared_ptr<ManualExecutor> main = ManualExecutor::make();
    MainExecutor::Scope scope{main};
    testing::TempDir dir;
    MemoryDefaultsStore defaults;
    AppSettings settings{defaults};
    std::shared_ptr<TakeEnvironment> env = std::make_shared<TakeEnvironment>();
    std::shared_ptr<RecorderModel> model;
};

TEST_F(ControllerTakesTest, ADisplayAndAreaTakeStartsTogetherAndLandsInItsFolder) {
    ASSERT_TRUE(model->addTakeSource(TakeSourceKind::area(areaOf(640, 360))));
    run(model->record());
    ASSERT_EQ(model->phase(), Phase::recording()) << model->errorMessage().value_or("");
    ASSERT_EQ(env->engines.size(), 2u);
    EXPECT_FALSE(model->startWaitText());

    // Both files wait at the gate and are released at one instant.
    const FakeEngine& one = *env->engines[0];
    const FakeEngine& two = *env->engines[1];
    EXPECT_TRUE(one.startedOptions->startGated.value_or(false));
    EXPECT_TRUE(two.startedOptions->startGated.value_or(false));
    ASSERT_TRUE(releasedAt(one) && releasedAt(two));
    EXPECT_EQ(*releasedAt(one), *releasedAt(two));
    EXPECT_EQ(two.startedOptions->target.kind, CaptureTarget::Kind::area);
    EXPECT_EQ(two.startedOptions->displayID, 1u);
    EXPECT_FALSE(two.startedOptions->systemAudioFromAllApps);

    // One take record in each session, one take id, the file names from the session's stamp.
    const auto first = TakeFile::load(*one.startedDir);
    const auto second = TakeFile::load(*two.startedDir);
    ASSERT_TRUE(first && second);
    const std::string base = one.startedDir->filename().string();
    EXPECT_EQ(first->takeID, second->takeID);
    EXPECT_EQ(first->folder, base);
    EXPECT_EQ(first->number, 1);
    EXPECT_EQ(second->number, 2);

    // File 2's recorder ends on its own: one warning, the recording goes on.
    env->engines[0]->elapsed = 65;
    model->tick();
    env->engines[1]->lost = true;
    model->tick();
    model->tick();
    ASSERT_EQ(model->takeWarnings().size(), 1u);
    EXPECT_EQ(model->takeWarnings()[0].rfind("Faili 2 salvestamine peatus 01:05 pärast salvestuse algust", 0), 0u)
        << model->takeWarnings()[0];
    EXPECT_EQ(model->phase(), Phase::recording());
    env->engines[1]->lost = false;

    giveMovies();
    run(model->stop());
    ASSERT_EQ(model->phase().kind, Phase::Kind::done) << model->errorMessage().value_or("") << phaseName(model->phase());
    const Delivered delivered = *model->phase().delivered;
    EXPECT_EQ(delivered.takeFolder, dir.path() / "save" / base);
    EXPECT_EQ(delivered.url, dir.path() / "save" / base / (first->name + ".mp4"));
    ASSERT_EQ(delivered.takeFiles.size(), 1u);
    EXPECT_EQ(delivered.takeFiles[0], dir.path() / "save" / base / (second->name + ".mp4"));
    EXPECT_TRUE(fs::exists(delivered.url) && fs::exists(delivered.takeFiles[0]));
    EXPECT_FALSE(model->takeRunner());
}

// File 1's recorder ends while file 2 records: the same warning as for any file, the take goes on with
// file 2's clock, and only when no file records any more does the recording stop by itself.
TEST_F(ControllerTakesTest, LosingFileOneLeavesTheOtherFilesRecordingUntilNoneIsLeft) {
    ASSERT_TRUE(model->addTakeSource(TakeSourceKind::area(areaOf(640, 360))));
    run(model->record());
    ASSERT_EQ(model->phase(), Phase::recording()) << model->errorMessage().value_or("");
    ASSERT_EQ(env->engines.size(), 2u);
    FakeEngine& one = *env->engines[0];
    FakeEngine& two = *env->engines[1];
    one.elapsed = two.elapsed = 10;
    model->tick();
    one.lost = true;
    two.elapsed = 12;
    model->tick();
    model->tick();
    ASSERT_EQ(model->takeWarnings().size(), 1u);
    EXPECT_EQ(model->takeWarnings()[0].rfind("Faili 1 salvestamine peatus 00:10 pärast salvestuse algust", 0), 0u)
        << model->takeWarnings()[0];
    EXPECT_EQ(model->phase(), Phase::recording());
    EXPECT_FALSE(model->stopNotice());
    EXPECT_EQ(model->elapsed(), 12);

    // The last recording file ends too: its warning, then the stop with the lost recorder's notice.
    two.lost = true;
    model->tick();
    ASSERT_EQ(model->takeWarnings().size(), 2u);
    EXPECT_EQ(model->takeWarnings()[1].rfind("Faili 2 salvestamine peatus", 0), 0u) << model->takeWarnings()[1];
    ASSERT_TRUE(model->stopNotice());
    EXPECT_EQ(model->stopNotice()->text(), RecorderModel::recorderLostText());
    giveMovies();
    auto done = [&] { return model->phase().kind == Phase::Kind::done; };
    for (int step = 0; step < 2000 && !done(); ++step) {
        main->runUntil(done, std::chrono::milliseconds(20));
        main->fakeClock()->advanceSeconds(0.05);
    }
    ASSERT_EQ(model->phase().kind, Phase::Kind::done) << phaseName(model->phase());
    EXPECT_EQ(model->phase().delivered->takeFiles.size(), 1u);
}

TEST_F(ControllerTakesTest, ASlowFileIsWaitedForThenReleasedLateWithAWarning) {
    env->script = [](FakeEngine& engine, std::size_t index) {
        if (index == 1) engine.startSeconds = 20;  // file 2 reaches the gate only after 20 s
    };
    ASSERT_TRUE(model->addTakeSource(TakeSourceKind::display(1)));
    auto starting = spawn(model->record(), whileAlive(model->weak()));
    ASSERT_TRUE(main->runUntil([&] { return model->phase() == Phase::starting(); }));
    main->fakeClock()->advanceSeconds(2.9);
    EXPECT_FALSE(model->startWaitText());
    main->fakeClock()->advanceSeconds(0.2);
    EXPECT_EQ(model->startWaitText(), "Ootan, kuni fail 2 on salvestamiseks valmis (arvuti on aeglane)…");
    main->fakeClock()->advanceSeconds(9.0);
    ASSERT_TRUE(releasedAt(*env->engines[0])) << "released after 12 s";
    EXPECT_FALSE(model->startWaitText());
    ASSERT_EQ(model->takeWarnings().size(), 1u);
    EXPECT_NE(model->takeWarnings()[0].find("Faili 2 salvestamine ei käivitunud 12 sekundi jooksul"), std::string::npos);
    main->fakeClock()->advanceSeconds(9.0);
    main->runUntil([&] { return starting.isDone(); });
    EXPECT_EQ(model->phase(), Phase::recording());
}

TEST_F(ControllerTakesTest, AnUnusableExtraFileStopsTheWholeStart) {
    // An extra area 3 points wide.
    ASSERT_TRUE(model->addTakeSource(TakeSourceKind::area(areaOf(3, 200))));
    run(model->record());
    EXPECT_EQ(model->phase(), Phase::idle());
    EXPECT_EQ(model->errorMessage(), SetupError{SetupError::Kind::noArea}.description());
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(dir.path() / "sessions", ec) || !fs::exists(dir.path() / "sessions"));
    EXPECT_FALSE(model->takeRunner());

    // An unchosen card keeps the record button off.
    model->extraSources.set({});
    ASSERT_TRUE(model->addTakeSource(TakeSourceKind::unchosen()));
    EXPECT_FALSE(model->takeReady());
    EXPECT_FALSE(model->recordButtonEnabled());
}

TEST_F(ControllerTakesTest, ATakeHoldsAtMostThreeFilesAndAreasMustFit) {
    EXPECT_TRUE(model->addTakeSource(TakeSourceKind::display(1)));
    EXPECT_TRUE(model->addTakeSource(TakeSourceKind::unchosen()));
    EXPECT_FALSE(model->canAddTakeSource());
    EXPECT_FALSE(model->addTakeSource(TakeSourceKind::display(1))) << "a 4th file";
    const std::string id = model->extraSources()[1].id;
    struct Case {
        AreaRect rect;
        bool accepted;
    };
    for (const Case& c : {Case{{-1, -1, 4, 4}, true}, Case{{0, 0, 3.9, 100}, false}, Case{{1800, 0, 200, 100}, false},
                          Case{{1820, 980, 101, 101}, true}})
        EXPECT_EQ(model->setTakeArea(id, SavedArea{1, c.rect}), c.accepted) << c.rect.x << "," << c.rect.width;
    EXPECT_FALSE(model->setTakeArea("no-such-card", SavedArea{1, {0, 0, 100, 100}}));

    settings.mode.set(RecordMode::audio);
    EXPECT_TRUE(model->takeSources().empty());
    EXPECT_FALSE(model->addTakeSource(TakeSourceKind::display(1)));
}

TEST_F(ControllerTakesTest, TheTakeFolderTakesTheNextFreeNumber) {
    for (const char* taken : {"Demo", "Demo 2"}) fs::create_directories(dir.path() / "save" / taken);
    const fs::path session = dir.path() / "sessions" / "Demo";
    fs::create_directories(session);
    ASSERT_TRUE(model->addTakeSource(TakeSourceKind::area(areaOf(400, 300))));
    CaptureOptions options = model->captureOptions();
    model->prepareTake(options, session);
    ASSERT_TRUE(model->takeFileOne());
    EXPECT_EQ(model->takeFileOne()->folder, "Demo 3");
    EXPECT_EQ(model->takeFileOne()->name.rfind("Demo \xE2\x80\x94 1", 0), 0u) << model->takeFileOne()->name;
    ASSERT_EQ(model->takeRunner()->members.size(), 1u);
    EXPECT_EQ(model->takeRunner()->members[0].take.name.rfind("Demo \xE2\x80\x94 2", 0), 0u);
    run(model->takeRunner()->discard());
}

// ---- Sound of the extra files while recording and after ----

// A take whose files each record one chosen application: file 1 Music, file 2 Player, file 3 Radio.
class ControllerTakeSoundTest : public ControllerTakesTest {
protected:
    void SetUp() override {
        ControllerTakesTest::SetUp();
        env->apps = {AudioApp{"org.example.Music", "Music", 40}};
        model->audioApps.set(env->apps);
        model->audioAppsLoaded.set(true);
        model->systemAudio.set(true);
        model->systemAudioApps.set({"org.example.Music"});
        for (const char* app : {"org.example.Player", "org.example.Radio"}) {
            ASSERT_TRUE(model->addTakeSource(TakeSourceKind::display(1)));
            model->setTakeAudio(model->extraSources().back().id, TakeAudio::only({app}));
        }
    }
    // One tick at `seconds` of recording with the given files heard (by position: 0 is file 1).
    void tickAt(double seconds, std::vector<bool> heard) {
        for (std::size_t i = 0; i < env->engines.size(); ++i) {
            env->engines[i]->elapsed = seconds;
            env->engines[i]->currentLevels.system = i < heard.size() && heard[i] ? 0.2f : 0.0f;
        }
        model->tick();
    }
    bool warns(const std::string& text) {
        const auto& list = model->warnings();
        return std::find(list.begin(), list.end(), text) != list.end();
    }
    bool doneLine(const std::string& text) {
        const auto& list = model->takeWarnings();
        return std::find(list.begin(), list.end(), text) != list.end();
    }
    const std::string musicSilent = "Fail 1 (Music): ei mängi praegu midagi. Kui vaigistasid lehe, vahelehe või rakenduse enda heli, ei jõua heli ka salvestusse.";
    const std::string playerSilent = "Fail 2 (Player): ei mängi praegu midagi. Kui vaigistasid lehe, vahelehe või rakenduse enda heli, ei jõua heli ka salvestusse.";
    const std::string radioSilent = "Fail 3 (Radio): ei mängi praegu midagi. Kui vaigistasid lehe, vahelehe või rakenduse enda heli, ei jõua heli ka salvestusse.";
};

TEST_F(ControllerTakeSoundTest, EachFileIsWarnedAboutWhenItsOwnSoundStaysSilentForTenSeconds) {
    run(model->record());
    ASSERT_EQ(model->phase(), Phase::recording()) << model->errorMessage().value_or("");
    ASSERT_EQ(env->engines.size(), 3u);
    ASSERT_EQ(env->engines[1]->startedOptions->systemAudioApps, std::vector<std::string>{"org.example.Player"});

    // File 2 is heard at 5 s, file 3 never; file 1 all along.
    tickAt(0, {true, false, false});
    tickAt(5, {true, true, false});
    tickAt(9.9, {true, false, false});
    EXPECT_TRUE(model->warnings().empty());
    tickAt(10, {true, false, false});
    EXPECT_FALSE(warns(playerSilent)) << "heard 5 s ago";
    EXPECT_TRUE(warns(radioSilent)) << "silent since its first tick";
    EXPECT_FALSE(warns(musicSilent));
    tickAt(15, {false, false, false});
    EXPECT_TRUE(warns(playerSilent));
    EXPECT_TRUE(warns(radioSilent));
    EXPECT_FALSE(warns(musicSilent)) << "file 1 heard 5 s ago";
    tickAt(25, {false, false, true});
    EXPECT_TRUE(warns(musicSilent)) << "file 1 is named by its number in a take";
    EXPECT_FALSE(warns(radioSilent)) << "heard again";

    // After the recording: a line for the file never heard, and file 1's line (it was heard) is not there.
    giveMovies();
    run(model->stop());
    ASSERT_EQ(model->phase().kind, Phase::Kind::done) << model->errorMessage().value_or("");
    EXPECT_FALSE(doneLine("Fail 2: salvestuse ajal ei tulnud heli (Player) – failis on vaikne helirada."));
    EXPECT_FALSE(doneLine("Fail 3: salvestuse ajal ei tulnud heli (Radio) – failis on vaikne helirada."));
    EXPECT_TRUE(std::none_of(model->takeWarnings().begin(), model->takeWarnings().end(),
                             [](const std::string& line) { return line.rfind("Fail 1", 0) == 0; }));
}

TEST_F(ControllerTakeSoundTest, TheDoneNotesNameTheFilesNeverHeardAndLeaveOutAFileThatDidNotStart) {
    env->script = [](FakeEngine& engine, std::size_t index) {
        engine.holdStop = false;
        if (index == 2) engine.startError = EngineError(CaptureError::failed("no"));  // file 3
    };
    run(model->record());
    ASSERT_EQ(model->phase(), Phase::recording()) << model->errorMessage().value_or("");
    tickAt(0, {false, false, false});
    tickAt(12, {false, false, false});
    EXPECT_TRUE(warns(musicSilent));
    EXPECT_TRUE(warns(playerSilent));
    EXPECT_FALSE(warns(radioSilent)) << "file 3 records nothing";

    giveMovies();
    run(model->stop());
    ASSERT_EQ(model->phase().kind, Phase::Kind::done) << model->errorMessage().value_or("");
    EXPECT_TRUE(doneLine("Fail 1: salvestuse ajal ei tulnud heli (Music) – failis on vaikne helirada."))
        << ::testing::PrintToString(model->takeWarnings());
    EXPECT_TRUE(doneLine("Fail 2: salvestuse ajal ei tulnud heli (Player) – failis on vaikne helirada."));
    EXPECT_TRUE(std::none_of(model->takeWarnings().begin(), model->takeWarnings().end(), [](const std::string& line) {
        return line.rfind("Fail 3: salvestuse ajal", 0) == 0;
    }));
}

// File 1's application played nothing the whole time: with a window of it open (a meeting window a
// schedule recorded) it was silent; only without one was it not running.
TEST_F(ControllerTakeSoundTest, AnApplicationWithAnOpenWindowIsNamedSilentNotMissing) {
    env->apps = {};
    model->audioApps.set({});
    WindowInfo window;
    window.id = 9, window.app = "Music", window.title = "Koosolek", window.width = 640, window.height = 480;
    window.bundleID = "org.example.Music";
    env->windowList = {window};
    model->windows.set({window});
    run(model->record());
    ASSERT_EQ(model->phase(), Phase::recording()) << model->errorMessage().value_or("");
    tickAt(0, {false, true, true});
    tickAt(12, {false, true, true});
    giveMovies();
    run(model->stop());
    ASSERT_EQ(model->phase().kind, Phase::Kind::done) << model->errorMessage().value_or("");
    EXPECT_TRUE(doneLine("Fail 1: salvestuse ajal ei tulnud heli (Music) – failis on vaikne helirada."))
        << ::testing::PrintToString(model->takeWarnings());
    EXPECT_TRUE(std::none_of(model->takeWarnings().begin(), model->takeWarnings().end(), [](const std::string& line) {
        return line.find("ei töötanud") != std::string::npos;
    }));
}

// The delivered take says what each file recorded, file 1 first: its chosen application, or every
// application but those the other files take, with the microphone where it went.
TEST_F(ControllerTakeSoundTest, TheDeliveredTakeNamesTheSoundOfEachFile) {
    model->microphones.set({MicCandidate{"mic-1", "Mikrofon"}});
    model->micAuthorized.set(true);
    const struct {
        std::vector<std::string> fileOneApps;
        bool mic;
        std::string soundRow;  // the panel's and the recording view's value for file 1
        std::vector<std::string> sounds;
    } cases[] = {
        {{"org.example.Music"}, false, "Ainult Music",
         {"Arvuti heli: Music", "Arvuti heli: Player", "Arvuti heli: Radio"}},
        {{}, true, "kõik, v.a Player, Radio",
         {"Arvuti heli: kõik, v.a Player, Radio + mikrofon", "Arvuti heli: Player", "Arvuti heli: Radio"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sounds[0]);
        model->systemAudioApps.set(c.fileOneApps);
        model->micChoice.set(c.mic ? MicChoice::device("mic-1") : MicChoice::none());
        EXPECT_EQ(model->systemAudioValue(), c.soundRow);
        run(model->record());
        EXPECT_EQ(model->systemAudioValue(), c.soundRow) << "while recording";
        ASSERT_EQ(model->phase(), Phase::recording()) << model->errorMessage().value_or("");
        tickAt(0, {true, true, true});
        giveMovies();
        run(model->stop());
        ASSERT_EQ(model->phase().kind, Phase::Kind::done) << model->errorMessage().value_or("");
        const Delivered& delivered = *model->phase().delivered;
        EXPECT_EQ(delivered.takeFiles.size(), 2u);
        EXPECT_EQ(delivered.takeSounds, c.sounds);
        model->newRecording();
        env->engines.clear();
    }
}

TEST_F(ControllerTakesTest, AnExtraFilesWindowIsWatchedLikeFileOnes) {
    ASSERT_TRUE(model->addTakeSource(TakeSourceKind::window(77, "XTerm", std::nullopt)));
    env->states[77] = WindowState::visible;
    run(model->record());
    ASSERT_EQ(model->phase(), Phase::recording()) << model->errorMessage().value_or("");
    env->states[77] = WindowState::offScreen;
    model->tick();
    main->runUntil([&] { return !model->hiddenWindowNames().empty(); }, std::chrono::seconds(5));
    EXPECT_EQ(model->hiddenWindowNames(), std::vector<std::string>{"#77"}) << "a window never listed goes by its number";
}

// ---- Planning values of a take ----

TEST_F(ControllerTakesTest, EchoRiskFilesFollowTheOutputTheMicrophoneAndTheRoutes) {
    const std::vector<MicCandidate> found = {MicCandidate{"mic-1", "Mikrofon", "usb", false, 1}};
    struct Case {
        const char* what;
        OutputKind output;
        std::optional<MicChoice> mic;
        std::vector<MicCandidate> microphones;
        std::vector<std::string> apps;  // file 1's chosen applications
        bool extraFile;
        std::vector<std::size_t> risky;
    };
    const std::vector<Case> cases = {
        {"headphones", OutputKind::headphones, MicChoice::device("mic-1"), found, {"org.example.Music"}, true, {}},
        {"no microphone", OutputKind::speakers, MicChoice::none(), found, {"org.example.Music"}, true, {}},
        {"automatic, none found", OutputKind::speakers, MicChoice::automatic(), {}, {"org.example.Music"}, true, {}},
        {"the chosen one unplugged", OutputKind::speakers, MicChoice::device("mic-1"), {}, {"org.example.Music"}, true, {}},
        {"automatic, one found", OutputKind::speakers, MicChoice::automatic(), found, {"org.example.Music"}, false, {0}},
        {"one file of all applications", OutputKind::speakers, MicChoice::device("mic-1"), found, {}, false, {}},
        {"one file of a chosen application", OutputKind::speakers, MicChoice::device("mic-1"), found, {"org.example.Music"}, false, {0}},
        {"two files: only file 1 has the microphone", OutputKind::speakers, MicChoice::device("mic-1"), found, {}, true, {0}},
    };
    for (const Case& c : cases) {
        model->extraSources.set({});
        model->outputKind.set(c.output);
        model->microphones.set(c.microphones);
        model->micChoice.set(*c.mic);
        model->systemAudio.set(true);
        model->systemAudioApps.set(c.apps);
        if (c.extraFile) {
            ASSERT_TRUE(model->addTakeSource(TakeSourceKind::display(1)));
        }
        EXPECT_EQ(model->echoRiskFiles(), c.risky) << c.what;
    }
}

TEST_F(ControllerTakesTest, MicrophoneOffActsOnTheFileAsked) {
    model->micChoice.set(MicChoice::automatic());
    model->micOff(0);
    EXPECT_EQ(model->micChoice().kind, MicChoice::Kind::none) << "a single file: no microphone at all";

    model->micChoice.set(MicChoice::automatic());
    ASSERT_TRUE(model->addTakeSource(TakeSourceKind::display(1)));
    model->setTakeMic(model->extraSources()[0].id, true);
    model->micOff(0);
    EXPECT_EQ(model->micChoice().kind, MicChoice::Kind::automatic);
    EXPECT_FALSE(model->fileOneMic());
    model->micOff(1);
    EXPECT_EQ(model->extraSources()[0].mic, false);
    model->micOff(5);  // no such file: nothing
    EXPECT_EQ(model->takeSources().size(), 2u);
}

// Each file records the microphone when its own flag says so, whatever file 1's flag is.
TEST_F(ControllerTakesTest, EachFileOfATakeGetsTheMicrophoneByItsOwnFlag) {
    struct Case {
        bool fileOne;
        bool fileTwo;
    };
    for (const Case c : {Case{false, true}, Case{true, false}, Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(::testing::Message() << "file 1 " << c.fileOne << ", file 2 " << c.fileTwo);
        SetUp();
        env->mics = {MicCandidate{"mic-1", "Mikrofon"}};
        model->microphones.set(env->mics);
        model->micChoice.set(MicChoice::device("mic-1"));
        model->fileOneMic.set(c.fileOne);
        ASSERT_TRUE(model->addTakeSource(TakeSourceKind::display(1)));
        model->setTakeMic(model->extraSources()[0].id, c.fileTwo);
        run(model->record());
        ASSERT_EQ(model->phase(), Phase::recording()) << model->errorMessage().value_or("");
        ASSERT_EQ(env->engines.size(), 2u);
        EXPECT_EQ(env->engines[0]->startedOptions->microphoneUID.has_value(), c.fileOne);
        EXPECT_EQ(env->engines[1]->startedOptions->microphoneUID.has_value(), c.fileTwo);
        if (c.fileTwo) {
            EXPECT_EQ(*env->engines[1]->startedOptions->microphoneUID, "mic-1");
        }
        giveMovies();
        run(model->stop());
        env->engines.clear();
    }
}

TEST_F(ControllerTakesTest, TheExtraFilesOfATakeCountInTheSizeEstimate) {
    settings.fps.set(30);
    settings.quality.set(Quality::normal);
    model->systemAudio.set(true);
    EXPECT_EQ(model->takeExtraBytes(600), 0) << "a single file";

    // A full-screen area at 1 pixel per point: 1920 × 1080 × 30 × 0.07 bit/s, ×1.01 / 8 for 600 s.
    ASSERT_TRUE(model->addTakeSource(TakeSourceKind::area(SavedArea{1, {0, 0, 1920, 1080}})));
    const std::string id = model->extraSources()[0].id;
    model->setTakeAudio(id, TakeAudio::none());
    EXPECT_EQ(model->takeExtraBytes(600), 329'857'920);
    // With sound the file carries 192 kbit/s more.
    model->setTakeAudio(id, TakeAudio::only({"org.example.Player"}));
    EXPECT_EQ(model->takeExtraBytes(600), 344'401'920);
    // A small area is held at the quality's floor of 2 Mbit/s.
    model->setTakeArea(id, areaOf(320, 200));
    model->setTakeAudio(id, TakeAudio::none());
    EXPECT_EQ(model->takeExtraBytes(600), 151'500'000);

    // The pre-start disk check counts them: room for file 1 alone is not room for the take (an hour's
    // room, above the stop limit under which no recording starts).
    model->setAutoStopMinutes(60);
    env->free = DiskGuard::needed(model->estimatedBytes(3600), false) + 1;
    ASSERT_GE(env->free, DiskGuard::stopBelow);
    model->extraSources.set({});
    model->refreshDiskCheck();
    EXPECT_FALSE(model->diskWarning());
    ASSERT_TRUE(model->addTakeSource(TakeSourceKind::area(areaOf(320, 200))));
    model->refreshDiskCheck();
    EXPECT_TRUE(model->diskWarning());
}

TEST_F(ControllerTakesTest, AFileRecordsUnheardOnlyForChosenApplicationsWithThePermission) {
    model->systemAudio.set(true);
    model->systemAudioApps.set({"org.example.Music"});
    ASSERT_TRUE(model->addTakeSource(TakeSourceKind::display(1)));  // automatic: the rest of the sound
    settings.recordUnheard.set(true);
    model->unheardPermission.set(AudioCapturePermission::denied);
    EXPECT_FALSE(model->takeFileUnheard(0));
    model->unheardPermission.set(AudioCapturePermission::granted);
    EXPECT_TRUE(model->takeFileUnheard(0));
    EXPECT_FALSE(model->takeFileUnheard(1)) << "file 2 records everything else";
    EXPECT_FALSE(model->takeFileUnheard(2)) << "no such file";
}

// ---- The separate camera file ----

class ControllerCameraFileTest : public ControllerTakesTest {
protected:
    void SetUp() override {
        ControllerTakesTest::SetUp();
        settings.cameraSeparateFile.set(true);
        settings.cameraUID.set(std::string("camera-1"));
        settings.fps.set(60);
        model->cameraFrames = bubble;
        model->cameraFileFactory = [this](const fs::path& folder, int fps, std::optional<std::int64_t>, bool, bool withMic) {
            camera = std::make_shared<FakeCameraFile>(folder, fps, withMic);
            return camera;
        };
    }
    std::shared_ptr<FakeBubble> bubble = std::make_shared<FakeBubble>();
    std::shared_ptr<FakeCameraFile> camera;
};

TEST_F(ControllerCameraFileTest, TheCameraFileLivesBesideTheScreenSessionAndIsDeliveredInTheTakeFolder) {
    run(model->record());
    ASSERT_EQ(model->phase(), Phase::recording()) << model->errorMessage().value_or("");
    ASSERT_TRUE(camera);
    const fs::path screen = *env->engines[0]->startedDir;
    EXPECT_EQ(camera->dir(), screen.parent_path() / (screen.filename().string() + " (kaamera)"));
    EXPECT_EQ(camera->fps, 60);
    EXPECT_FALSE(camera->withMic()) << "the recording has no microphone";
    EXPECT_TRUE(camera->origin);
    EXPECT_FALSE(bubble->inScreen);
    EXPECT_TRUE(SessionBusy::contains(camera->dir()));

    // File 1 and the camera: both records written, no runner members, no gate.
    ASSERT_TRUE(TakeFile::load(screen) && TakeFile::load(camera->dir()));
    EXPECT_EQ(TakeFile::load(camera->dir())->number, std::nullopt);
    EXPECT_TRUE(model->takeRunner()->members.empty());
    EXPECT_FALSE(env->engines[0]->startedOptions->startGated);

    giveMovies();
    const fs::path cameraDir = camera->dir();
    run(model->stop());
    ASSERT_EQ(model->phase().kind, Phase::Kind::done) << model->errorMessage().value_or("") << phaseName(model->phase());
    const Delivered delivered = *model->phase().delivered;
    ASSERT_TRUE(delivered.cameraURL);
    EXPECT_EQ(delivered.cameraURL->parent_path(), *delivered.takeFolder);
    EXPECT_EQ(delivered.cameraURL->filename().string(), screen.filename().string() + " \xE2\x80\x94 kaamera.mp4");
    EXPECT_TRUE(bubble->inScreen);
    EXPECT_FALSE(SessionBusy::contains(cameraDir));
    EXPECT_EQ(camera->clicks, std::vector<bool>{true});
}

TEST_F(ControllerCameraFileTest, ABubbleWithoutARunningCameraAddsNoCameraFileToTheTake) {
    // The test pattern, a closed bubble or a camera that failed to open: one file, no camera card.
    bubble->cameraRuns = false;
    EXPECT_EQ(model->takeSources().size(), 1u);
    run(model->record());
    ASSERT_EQ(model->phase(), Phase::recording()) << model->errorMessage().value_or("");
    EXPECT_FALSE(model->cameraFile());
    EXPECT_TRUE(bubble->inScreen);
    const fs::path screen = *env->engines[0]->startedDir;
    EXPECT_FALSE(fs::exists(screen.parent_path() / (screen.filename().string() + " (kaamera)")));
    giveMovies();
    run(model->stop());
    ASSERT_EQ(model->phase().kind, Phase::Kind::done) << model->errorMessage().value_or("");
    EXPECT_FALSE(model->phase().delivered->cameraURL);
    EXPECT_FALSE(model->phase().delivered->takeFolder);
}

TEST_F(ControllerCameraFileTest, AnAudioFormatStillGivesTheCameraAMovieAndAFailedStartDiscardsIt) {
    fs::create_directories(dir.path() / "sessions" / "S (kaamera)");
    auto recorder = std::make_shared<FakeCameraFile>(dir.path() / "sessions" / "S (kaamera)", 30, false);
    fs::copy_file(testing::partFile({1.0}), recorder->dir() / "final.mp4");
    Delivered screen;
    screen.url = dir.path() / "save" / "S.m4a";
    std::optional<fs::path> delivered;
    auto deliver = [&]() -> Task<void> {
        Task<std::optional<fs::path>> delivering =
            model->deliverCameraFile(recorder, recorder->dir() / "final.mp4", screen, DeliveryFormat::m4a);
        delivered = co_await delivering;
    };
    run(deliver());
    ASSERT_TRUE(delivered);
    EXPECT_EQ(*delivered, dir.path() / "save" / "S (kaamera).mp4");

    // A start that fails throws the camera file away.
    env->script = [](FakeEngine& engine, std::size_t) { engine.startError = EngineError(CaptureError::failed("no")); };
    run(model->record());
    EXPECT_EQ(model->phase(), Phase::idle());
    ASSERT_TRUE(camera);
    EXPECT_TRUE(camera->discarded);
    EXPECT_FALSE(model->cameraFile());
    EXPECT_TRUE(bubble->inScreen);
}

class SilentMic final : public CameraMicSource {
public:
    Task<std::optional<std::string>> start(std::shared_ptr<CameraFileRecorder>) override { co_return error; }
    int received() const override { return buffers; }
    void stop() override { stopped = true; }
    std::optional<std::string> error;
    int buffers = 0;
    bool stopped = false;
};

TEST_F(ControllerCameraFileTest, TheCameraMicrophoneIsCheckedForSound) {
    settings.cameraFileMic.set(true);
    const fs::path session = dir.path() / "sessions" / "S";
    fs::create_directories(session);
    struct Case {
        bool opens;
        std::optional<std::string> error;
        int buffers;
        std::optional<std::string> warning;
        std::optional<std::string> note;
    };
    const std::string notOpened = "Kaamerafaili jaoks ei õnnestunud mikrofoni avada: kaamerafail jääb helita, hääl on failis 1.";
    const std::string silent = "Kaamerafaili jaoks valitud mikrofonist ei tule heli: kaamerafail jääb helita, hääl on failis 1.";
    for (const Case& c : {Case{false, std::nullopt, 0, notOpened, std::nullopt},
                          Case{true, std::string("busy"), 0, notOpened, std::string("camera file microphone NOT opened: busy")},
                          Case{true, std::nullopt, 0, silent, std::string("camera file microphone: opened but no buffer in 4.0 s")},
                          Case{true, std::nullopt, 3, std::nullopt, std::nullopt}}) {
        model->takeWarnings.set({});
        auto mic = std::make_shared<SilentMic>();
        mic->error = c.error;
        mic->buffers = c.buffers;
        model->cameraMicFactory = [&](const std::optional<std::string>& uid) -> std::shared_ptr<CameraMicSource> {
            EXPECT_EQ(uid, "mic-1");
            return c.opens ? mic : nullptr;
        };
        model->beginCameraFile(session, std::string("mic-1"));
        ASSERT_TRUE(camera && camera->withMic());
        main->runPending();
        main->fakeClock()->advanceSeconds(4.1);
        EXPECT_EQ(model->takeWarnings(), c.warning ? std::vector<std::string>{*c.warning} : std::vector<std::string>{});
        EXPECT_EQ(camera->notes, c.note ? std::vector<std::string>{*c.note} : std::vector<std::string>{});
        model->endCameraFile(true);
        EXPECT_EQ(mic->stopped, c.opens);
        EXPECT_TRUE(camera->discarded);
    }
}

}  // namespace
}  // namespace korvanto
