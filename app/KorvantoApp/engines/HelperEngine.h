#pragma once
// The engine that records one file in the recorder helper program (lumbrevix-recorder), a separate
// process driven over the helper protocol through the core's `RecorderClient`. The application thus
// survives the helper's death or hang and still assembles what was written; the helper closes its files
// by itself when the application dies.
//
// When the helper cannot be used for a start (missing, not launchable, no greeting or another protocol
// version, a closed pipe, or refusing screen capture although the application may capture) the engine
// records the same file in process with a fallback engine (a `LiveEngine`) and notes why in the session;
// the caller sees a normal start. After a successful start it supervises the helper: its "status" lines
// become the readings, a helper silent for more than `hangSeconds` is killed, and a helper that dies while
// recording makes the recording lost: the engine assembles the parts itself so `stop` still yields files.
//
// Threads:
// - `start` and `stop` are main-thread tasks; every blocking step (launch, waiting for the helper's
//   messages, the wait for the loss recovery) runs on a worker thread (`runDetached`).
// - Messages arrive on the client's reader thread (`received`), the exit report on the client's threads
//   (`exited`); the watchdog, wait time-outs and the abort grace run as timers of the engine's clock (the
//   host clock's timer thread, or a FakeClock in tests); the loss recovery on a detached thread.
// - All shared state is guarded by one lock, never held while sending, killing, resuming a wait, starting
//   the fallback, logging or calling into another object. Readings take the lock once and never touch
//   the pipe; every operation may be called from any thread.
//
// Made with `make` (the client's callbacks and the timers hold the engine weakly). The host clock is
// CLOCK_MONOTONIC; the helper's "system uptime" is read from the same clock (it stands still in suspend,
// as the uptime it stands for). Developer diagnostics ("Lumbrevix: …") go to standard error.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/KorvantoApp/engines/HelperStandby.h"
#include "app/KorvantoApp/engines/RecorderEngine.h"
#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "core/recorder/RecorderClient.h"
#include "core/recorder/RecorderProtocol.h"
#include "platform/exec/Clock.h"
#include "platform/exec/Completion.h"

