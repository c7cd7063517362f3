// Both engines recording for real on the test display with a microphone (a null sink's monitor playing a
// tone): the in-process engine with a stop click, the helper-driving engine with the real
// lumbrevix-recorder, and a helper held with SIGSTOP that the watchdog kills. Judged with ffprobe/ffmpeg and
// the duration check.
#include <signal.h>

#include <chrono>
#include <cmath>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/KorvantoApp/controller/DurationCheck.h"
#include "app/KorvantoApp/engines/HelperEngine.h"
#include "app/KorvantoApp/engines/LiveEngine.h"
#include "core/recorder/RecorderHost.h"
#include "core/capture/tests/live/PaintingClient.h"
#include "core/session/Manifest.h"
#include "platform/exec/Executor.h"
#include "platform/sound/tests/SoundTestSupport.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class EngineLive : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY (run under scripts/with-test-services.sh)";
        server = SoundServer::connect("lumbrevix-test");
        ASSERT_NE(server, nullptr);
        micModule = server->loadModule("module-null-sink", "sink_name=test_mic sink_properties=device.description=Mic");
        ASSERT_TRUE(micModule);
        micPlayer = testing::playAs(testing::makeTone(dir, 1000, 30, 0.4), "Mic", "test.mic", "test_mic");
        testing::restartTestSink(*server, "test_mic");
        // A window kept redrawn, so pictures keep coming as on a live desktop.
        painter = std::make_unique<PaintingClient>();
        window = painter->createWindow(0, 0, 120, 120, 0x00FF00);
        painter->animate(window, 0.02);
    }
    void TearDown() override {
        if (painter && window) {
            painter->stopAnimation();
            painter->destroy(window);
        }
        micPlayer.reset();
        if (server && micModule) server->unloadModule(*micModule);
    }
    static CaptureOptions options() {
        CaptureOptions o;
        o.target = CaptureTarget::display();
        o.showsCursor = false;
        o.systemAudio = false;
        o.microphoneUID = "test_mic.monitor";
        return o;
    }
    template <class T>
    bool finish(const Spawned<T>& spawned) {
        return main->runUntil([&] { return spawned.isDone(); }, 60s);
    }
    // Plays without an error from start to end: ffmpeg decodes every stream. Lines of the null output
    // about its own frame clock (variable frame rates) are not errors of the file.
    static ::testing::AssertionResult plays(const fs::path& file) {
        auto result = testing::runCommand({"ffmpeg", "-v", "error", "-xerror", "-i", file.string(), "-f", "null", "-"});
        std::string errors;
        std::istringstream lines(result.errors);
        for (std::string line; std::getline(lines, line);)
            if (!line.starts_with("[null @")) errors += line + "\n";
        if (result.exitCode == 0 && errors.empty()) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "exit " << result.exitCode << ": " << errors;
    }

    testing::TempDir dir;
    std::unique_ptr<PaintingClient> painter;
    xcb_window_t window = 0;
    std::unique_ptr<SoundServer> server;
    std::optional<std::uint32_t> micModule;
    std::unique_ptr<testing::Child> micPlayer;
    std::shared_ptr<ManualExecutor> main =
        ManualExecutor::make(std::shared_ptr<Clock>(&SystemClock::shared(), [](Clock*) {}));
    MainExecutor::Scope scope{main};
};

TEST_F(EngineLive, InProcessRecordingEndsAtTheStopClickAndHasBothTracksAtTheClocksLength) {
    const fs::path session = dir.path() / "live";
    LiveEngine engine;
    EXPECT_EQ(engine.elapsedSeconds(), 0);  // idle readings before the start
    EXPECT_EQ(engine.lastDiskWrite(), std::nullopt);
    auto started = spawn(engine.start(session, options()));
    ASSERT_TRUE(finish(started));
    ASSERT_FALSE(started.error());
    ASSERT_TRUE(testing::eventually([&] { return engine.elapsedSeconds() >= 2.0; }, 20s));
    // The click at exactly 2.0 recorded seconds, then stop() one second later.
    double over = engine.elapsedSeconds() - 2.0;
    engine.stopClick(hostTimeFromSeconds(hostNowSeconds() - over));
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(engine.recordedSecondsAtStop(), std::nullopt);
    EXPECT_TRUE(engine.lastDiskWrite().has_value());
    EXPECT_EQ(engine.micSignal(), MicSignal::signal);
    auto stopped = spawn(engine.stop());
    ASSERT_TRUE(finish(stopped));
    auto files = stopped.value();
    ASSERT_TRUE(files.mixed);
    EXPECT_EQ(files.mixed->filename(), "mix.mp4");
    ASSERT_TRUE(engine.recordedSecondsAtStop());
    EXPECT_NEAR(*engine.recordedSecondsAtStop(), 2.0, 0.05);
    EXPECT_FALSE(engine.recorderLost());

    auto measuring = spawn(DurationCheck::measure(*files.mixed));
    ASSERT_TRUE(finish(measuring));
    auto tracks = measuring.value();
    std::set<TrackLength::Kind> kinds;
    for (const auto& t : tracks) kinds.insert(t.kind);
    EXPECT_EQ(kinds, (std::set<TrackLength::Kind>{TrackLength::Kind::video, TrackLength::Kind::audio}));
    auto note = DurationCheck::note(*engine.recordedSecondsAtStop(), tracks, 30);
    EXPECT_TRUE(note.ends_with("; ok")) << note;
    EXPECT_TRUE(plays(*files.mixed));
}

