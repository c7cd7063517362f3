#pragma once
// The seam between the recorder helper's host and the thing that records (the capture engine), and the
// start gate at which several recorders meet to begin at one shared instant.
//
// All instants are on the host clock (CLOCK_MONOTONIC): MediaTime values, or seconds as doubles for the
// gate (the clock is the same in every process, so the application's and the helper's instants compare).

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include "core/capture/CaptureOptions.h"
#include "platform/media/MediaTime.h"

namespace korvanto {

// The meeting point of one recorder: the recorder arrives when its capture is prepared and waits for the
// shared start instant; its owner learns of the arrival through `onReady` or `ready()`, then opens the
// gate with the instant, cancels it, or lets the wait run out. Shared by reference (shared_ptr); every
// operation is safe from any thread.
class StartGate {
public:
    StartGate() = default;
    StartGate(const StartGate&) = delete;
    StartGate& operator=(const StartGate&) = delete;

    // Blocks the calling (arriving) thread. Records the ready instant, tells `onReady` (on this thread,
    // before waiting), then waits up to `maxWaitSeconds` (NaN or negative counts as 0; longer than a day
    // counts as a day). Returns the shared instant in host seconds: at once when the gate was already
    // opened; nothing at once when it was cancelled and never opened; nothing after the wait ran out.
    // Meant to be called once; should a second arrival come while one waits, the waiting one is answered
    // at once with nothing (it is never left waiting for ever) and the new one waits.
    std::optional<double> arrive(double maxWaitSeconds);

    // Gives the gate its shared start instant (the first one given wins) and wakes the waiter with it.
    void open(double atSeconds);
    // Ends any wait without an instant; every later arrival returns at once (with the instant when one
    // was given before, otherwise with nothing).
    void cancel();
    // The host instant at which the recorder arrived, once it has.
    std::optional<double> ready() const;

    // Told the ready instant when the recorder arrives, on the arriving thread; must not block long.
    // Set it before the recorder can arrive.
    void setOnReady(std::function<void(double)> onReady);

private:
    struct Waiter {
        bool resumed = false;
        std::optional<double> instant;
    };
    void finish(std::optional<double> instant, bool cancelling);

    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::optional<double> readyAt_;
    std::optional<double> openedAt_;
    bool cancelled_ = false;
    std::shared_ptr<Waiter> waiter_;
    std::function<void(double)> onReady_;
};

// Why a backend's start failed: a capture error, or a failure of the system.
using CaptureStartFailure = std::variant<CaptureError, std::error_code>;

// The files a stop made; either is absent when it was not made.
struct CaptureStopResult {
    std::optional<std::filesystem::path> tracks;  // all tracks kept apart
    std::optional<std::filesystem::path> mixed;   // the mixed file
    bool diskFull = false;  // writing stopped because the disk was full, or no file fitted on it when assembled
    bool operator==(const CaptureStopResult&) const = default;
};

// Every text the recorder gives for a full disk (the stream error while recording, the stop's error)
// begins with this, so that the application can tell it apart and say it in the user's language.
inline constexpr std::string_view kDiskFullText = "the disk is full";
inline bool isDiskFullText(std::string_view text) { return text.starts_with(kDiskFullText); }
// The stream error of a recording whose disk is full: "the disk is full: …", naming the folder's disk.
std::string diskFullStreamError(const std::filesystem::path& dir);

// Peak levels (0 to 1) of system audio and of the microphone; may be non-finite (callers replace them).
struct CapturePeaks {
    float system = 0;
    float mic = 0;
};

// The operations through which the recorder helper's host drives the thing that records. The host holds
// its backend only as this interface.
//
// Threads: `start` and `stop` are blocking calls, made on a thread of their own that the host starts for
// each of them (they may take seconds). `pause`, `resume`, `note`, `expectedSeconds` and `startGate` are
// called from the host's command queue; the readings (`recordedSeconds`, `recentPeaks`, `micState`,
// `streamError`, `assemblyProgress`) from its status queue, concurrently with everything else from the
// moment `start` has returned. Every implementation must allow that.
class CaptureBackend {
public:
    virtual ~CaptureBackend() = default;

    // 1. Sets up capture for `options` and records into `dir`; returns once recording runs (after any
    // wait at the start gate), or with the failure. Called at most once.
    virtual std::optional<CaptureStartFailure> start(const std::filesystem::path& dir,
                                                     const CaptureOptions& options) = 0;
    // 2, 3. Pause and resume at a host instant; never fail. Called only while recording / paused.
    virtual void pause(const MediaTime& at) = 0;
    virtual void resume(const MediaTime& at) = 0;
    // 4. Cuts at `at` (nullopt = now), finishes the parts and, with `assemble`, makes the final files.
    // Returns only when every file is closed; never fails.
    virtual CaptureStopResult stop(std::optional<MediaTime> at, bool assemble) = 0;
    // 5. Seconds recorded up to `at`, pauses removed; 0 before recording began. Cheap.
    virtual double recordedSeconds(const MediaTime& at) = 0;
    // 6. Recent peaks.
    virtual CapturePeaks recentPeaks() = 0;
    // 7. The last error the screen stream reported, or the recording's own when it cannot be written
    // (a full disk: diskFullStreamError).
    virtual std::optional<std::string> streamError() = 0;
    // 8. Progress 0 to 1 of the assembly inside `stop`; absent when none runs.
    virtual std::optional<double> assemblyProgress() = 0;
    // 9. A diagnostic note for the recording's manifest; dropped when no recording exists yet.
    virtual void note(const std::string& text) = 0;
    // 10. The length the finished recording should have; valid once `stop` has returned.
    virtual double expectedSeconds() = 0;
    // 11. One short word for the microphone's signal: "signal", "zeros", "none" or "stalled".
    virtual std::string micState() = 0;
    // 12. The gate this backend waits at for a shared start instant; the same object on every call.
    // None (the default) means the backend cannot start together with others: "go" is then ignored.
    virtual std::shared_ptr<StartGate> startGate() { return nullptr; }
    // 13. Called while the backend waits for its start, possibly several times: makes ahead, on a thread
    // of its own, what a start with the `expected` options needs, which a start of that kind then takes
    // instead of making it; any other start drops it. A call expecting other settings replaces what was
    // made for the earlier ones; one expecting the same changes nothing. Without options: the default
    // options, unless options were expected already. Returns at once. Nothing by default.
    virtual void prepareAhead(const std::optional<CaptureOptions>& expected) { (void)expected; }
};

}  // namespace korvanto
