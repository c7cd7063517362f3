// The helper-driving engine against a fake helper with scripted faults (engines/tests/helpers). Waits and
// the watchdog run on a fake clock; the in-process fallback records the test display for real.
#include "app/KorvantoApp/engines/HelperEngine.h"

#include <signal.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/KorvantoApp/engines/HelperStandby.h"
#include "app/KorvantoApp/engines/LiveEngine.h"
#include "app/KorvantoApp/text/Localizer.h"
#include "core/session/Manifest.h"
#include "platform/exec/Executor.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;
using Phase = HelperEngine::Phase;

fs::path fakeHelper() { return fs::path(LUMBREVIX_TEST_BIN_DIR) / "fake_recorder_helper"; }

class HelperEngineTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(session); }

    std::shared_ptr<HelperEngine> make(const std::string& scenario, bool withHelper = true) {
        auto engine = HelperEngine::make(withHelper ? std::optional<fs::path>(fakeHelper()) : std::nullopt,
                                         {scenario, log.string()}, main->sharedClock());
        return engine;
    }
    // Runs the main queue until `spawned` ends, moving the fake clock on by `step` while waiting.
    template <class T>
    bool finish(const Spawned<T>& spawned, double step = 0) {
        return main->runUntil([&] {
            if (step > 0 && !spawned.isDone()) clock.advanceSeconds(step);
            return spawned.isDone();
        });
    }
    bool until(const std::function<bool()>& condition) { return main->runUntil(condition); }
    std::vector<std::string> commands() const {
        std::vector<std::string> lines;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    static CaptureOptions displayOnly() {
        CaptureOptions options;
        options.target = CaptureTarget::display();
        options.systemAudio = false;
        options.showsCursor = false;
        return options;
    }

    std::shared_ptr<ManualExecutor> main = ManualExecutor::make();
    MainExecutor::Scope scope{main};
    FakeClock& clock = *main->fakeClock();
    testing::TempDir dir;
    fs::path log = dir.path() / "commands.log";
    fs::path session = dir.path() / "session";
};

TEST_F(HelperEngineTest, AnUnusableHelperFallsBackToRecordingInProcessWithTheReasonInTheManifest) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY (run under scripts/with-test-services.sh)";
    struct Case {
        std::string scenario;
        bool withHelper;
        std::string reason;
        double clockStep;  // how fast the fake clock runs while the start waits (the hello time-out)
    };
    const std::vector<Case> cases = {
        {"version2", true, "no hello within 5.0 s or wrong protocol version", 0.25},
        {"nohello", true, "no hello within 5.0 s or wrong protocol version", 0.25},
        {"exitBeforeHello", true, "exited before hello (exit 3)", 0},
        {"normal", false, "lumbrevix-recorder not found next to the app", 0},
        {"noPermission", true, "helper refused Screen Recording although the app has it", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        fs::path folder = dir.path() / c.scenario;
        auto engine = make(c.scenario, c.withHelper);
        auto started = spawn(engine->start(folder, displayOnly()));
        ASSERT_TRUE(finish(started, c.clockStep));
        ASSERT_FALSE(started.error());
        EXPECT_EQ(engine->fallbackReason(), c.reason);
        EXPECT_EQ(engine->phase(), Phase::recording);
        EXPECT_TRUE(dynamic_cast<LiveEngine*>(engine->fallbackEngine().get()));
        // The in-process capture runs on the real clock: let it take its first pictures, or a stop
        // before any frame leaves a recording with nothing to assemble.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        auto stopped = spawn(engine->stop());
        ASSERT_TRUE(finish(stopped));
        ASSERT_TRUE(stopped.value().mixed);
        EXPECT_EQ(stopped.value().mixed->filename(), "mix.mp4");
        EXPECT_FALSE(engine->recorderLost());
        auto manifest = Manifest::load(folder);
        ASSERT_TRUE(manifest);
        const std::string note = "recorder helper unavailable (" + c.reason + "): recorded in the app process";
        EXPECT_NE(std::find(manifest->notes.begin(), manifest->notes.end(), note), manifest->notes.end());
    }
}

