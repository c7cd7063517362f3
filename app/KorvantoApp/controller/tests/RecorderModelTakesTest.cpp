// The controller's multi-file takes and the separate camera file, with scriptable engines on the fake
// clock, a fake camera, and real session and save folders.
#include <fstream>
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

    std::function<void(FakeEngine&, std::size_t index)> script;
    std::vector<std::shared_ptr<FakeEngine>> engines;
};

// The camera file: remembers what it was told and assembles a small file of its own at the end.
class FakeCameraFile final : public CameraFileRecorder {
public:
    FakeCameraFile(fs::path dir, int fps, bool withMic) : dir_(std::move(dir)), fps(fps), withMic(withMic) {}
    fs::path dir() const override { return dir_; }
    void note(const std::string& text) override { notes.push_back(text); }
    void start(const MediaTime& at) override { origin = at; }
    void click(bool pause, const MediaTime&) override { clicks.push_back(pause); }
    Task<std::optional<fs::path>> finish(MediaTime) override {
        fs::create_directories(dir_);
        fs::copy_file(testing::partFile({1.0}), dir_ / "final.mp4");
        co_return dir_ / "final.mp4";
    }
    void discard() override {
        discarded = true;
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    fs::path dir_;
    int fps;
    bool withMic;
    std::optional<MediaTime> origin;
    std::vector<bool> clicks;
    std::vector<std::string> notes;
    bool discarded = false;
};

class FakeBubble final : public CameraFrameSource {
public:
    bool attach(std::shared_ptr<CameraFileRecorder>) override { return cameraRuns; }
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
            if (engine->startedDir) {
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
    EXPECT_FALSE(camera->withMic) << "the recording has no microphone";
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

}  // namespace
}  // namespace korvanto