namespace korvanto {

class HelperEngine final : public RecorderEngine,
                           public MicSignalReporting,
                           public std::enable_shared_from_this<HelperEngine> {
public:
    enum class Phase { idle, starting, recording, stopping, stopped, lost };

    static constexpr const char* executableName = "korvanto-recorder";
    static constexpr const char* bundledName = "lumbrevix-recorder";

    // Whether recordings use the helper: not when the environment variable "KORVANTO_RECORDER" is exactly
    // "inprocess", else unless the defaults Boolean "recorderInProcess" is true.
    static bool enabled(const DefaultsStore& defaults);
    // The helper next to this program (the folder of /proc/self/exe): "lumbrevix-recorder", then
    // "korvanto-recorder"; a regular file this process may execute. None when neither qualifies.
    static std::optional<std::filesystem::path> bundledExecutable();
    static std::optional<std::filesystem::path> bundledExecutableIn(const std::filesystem::path& folder);
    // The user text for a helper that ended during its start, from its exit report ("exit 2",
    // "signal 9"; anything else gives the plain text).
    static std::string startExitText(const std::optional<std::string>& report);

    // Stores the helper (none: every start falls back) and its arguments; launches nothing. `clock`
    // (default: the host clock) times the watchdog, the waits, the abort grace and the helper's silence.
    static std::shared_ptr<HelperEngine> make(std::optional<std::filesystem::path> executable,
                                              std::vector<std::string> arguments = {},
                                              std::shared_ptr<Clock> clock = nullptr);
    ~HelperEngine() override;  // stops the watchdog; a starting or recording helper is sent "abort"
    HelperEngine(const HelperEngine&) = delete;
    HelperEngine& operator=(const HelperEngine&) = delete;

    // ---- Tunables: set before `start`, never changed afterwards ----
    double hangSeconds = 10;   // longest silence of a recording helper before it is killed
    double helloTimeout = 5;   // seconds the start waits for "hello"
    double orphanGrace = 0;    // sent with "start": how long a helper goes on without the application
    double abortGrace = 3;     // seconds after "abort" before a helper still starting is killed
    // The helpers started ahead (shared with their owner). A start takes the one of the same program and
    // arguments, waiting for its greeting while it still loads (at most `helloTimeout` seconds of real
    // time), and once its start is over prepares the next one. None: every start launches its own.
    std::shared_ptr<HelperStandby> standby;
    std::function<bool()> appHasScreenPermission;                // default: true (X11 has no such permission)
    std::function<std::shared_ptr<RecorderEngine>()> makeFallback;  // default: a new LiveEngine

    // ---- RecorderEngine ----
    Task<void> start(std::filesystem::path dir, CaptureOptions options) override;
    void pause() override;
    void resume() override;
    void pause(const MediaTime& at) override;
    void resume(const MediaTime& at) override;
    Task<EngineFiles> stop() override;
    void cancelStart() override;
    void stopClick(const MediaTime& at) override;
    double elapsedSeconds() override;
    EngineLevels levels() override;
    std::optional<std::string> streamError() override;
    std::optional<std::chrono::system_clock::time_point> lastDiskWrite() override;
    std::optional<double> assemblyProgress() override;
    bool recorderLost() override;
    std::optional<double> recordedSecondsAtStop() override;
    std::optional<std::string> stopFailure() override;
    bool supportsStartGate() override { return true; }
    std::optional<double> startReadyAt() override;
    void releaseStart(const MediaTime& at) override;
    MicSignal micSignal() override;

    // ---- Read by nothing in the application; for diagnostics and tests ----
    std::optional<std::string> fallbackReason() const;
    std::optional<double> lossDetectedAt() const;
    std::optional<pid_t> helperPid() const;
    Phase phase() const;
    std::shared_ptr<RecorderEngine> fallbackEngine() const;

    // The intake of one helper message (the client's reader thread calls it; tests may too).
    void received(const RecorderMessage& message);
    // The helper ended ("exit N" / "signal N"); called once by the client.
    void exited(const std::string& report);

private:
    struct WaitSlot;
    struct Waiter {
        std::uint64_t id = 0;
        std::set<std::string> kinds;
        std::shared_ptr<WaitSlot> slot;
    };
    struct StartOutcome {
        std::optional<std::string> fallbackReason;
        std::optional<EngineError> error;
    };

    HelperEngine(std::optional<std::filesystem::path> executable, std::vector<std::string> arguments,
                 std::shared_ptr<Clock> clock);

    StartOutcome startBlocking(const std::filesystem::path& dir, CaptureOptions options);
    Task<void> startFallback(std::filesystem::path dir, CaptureOptions options, std::string why);
    // Blocks until a message of one of `kinds` (stored or arriving), the helper's exit, or the time-out.
    std::optional<RecorderMessage> waitFor(std::set<std::string> kinds, std::optional<double> timeout);
    void startWatchdog();
    void watchdogFired();
    void lose(const std::string& reason);
    Task<EngineFiles> recoveredFiles();
    double now() const { return clock_->nowSeconds(); }
    bool statusFreshLocked() const;
    double elapsedLocked() const;

    const std::optional<std::filesystem::path> executable_;
    const std::vector<std::string> arguments_;
    const std::shared_ptr<Clock> clock_;

    mutable std::mutex lock_;
    // Guarded by lock_:
    std::shared_ptr<RecorderClient> client_;
    std::shared_ptr<RecorderEngine> fallback_;
    std::optional<std::string> fallbackReason_;
    std::optional<std::filesystem::path> dir_;
    Phase phase_ = Phase::idle;
    bool paused_ = false;
    bool stopSent_ = false;
    std::optional<RecorderMessage> status_;
    double lastBeat_ = 0;
    std::map<std::string, RecorderMessage> events_;
    std::optional<Waiter> waiter_;
    std::uint64_t nextWaiter_ = 1;
    std::optional<std::string> exitWhy_;
    std::optional<std::string> lostWhy_;
    std::optional<double> frozenElapsed_;
    std::optional<double> stoppedExpected_;
    std::optional<std::string> stopFailure_;  // the error of a "stopped" that named no existing file
    std::optional<Completion<EngineFiles>> recovery_;
    ClockTimer watchdog_;
    std::optional<double> lossDetectedAt_;
    std::optional<double> readyAt_;
    bool goSent_ = false;
};

}  // namespace korvanto