TEST_F(HelperEngineTest, AFailedStartCarriesTheHelpersErrorOrHowItEnded) {
    struct Case {
        std::string scenario;
        bool appHasPermission;
        CaptureError expected;
    };
    const std::vector<Case> cases = {
        {"startFailedBare", true, CaptureError::failed("?")},
        {"noPermission", false, CaptureError{CaptureError::Kind::noScreenPermission, {}}},
        {"exit2InStart", true, CaptureError::failed(Lf("salvestusprotsess lõppes käivitamisel (väljumiskood %@)", "2"))},
        {"signal9InStart", true, CaptureError::failed(Lf("salvestusprotsess lõppes käivitamisel (signaal %@)", "9"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        auto engine = make(c.scenario);
        engine->appHasScreenPermission = [&] { return c.appHasPermission; };
        auto started = spawn(engine->start(session, displayOnly()));
        ASSERT_TRUE(finish(started));
        ASSERT_TRUE(started.error());
        try {
            std::rethrow_exception(started.error());
        } catch (const EngineError& error) {
            ASSERT_TRUE(error.captureError());
            EXPECT_EQ(*error.captureError(), c.expected);
        }
        EXPECT_EQ(engine->phase(), Phase::stopped);
        EXPECT_EQ(engine->fallbackReason(), std::nullopt);
        // A stop after a failed start has nothing to wait for.
        auto stopped = spawn(engine->stop());
        ASSERT_TRUE(finish(stopped));
        EXPECT_EQ(stopped.value(), EngineFiles{});
    }
}

TEST_F(HelperEngineTest, CancellingAStartSendsAbortAndKillsAHelperNotStartedThreeSecondsLater) {
    auto engine = make("silentStart");
    auto started = spawn(engine->start(session, displayOnly()));
    ASSERT_TRUE(until([&] { return commands().size() == 1; }));  // "start" arrived
    engine->cancelStart();
    ASSERT_TRUE(until([&] { return commands().size() == 2; }));
    EXPECT_EQ(commands().back(), "abort");
    auto pid = engine->helperPid();
    ASSERT_TRUE(pid);
    clock.advanceSeconds(2.9);
    EXPECT_EQ(::kill(*pid, 0), 0) << "killed too early";
    clock.advanceSeconds(0.1);
    ASSERT_TRUE(finish(started));
    try {
        std::rethrow_exception(started.error());
    } catch (const EngineError& error) {
        EXPECT_EQ(error.captureError(), CaptureError::failed(Lf("salvestusprotsess lõppes käivitamisel (signaal %@)", "9")));
    }

    // A helper that reports "started" in the meantime is left running.
    auto kept = make("startedOnAbort");
    auto keptStart = spawn(kept->start(dir.path() / "kept", displayOnly()));
    ASSERT_TRUE(until([&] { return commands().size() == 3; }));
    kept->cancelStart();
    ASSERT_TRUE(finish(keptStart));
    EXPECT_FALSE(keptStart.error());
    clock.advanceSeconds(3.5);
    EXPECT_EQ(kept->phase(), Phase::recording);
    EXPECT_EQ(::kill(*kept->helperPid(), 0), 0);
}

TEST_F(HelperEngineTest, AStopClickThenStopSendsOneStopWithTheClickInstantAndYieldsTheNamedFiles) {
    auto engine = make("normal");
    auto started = spawn(engine->start(session, displayOnly()));
    ASSERT_TRUE(finish(started));
    ASSERT_FALSE(started.error());
    engine->pause(MediaTime{5, 1});
    engine->pause(MediaTime{6, 1});  // already paused: nothing sent
    engine->resume(MediaTime{7, 1});
    engine->resume(MediaTime{8, 1});  // not paused: nothing sent
    engine->stopClick(MediaTime{123456789, 1000000000});
    engine->pause(MediaTime{9, 1});  // stopping: nothing sent
    EXPECT_EQ(engine->recordedSecondsAtStop(), std::nullopt);
    auto stopped = spawn(engine->stop());
    ASSERT_TRUE(finish(stopped));
    EXPECT_EQ(stopped.value().mixed, session / "mix.mp4");
    EXPECT_EQ(stopped.value().tracks, session / "final.mp4");
    EXPECT_EQ(engine->recordedSecondsAtStop(), 2.5);
    EXPECT_EQ(engine->phase(), Phase::stopped);
    EXPECT_EQ(commands(), (std::vector<std::string>{"start", "pause 5/1", "resume 7/1", "stop 123456789/1000000000"}));

    // stop() alone sends one "stop" with the instant of the call.
    auto second = make("exitAfterStopped");
    second->hangSeconds = 1000;  // the fake clock jumps ahead of the helper's real-time status lines
    fs::create_directories(dir.path() / "second");
    auto secondStart = spawn(second->start(dir.path() / "second", displayOnly()));
    ASSERT_TRUE(finish(secondStart));
    clock.advanceSeconds(42);
    auto secondStop = spawn(second->stop());
    ASSERT_TRUE(finish(secondStop));
    EXPECT_TRUE(secondStop.value().mixed);
    auto lines = commands();
    EXPECT_EQ(lines.back(), "stop " + std::to_string(hostTimeFromSeconds(clock.nowSeconds()).value) + "/1000000000");
    // The helper ended after "stopped": not a loss.
    auto pid = *second->helperPid();
    ASSERT_TRUE(until([&] { return ::kill(pid, 0) != 0; }));
    EXPECT_FALSE(second->recorderLost());
}

// The helper started ahead (as the application does at launch) serves the next start, which only sends
// "start"; once that start is over the next helper waits. A start that finds none ready starts its own.
TEST_F(HelperEngineTest, AStartTakesTheHelperStartedAheadAndLeavesTheNextOneWaiting) {
    const std::vector<std::string> arguments{"normal", log.string()};
    auto standby = std::make_shared<HelperStandby>();
    standby->prepare(fakeHelper(), arguments);
    ASSERT_TRUE(until([&] { return standby->waitingPid().has_value(); }));
    const pid_t ahead = *standby->waitingPid();

    auto engine = make("normal");
    engine->standby = standby;
    auto started = spawn(engine->start(session, displayOnly()));
    ASSERT_TRUE(finish(started));
    ASSERT_FALSE(started.error());
    EXPECT_EQ(engine->helperPid(), ahead);
    EXPECT_EQ(engine->phase(), Phase::recording);
    ASSERT_TRUE(until([&] { return standby->waitingPid() && *standby->waitingPid() != ahead; }));
    // The next helper is told the settings of this start, the likeliest of the next.
    EXPECT_TRUE(until([&] { return commands() == std::vector<std::string>{"start", "expect 30 fps"}; }))
        << ::testing::PrintToString(commands());
    auto stopped = spawn(engine->stop());
    ASSERT_TRUE(finish(stopped));
    EXPECT_EQ(stopped.value().mixed, session / "mix.mp4");

    // Another program's start finds nothing waiting for it and starts its own helper.
    const pid_t next = *standby->waitingPid();
    auto other = make("exitAfterStopped");
    other->standby = standby;
    fs::create_directories(dir.path() / "other");
    auto otherStarted = spawn(other->start(dir.path() / "other", displayOnly()));
    ASSERT_TRUE(finish(otherStarted));
    ASSERT_FALSE(otherStarted.error());
    EXPECT_NE(other->helperPid(), next);
    auto otherStopped = spawn(other->stop());
    ASSERT_TRUE(finish(otherStopped));
    // A helper let go ends by itself, as do those of a standby that goes away.
    standby->discard();
    EXPECT_FALSE(standby->waitingPid());
    EXPECT_TRUE(until([&] { return ::kill(next, 0) != 0; }));
    standby->prepare(fakeHelper(), arguments);
    ASSERT_TRUE(until([&] { return standby->waitingPid().has_value(); }));
    const pid_t last = *standby->waitingPid();
    engine.reset();
    other.reset();
    standby.reset();
    EXPECT_TRUE(until([&] { return ::kill(last, 0) != 0; }));
}

// A helper prepared with the settings the next start will likely have is told them once it greeted;
// preparing again with other settings tells the same helper those, with the same ones or none nothing.
TEST_F(HelperEngineTest, AWaitingHelperIsToldTheExpectedSettingsAndNewOnesWithoutARestart) {
    const std::vector<std::string> arguments{"normal", log.string()};
    auto withRate = [](std::int64_t fps) {
        CaptureOptions options = displayOnly();
        options.fps = fps;
        return options;
    };
    auto standby = std::make_shared<HelperStandby>();
    standby->prepare(fakeHelper(), arguments, withRate(60));
    ASSERT_TRUE(until([&] { return standby->waitingPid().has_value(); }));
    const pid_t ahead = *standby->waitingPid();
    standby->prepare(fakeHelper(), arguments, withRate(60));
    standby->prepare(fakeHelper(), arguments);
    standby->prepare(fakeHelper(), arguments, withRate(15));
    EXPECT_TRUE(until([&] { return commands() == std::vector<std::string>{"expect 60 fps", "expect 15 fps"}; }))
        << ::testing::PrintToString(commands());
    EXPECT_EQ(standby->waitingPid(), ahead);

    auto engine = make("normal");
    engine->standby = standby;
    auto started = spawn(engine->start(session, withRate(24)));
    ASSERT_TRUE(finish(started));
    ASSERT_FALSE(started.error());
    EXPECT_EQ(engine->helperPid(), ahead);
    EXPECT_TRUE(until([&] {
        return commands() == std::vector<std::string>{"expect 60 fps", "expect 15 fps", "start", "expect 24 fps"};
    })) << ::testing::PrintToString(commands());
    auto stopped = spawn(engine->stop());
    ASSERT_TRUE(finish(stopped));
}

// A start asked for while the helper started ahead still loads its libraries waits for that helper's
// greeting rather than launching a second helper beside it; when the loading helper dies, or does not
// greet within the start's hello time-out, the start launches a helper of its own.
TEST_F(HelperEngineTest, AStartWhileTheHelperAheadLoadsWaitsForItsGreetingElseLaunchesItsOwn) {
    enum class Meanwhile { greets, dies, staysSilent };
    struct Case {
        const char* name;
        Meanwhile meanwhile;
        double helloTimeout;  // also the longest wait for the loading helper, in real seconds
    };
    for (const Case& c : {Case{"the loading helper greets", Meanwhile::greets, 60},
                          Case{"the loading helper dies", Meanwhile::dies, 60},
                          Case{"the loading helper stays silent", Meanwhile::staysSilent, 0.3}}) {
        SCOPED_TRACE(c.name);
        testing::TempDir caseDir;
        const fs::path caseLog = caseDir.path() / "commands.log";
        const fs::path caseSession = caseDir.path() / "session";
        fs::create_directories(caseSession);
        const auto launches = [&] {
            std::ifstream in(caseLog);
            int count = 0;
            for (std::string line; std::getline(in, line);) count += line == "launched";
            return count;
        };
        // The fake helpers of this case greet once this file exists.
        const auto letThemGreet = [&] { std::ofstream(caseLog.string() + ".hello") << "\n"; };

        const std::vector<std::string> arguments{"lateHello", caseLog.string()};
        auto standby = std::make_shared<HelperStandby>();
        standby->prepare(fakeHelper(), arguments);
        ASSERT_TRUE(until([&] { return standby->loadingPid().has_value() && launches() == 1; }));
        const pid_t ahead = *standby->loadingPid();

        auto engine = HelperEngine::make(fakeHelper(), arguments, main->sharedClock());
        engine->standby = standby;
        engine->helloTimeout = c.helloTimeout;
        auto started = spawn(engine->start(caseSession, displayOnly()));
        if (c.meanwhile == Meanwhile::staysSilent) {
            ASSERT_TRUE(until([&] { return launches() == 2; })) << "no helper of its own";
            EXPECT_TRUE(until([&] { return ::kill(ahead, 0) != 0; })) << "the silent helper was not let go";
        } else {
            ASSERT_TRUE(until([&] { return standby->takesWaiting() == 1; }));
            EXPECT_EQ(launches(), 1) << "a second helper beside the loading one";
            if (c.meanwhile == Meanwhile::dies) {
                ASSERT_EQ(::kill(ahead, SIGKILL), 0);
                ASSERT_TRUE(until([&] { return launches() == 2; })) << "no helper of its own";
            }
        }
        letThemGreet();
        ASSERT_TRUE(finish(started));
        ASSERT_FALSE(started.error());
        EXPECT_FALSE(engine->fallbackReason());
        if (c.meanwhile == Meanwhile::greets) EXPECT_EQ(engine->helperPid(), ahead);
        else EXPECT_NE(engine->helperPid(), ahead);
        EXPECT_EQ(engine->phase(), Phase::recording);
        auto stopped = spawn(engine->stop());
        ASSERT_TRUE(finish(stopped));
        EXPECT_EQ(stopped.value().mixed, caseSession / "mix.mp4");
    }
}

TEST_F(HelperEngineTest, DeathBetweenStopAndStoppedIsALossAndStopYieldsTheRecoveredFiles) {
    auto engine = make("dieAfterStop");
    auto started = spawn(engine->start(session, displayOnly()));
    ASSERT_TRUE(finish(started));
    auto stopped = spawn(engine->stop());
    ASSERT_TRUE(finish(stopped));
    EXPECT_TRUE(engine->recorderLost());
    EXPECT_EQ(engine->streamError(), "recorder helper lost (recorder helper ended: exit 1)");
    EXPECT_EQ(stopped.value(), EngineFiles{});  // nothing was written to recover
    EXPECT_EQ(engine->recordedSecondsAtStop(), std::nullopt);
    EXPECT_EQ(engine->phase(), Phase::stopped);
}

TEST_F(HelperEngineTest, ReadingsFollowTheLastStatusAndTreatBadFieldsAsAbsent) {
    auto engine = make("silent");
    engine->hangSeconds = 1000;
    auto started = spawn(engine->start(session, displayOnly()));
    ASSERT_TRUE(finish(started));
    clock.advanceSeconds(100);
    RecorderMessage status("status");
    status.state = "recording";
    status.elapsed = 12;
    status.elapsedAt = clock.nowSeconds() - 3;
    status.system = 2.5f;  // above full scale
    status.mic = std::numeric_limits<float>::quiet_NaN();
    status.micState = "zeros";
    engine->received(status);
    EXPECT_DOUBLE_EQ(engine->elapsedSeconds(), 13);  // never more than 1 s ahead of the helper
    EXPECT_EQ(engine->levels(), (EngineLevels{1, 0}));
    EXPECT_EQ(engine->micSignal(), MicSignal::zeros);
    engine->pause(MediaTime{1, 1});
    EXPECT_DOUBLE_EQ(engine->elapsedSeconds(), 12);
    engine->resume(MediaTime{2, 1});

    status.micState.reset();
    status.elapsed = -4;
    engine->received(status);
    EXPECT_EQ(engine->micSignal(), MicSignal::noBuffers);
    EXPECT_DOUBLE_EQ(engine->elapsedSeconds(), 0);
    status.elapsed = 1.5;
    status.elapsedAt = std::numeric_limits<double>::infinity();
    engine->received(status);
    EXPECT_DOUBLE_EQ(engine->elapsedSeconds(), 1.5);

    clock.advanceSeconds(0.5);  // the status is now stale
    EXPECT_EQ(engine->levels(), (EngineLevels{0, 0}));
    EXPECT_EQ(engine->micSignal(), MicSignal::noBuffers);
}

TEST_F(HelperEngineTest, ASilentHelperIsKilledOnlyWhenItsSilenceExceedsTheLimit) {
    auto engine = make("silent");
    auto started = spawn(engine->start(session, displayOnly()));
    ASSERT_TRUE(finish(started));
    auto pid = *engine->helperPid();
    for (int i = 0; i < 20; ++i) clock.advanceSeconds(0.5);  // exactly 10 s of silence
    EXPECT_EQ(::kill(pid, 0), 0);
    EXPECT_FALSE(engine->recorderLost());
    clock.advanceSeconds(0.5);
    ASSERT_TRUE(until([&] { return engine->recorderLost(); }));
    EXPECT_EQ(engine->streamError(), "recorder helper lost (recorder helper ended: signal 9)");
    EXPECT_EQ(engine->phase(), Phase::lost);
    EXPECT_TRUE(engine->lossDetectedAt());
    auto stopped = spawn(engine->stop());
    ASSERT_TRUE(finish(stopped));
    EXPECT_EQ(engine->phase(), Phase::stopped);
}

TEST_F(HelperEngineTest, AGatedStartReportsReadinessAndSendsOneGo) {
    auto engine = make("ready");
    engine->releaseStart(MediaTime{1, 1});  // before the launch: nothing
    auto options = displayOnly();
    options.startGated = true;
    auto started = spawn(engine->start(session, options));
    ASSERT_TRUE(until([&] { return engine->startReadyAt().has_value(); }));
    EXPECT_EQ(engine->startReadyAt(), 7.0);
    engine->releaseStart(MediaTime{8, 1});
    engine->releaseStart(MediaTime{9, 1});
    ASSERT_TRUE(finish(started));
    EXPECT_FALSE(started.error());
    EXPECT_EQ(commands(), (std::vector<std::string>{"start", "go 8/1"}));
}

}  // namespace
}  // namespace korvanto
