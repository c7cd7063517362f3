#pragma once
// The interface through which the recording controller (and the take runner) drives the recording of one
// file: `RecorderEngine`, with the fallbacks of its optional operations, and the companion interface
// `MicSignalReporting`.
//
// One engine records at most one file: the controller makes a fresh engine per file (the in-process
// `LiveEngine` or the helper-driving `HelperEngine`), starts it once, and drops it afterwards.
//
// Threads: `start` and `stop` are tasks of the main thread (they suspend; their blocking work runs off
// the main thread). Every other operation is synchronous and cheap, never blocks on the recorder, and
// may be called from any thread at any time, also before `start` and after `stop`; each engine guards
// its own state. Instants are host-clock times (CLOCK_MONOTONIC) as `MediaTime`.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "app/KorvantoApp/engines/EngineTypes.h"
#include "core/capture/CaptureBackend.h"
#include "core/capture/CaptureOptions.h"
#include "platform/exec/Task.h"
#include "platform/media/MediaTime.h"

namespace korvanto {

// The files a stop produced: all tracks, and the mixed file; each absent when it was not produced.
using EngineFiles = CaptureStopResult;

class RecorderEngine {
public:
    virtual ~RecorderEngine() = default;

    // Starts recording one file into `dir` (just created by the caller); completes once the file is being
    // recorded. With a gated start (`options.startGated`) it first arrives at the start gate (see
    // `startReadyAt`) and completes only after the gate opened, was cancelled or gave up waiting.
    // Throws `EngineError` on failure (its description is the text for the user).
    virtual Task<void> start(std::filesystem::path dir, CaptureOptions options) = 0;
    // Pause / resume now.
    virtual void pause() = 0;
    virtual void resume() = 0;
    // Pause / resume at an instant (normally the user's click). Fallback: the instant is ignored.
    virtual void pause(const MediaTime& at);
    virtual void resume(const MediaTime& at);
    // Finishes the recording, has the parts assembled and yields the files. Never fails.
    virtual Task<EngineFiles> stop() = 0;
    // Abandons a start still in progress as far as the engine can; nothing at any other time.
    // Fallback: nothing.
    virtual void cancelStart();
    // The instant of the user's stop click, so the file ends there although `stop` follows later.
    // Fallback: `pause(at)`, so nothing after the click is kept.
    virtual void stopClick(const MediaTime& at);
    // Recorded seconds so far, pauses excluded.
    virtual double elapsedSeconds() = 0;
    // Current peak levels.
    virtual EngineLevels levels() = 0;
    // Text of the last failure of the capture stream, or of the loss of the recorder.
    virtual std::optional<std::string> streamError() = 0;
    // When the session's part files were last written to disk.
    virtual std::optional<std::chrono::system_clock::time_point> lastDiskWrite() = 0;
    // Progress 0…1 of the assembly after stop; absent when nothing is assembled. Fallback: absent.
    virtual std::optional<double> assemblyProgress();
    // The process that recorded the file ended or hung during the recording. Fallback: false.
    virtual bool recorderLost();
    // The duration the recorder expects the finished file to have, once it has stopped. Fallback: absent.
    virtual std::optional<double> recordedSecondsAtStop();
    // Why the last stop made no file, in the recorder's words (a text for the user); absent when it made
    // a file or gave no reason. Read after `stop` completed. Fallback: absent.
    virtual std::optional<std::string> stopFailure();
    // The engine can be held at a shared start instant. Fallback: false.
    virtual bool supportsStartGate();
    // Host-clock seconds at which the engine arrived at the start gate. Fallback: absent.
    virtual std::optional<double> startReadyAt();
    // Opens the start gate at `at` (the shared start of several files). Fallback: nothing.
    virtual void releaseStart(const MediaTime& at);
};

// The second interface of an engine that can tell the microphone's signal state.
class MicSignalReporting {
public:
    virtual ~MicSignalReporting() = default;
    virtual MicSignal micSignal() = 0;
};

// The microphone signal of any engine: its own report when it implements MicSignalReporting, else
// `unknown`.
MicSignal micSignalOf(RecorderEngine& engine);

}  // namespace korvanto
