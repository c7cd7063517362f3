#pragma once
// The in-process engine: records one file inside the application through the core's capture engine, the
// same engine the recorder helper runs in its own process. It adds no recording logic: it keeps only the
// instant of the stop click and whether the stop has finished.
//
// Used as the engine of a recording when recording through the helper is off, and as the fallback of
// `HelperEngine` when the helper cannot be used for a start.
//
// Threads: `start` and `stop` are main-thread tasks whose blocking capture-engine calls run on worker
// threads (`runDetached`); they must not be called concurrently with each other, and the engine must
// outlive them (the controller keeps it until `stop` has returned). Every other operation may be called
// from any thread: the capture engine guards its own state and the two fields here are atomic or locked.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "app/KorvantoApp/engines/RecorderEngine.h"
#include "core/capture/CaptureEngine.h"

namespace korvanto {

class LiveEngine final : public RecorderEngine, public MicSignalReporting {
public:
    LiveEngine();

    // The capture engine recording this file (never shared with another LiveEngine).
    CaptureEngine& captureEngine() const { return *engine_; }

    Task<void> start(std::filesystem::path dir, CaptureOptions options) override;
    void pause() override;
    void resume() override;
    void pause(const MediaTime& at) override;
    void resume(const MediaTime& at) override;
    // Ends the file at the stop click when there was one, else at the moment of the call; assembles.
    Task<EngineFiles> stop() override;
    // Cancels the wait at the capture engine's start gate (an ungated start is not affected).
    void cancelStart() override;
    // Stores the instant for `stop` (a later click replaces it) and pauses the capture engine there, so
    // nothing captured after the click reaches the parts before `stop` cuts (a written part cannot be cut
    // back afterwards). A recording already paused stays paused from its own pause.
    void stopClick(const MediaTime& at) override;
    double elapsedSeconds() override;
    EngineLevels levels() override;
    std::optional<std::string> streamError() override;
    std::optional<std::chrono::system_clock::time_point> lastDiskWrite() override;
    std::optional<double> assemblyProgress() override;
    bool recorderLost() override { return false; }
    // The capture engine's expected duration once `stop` has finished; absent before.
    std::optional<double> recordedSecondsAtStop() override;
    bool supportsStartGate() override { return true; }
    std::optional<double> startReadyAt() override;
    void releaseStart(const MediaTime& at) override;

    MicSignal micSignal() override;

private:
    // Shared with the worker threads of start and stop, so a worker never outlives what it calls.
    const std::shared_ptr<CaptureEngine> engine_;
    std::atomic<bool> stopped_{false};
    mutable std::mutex lock_;
    std::optional<MediaTime> stopAt_;  // guarded by lock_
};

}  // namespace korvanto
