#pragma once
// The recorder helper's side of the protocol: reads the application's commands, drives one recording
// through a CaptureBackend, holds the session folder's lease while it records, sends a status line every
// 0.1 s, and closes the recording by itself when the application goes away (orphan handling).
//
// Queues: every command, change of state and the orphan handling run on the serial command queue
// "korvanto.recorder.host"; readings are computed on "korvanto.recorder.status" and sent on
// "korvanto.recorder.heartbeat", so the line rate never depends on the backend. The backend's start and
// stop run on threads of their own and continue on the command queue.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/capture/CaptureBackend.h"
#include "core/recorder/RecorderProtocol.h"
#include "core/session/SessionLease.h"
#include "platform/exec/SerialQueue.h"
#include "platform/media/MediaTime.h"

namespace korvanto {

class RecorderHost : public std::enable_shared_from_this<RecorderHost> {
public:
    enum class State { idle, starting, recording, paused, stopping, done };
    static std::string_view stateName(State state);

    // Ends the process with the exit status (0 after "stopped", an abort, or the application gone while
    // idle; 2 when the lease or the backend's start failed). Called once, on the command queue.
    using Terminate = std::function<void(int)>;
    // The parent process id now (getppid by default); compared with the launch-time parent every 0.5 s.
    using ParentQuery = std::function<pid_t()>;

    // Longest orphan grace honoured: a larger one (or an infinite one) is cut to this.
    static constexpr double maxOrphanGrace = 24 * 3600;
    static constexpr const char* notAvailableText = "capture engine not available";
    static constexpr double idleWorkSeconds = 1;
    // The error of a "start" without a usable folder or options; one that does not decode at all adds
    // what is wrong with it ("bad start command: \"dir\" is not of its type").
    static constexpr const char* badStartText = "bad start command";
    // The error of a "stopped" that asked for files when none could be made (the folder is kept) and its
    // parts hold nothing.
    static constexpr const char* noFileText = "the recording could not be made into a file: nothing was recorded";
    // The same when the parts hold `keptSeconds` (absent: nothing); on a full disk it begins with
    // kDiskFullText: "the disk is full: the recording could not be made into a file; 23.40 s recorded are
    // kept in its session folder for recovery".
    static std::string noFileStopText(std::optional<double> keptSeconds, bool diskFull);

    // A host reading commands from `input` and writing messages to `output` (descriptors it does not
    // own). `backend` may be null (a build without a capture engine): every start then fails with
    // "capture engine not available". Reads and writes nothing until `run`.
    static std::shared_ptr<RecorderHost> make(std::shared_ptr<CaptureBackend> backend, int input, int output,
                                              pid_t parentPid, Terminate terminate,
                                              ParentQuery parentQuery = nullptr);
    ~RecorderHost();
    RecorderHost(const RecorderHost&) = delete;
    RecorderHost& operator=(const RecorderHost&) = delete;

    // Blocks SIGTERM in the calling thread and ignores SIGINT, SIGHUP and SIGPIPE. The helper's entry
    // calls it first thing, before any thread exists, so that every thread inherits the mask and
    // SIGTERM reaches only the signal descriptor that `run(true)` reads.
    static void prepareProcessSignals();

    // Ignores SIGPIPE; with `handleSignals` reads SIGTERM from a signal descriptor on a thread of its own
    // (the orphan sign "SIGTERM"); sends "hello"; starts reading commands and watching the parent.
    // Returns at once. Called once.
    void run(bool handleSignals);

    // Work that may wait until the recording's start is over (its first picture taken, or the start
    // failed), or for `idleWorkSeconds` without a start: run once on the command queue then, so that it
    // never competes with a start. Set before `run`.
    void setAfterStart(std::function<void()> work) { afterStart_ = std::move(work); }
    // The host instant (seconds) the helper process began, for the start's trace note. Set before `run`.
    void setLaunchedAt(double hostSeconds) { launchedAt_ = hostSeconds; }

    // Hands a command to the command queue, as if it had arrived on the input.
    void post(RecorderMessage command);
    // Hands a "start" that did not decode, with what is wrong with it, to the command queue: it is refused.
    void postBadStart(std::string why);
    // Hands an orphan sign with its reason to the command queue.
    void postOrphaned(std::string why);

    // The state now (waits for the command queue).
    State state();
    // Lines on the input that did not decode.
    std::uint64_t badLines() const { return badLines_->load(); }

    // True for a session folder path a "start" may name: not empty, absolute, no NUL byte, no ".."
    // component.
    static bool isAcceptableSessionDir(std::string_view dir);
    // The grace as written in the orphan note: shortest round-trip decimal, ".0" added to whole numbers.
    static std::string graceText(double seconds);
    // The grace honoured for a "start": absent, negative or NaN gives 0; above the maximum, the maximum.
    static double clampedGrace(std::optional<double> requested);

private:
    RecorderHost(std::shared_ptr<CaptureBackend> backend, int input, int output, pid_t parentPid,
                 Terminate terminate, ParentQuery parentQuery);

    // All of these run on q_.
    void handle(const RecorderMessage& message);
    void start(const RecorderMessage& message);
    void didStart();
    void publishState();
    void stop(std::optional<MediaTime> at, bool alone, std::optional<std::string> why);
    void abort();
    void finish(int code);
    void orphaned(const std::string& why);
    void closeAlone(MediaTime orphanedAt, const std::string& why);
    void leaveForRecovery(const std::string& why);
    void startStatus();
    void watchParent();
    void send(const RecorderMessage& message) { out_->send(message); }
    void sendStartFailed(const RemoteError& error);
    void startOver();

    // On statusQ_ / heartbeatQ_.
    void computeStatus();
    void heartbeat();

    const std::shared_ptr<CaptureBackend> backend_;
    const int input_;
    const std::shared_ptr<LineWriter> out_;
    const pid_t parentPid_;
    const Terminate terminate_;
    const ParentQuery parentQuery_;
    std::shared_ptr<std::atomic<std::uint64_t>> badLines_ = std::make_shared<std::atomic<std::uint64_t>>(0);

    std::unique_ptr<SerialQueue> q_;
    std::unique_ptr<SerialQueue> statusQ_;
    std::unique_ptr<SerialQueue> heartbeatQ_;

    // On q_.
    State state_ = State::idle;
    std::optional<std::filesystem::path> dir_;
    std::unique_ptr<SessionLease> lease_;
    double orphanGrace_ = 0;
    std::optional<MediaTime> orphanedAt_;
    bool finishingAlone_ = false;
    bool abortRequested_ = false;
    bool terminated_ = false;
    std::vector<QueueTimer> timers_;
    std::function<void()> afterStart_;
    double launchedAt_ = 0;
    // Host instants of the start (seconds): the command's arrival, the lease taken.
    double startAsked_ = 0;
    double leaseTaken_ = 0;

    std::mutex snapLock_;
    RecorderMessage snapshot_{"status"};
    std::int64_t seq_ = 0;
};

}  // namespace korvanto