TEST_F(EngineLive, TheHelperRecordsInItsOwnProcessWithSmoothElapsedTime) {
    auto helper = HelperEngine::bundledExecutable();  // the test program sits next to lumbrevix-recorder
    ASSERT_TRUE(helper);
    EXPECT_EQ(helper->filename(), "lumbrevix-recorder");
    auto engine = HelperEngine::make(helper);
    const fs::path session = dir.path() / "helper";
    auto started = spawn(engine->start(session, options()));
    ASSERT_TRUE(finish(started));
    ASSERT_FALSE(started.error());
    EXPECT_EQ(engine->fallbackReason(), std::nullopt);
    auto pid = engine->helperPid();
    ASSERT_TRUE(pid);
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(*pid) + "/exe").filename(), "lumbrevix-recorder");

    // Sampled every 10 ms for a second: never backwards, and many more distinct values than the ten
    // status lines of that second.
    ASSERT_TRUE(testing::eventually([&] { return engine->elapsedSeconds() > 0.3; }, 20s));
    std::vector<double> samples;
    for (int i = 0; i < 100; ++i) {
        samples.push_back(engine->elapsedSeconds());
        std::this_thread::sleep_for(10ms);
    }
    std::set<double> distinct(samples.begin(), samples.end());
    EXPECT_GT(distinct.size(), 30u);
    for (std::size_t i = 1; i < samples.size(); ++i) EXPECT_GE(samples[i] + 0.02, samples[i - 1]);
    // The sound joins on its own after the picture started (and a microphone's first moments are
    // written as zeros).
    EXPECT_TRUE(testing::eventually([&] { return engine->levels().mic > 0.1f; }, 10s)) << engine->levels().mic;

    auto stopped = spawn(engine->stop());
    ASSERT_TRUE(finish(stopped));
    ASSERT_TRUE(stopped.value().mixed);
    EXPECT_EQ(*stopped.value().mixed, session / "mix.mp4");
    EXPECT_TRUE(engine->recordedSecondsAtStop());
    EXPECT_FALSE(engine->recorderLost());
    EXPECT_TRUE(plays(*stopped.value().mixed));
}

TEST_F(EngineLive, AHelperHeldStillIsKilledAndTheAppAssemblesWhatItWrote) {
    auto engine = HelperEngine::make(HelperEngine::bundledExecutable());
    engine->hangSeconds = 2;
    const fs::path session = dir.path() / "held";
    auto started = spawn(engine->start(session, options()));
    ASSERT_TRUE(finish(started));
    ASSERT_FALSE(started.error());
    ASSERT_TRUE(testing::eventually([&] { return engine->elapsedSeconds() > 2.5; }, 20s));
    auto pid = *engine->helperPid();
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    ASSERT_TRUE(testing::eventually([&] { return engine->recorderLost(); }, 20s));
    EXPECT_EQ(engine->streamError(), "recorder helper lost (recorder helper ended: signal 9)");
    double frozen = engine->elapsedSeconds();
    EXPECT_GT(frozen, 2.0);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(engine->elapsedSeconds(), frozen);
    EXPECT_EQ(engine->levels(), (EngineLevels{0, 0}));
    EXPECT_EQ(engine->micSignal(), MicSignal::noBuffers);

    auto stopped = spawn(engine->stop());
    ASSERT_TRUE(finish(stopped));
    ASSERT_TRUE(stopped.value().mixed);
    EXPECT_TRUE(plays(*stopped.value().mixed));
    auto manifest = Manifest::load(session);
    ASSERT_TRUE(manifest);
    const std::string note = "recorder helper ended: signal 9: the app assembled the parts at once";
    EXPECT_NE(std::find(manifest->notes.begin(), manifest->notes.end(), note), manifest->notes.end());
}

// Parts taken away under a running helper (a folder cleaned by something else): its stop can make no
// file, and the engine yields no file with the helper's reason instead of an empty success.
TEST_F(EngineLive, AHelperStopThatMadeNoFileYieldsTheHelpersReason) {
    auto engine = HelperEngine::make(HelperEngine::bundledExecutable());
    const fs::path session = dir.path() / "emptied";
    auto started = spawn(engine->start(session, options()));
    ASSERT_TRUE(finish(started));
    ASSERT_FALSE(started.error());
    ASSERT_TRUE(testing::eventually([&] { return engine->elapsedSeconds() > 1.0; }, 20s));
    for (const auto& entry : fs::directory_iterator(session))
        if (entry.path().extension() == ".mov") fs::remove(entry.path());

    auto stopped = spawn(engine->stop());
    ASSERT_TRUE(finish(stopped));
    EXPECT_FALSE(stopped.value().mixed || stopped.value().tracks);
    ASSERT_TRUE(engine->stopFailure());
    EXPECT_EQ(*engine->stopFailure(), RecorderHost::noFileText);
    EXPECT_FALSE(engine->recorderLost());
}

}  // namespace
}  // namespace korvanto
