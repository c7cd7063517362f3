#pragma once
// A scriptable engine for tests of what drives engines (the controller, the take runner): it records
// every call, answers the readings the test sets, and ends `start` and `stop` the way the test says — at
// once, after seconds of the main executor's (fake) clock, or when the test releases them. Used only on
// the main thread (tests are single-threaded there). Header-only so any test target can include it.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/KorvantoApp/engines/RecorderEngine.h"
#include "platform/exec/Completion.h"
#include "platform/exec/Task.h"

namespace korvanto::testing {

class FakeEngine : public RecorderEngine, public MicSignalReporting {
public:
    struct Call {
        std::string what;               // "start", "pause", "resume", "stop", "cancelStart", "stopClick", "releaseStart"
        std::optional<MediaTime> at;    // the instant given, if any
        bool operator==(const Call&) const = default;
    };

    // ---- How start ends ----
    double startSeconds = 0;                 // waited on the main clock first
    bool holdStart = false;                  // then waits for finishStart / failStart
    std::optional<EngineError> startError;   // then fails with this
    bool gateSupported = true;               // a gated start waits at the gate for releaseStart / cancelStart
    double readyInstant = 1.0;               // what startReadyAt reports once the gate is reached

    // ---- How stop ends ----
    double stopSeconds = 0;                  // waited on the main clock first
    bool holdStop = false;                   // then waits for finishStop
    EngineFiles stopFiles;                   // what stop yields
    std::optional<double> secondsAtStop;     // recordedSecondsAtStop once stopped

    // ---- Readings ----
    double elapsed = 0;
    EngineLevels currentLevels;
    std::optional<std::string> currentStreamError;
    std::optional<std::chrono::system_clock::time_point> diskWrite;
    std::optional<double> progress;
    bool lost = false;
    MicSignal mic = MicSignal::unknown;

    // ---- What happened ----
    std::vector<Call> calls;
    std::optional<std::filesystem::path> startedDir;
    std::optional<CaptureOptions> startedOptions;
    bool started = false;  // start completed normally
    bool stopped = false;  // stop completed
    bool paused = false;

    void finishStart() { startRelease_.complete(); }
    void failStart(EngineError error) {
        startError = std::move(error);
        startRelease_.complete();
    }
    void finishStop() { stopRelease_.complete(); }
    std::vector<std::string> callNames() const {
        std::vector<std::string> names;
        for (const auto& call : calls) names.push_back(call.what);
        return names;
    }

    // ---- RecorderEngine ----
    Task<void> start(std::filesystem::path dir, CaptureOptions options) override {
        calls.push_back({"start", std::nullopt});
        startedDir = dir;
        startedOptions = options;
        bool gated = options.startGated.value_or(false) && gateSupported;
        if (startSeconds > 0) co_await sleepForSeconds(startSeconds);
        if (gated) {
            readyAt_ = readyInstant;
            co_await gateRelease_.wait();
        }
        if (holdStart) co_await startRelease_.wait();
        if (startError) throw *startError;
        started = true;
    }
    void pause() override { pause(hostNow()); }
    void resume() override { resume(hostNow()); }
    void pause(const MediaTime& at) override {
        calls.push_back({"pause", at});
        paused = true;
    }
    void resume(const MediaTime& at) override {
        calls.push_back({"resume", at});
        paused = false;
    }
    Task<EngineFiles> stop() override {
        calls.push_back({"stop", std::nullopt});
        if (stopSeconds > 0) co_await sleepForSeconds(stopSeconds);
        if (holdStop) co_await stopRelease_.wait();
        stopped = true;
        co_return stopFiles;
    }
    void cancelStart() override {
        calls.push_back({"cancelStart", std::nullopt});
        gateRelease_.complete();
    }
    void stopClick(const MediaTime& at) override { calls.push_back({"stopClick", at}); }
    double elapsedSeconds() override { return elapsed; }
    EngineLevels levels() override { return currentLevels; }
    std::optional<std::string> streamError() override { return currentStreamError; }
    std::optional<std::chrono::system_clock::time_point> lastDiskWrite() override { return diskWrite; }
    std::optional<double> assemblyProgress() override { return progress; }
    bool recorderLost() override { return lost; }
    std::optional<double> recordedSecondsAtStop() override { return stopped ? secondsAtStop : std::nullopt; }
    bool supportsStartGate() override { return gateSupported; }
    std::optional<double> startReadyAt() override { return readyAt_; }
    void releaseStart(const MediaTime& at) override {
        calls.push_back({"releaseStart", at});
        gateRelease_.complete();
    }

    // ---- MicSignalReporting ----
    MicSignal micSignal() override { return mic; }

private:
    Completion<> startRelease_;
    Completion<> stopRelease_;
    Completion<> gateRelease_;
    std::optional<double> readyAt_;
};

}  // namespace korvanto::testing
