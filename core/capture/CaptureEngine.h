#pragma once
// The capture engine: records one file of a display, an area of a display or one window into a
// recording session (the session folder's part files and manifest), and assembles the deliverables when
// it stops. It is the capture backend of the recorder helper and of the application's in-process engine.
//
// Threads:
// - `start` and `stop` block their caller (a thread of the owner's; never the capture queue). They are
//   not called concurrently with each other.
// - Every screen frame is moved from the screen stream's thread onto the engine's serial capture queue
//   "korvanto.capture" and routed from there; the keep-alive timer, the start's re-stamp of the first
//   picture and the stop's cut run on the same queue, so they never overlap the routing of a frame.
// - The sound sources are set up on a thread of their own ("korvanto.sound") while the picture starts;
//   `stop` and the destructor wait for it before they touch the sources.
// - Every other operation may be called from any thread at any time: the fields they read are atomics
//   or guarded by the engine's lock, and no reading waits for the capture queue.
//
// The audio half (system audio, microphone, their watchdog) lives in CaptureEngineAudio.cpp behind the
// private hooks marked "audio" below; the screen half never looks inside it. Track numbering: video is
// track 0; system audio, when recorded, track 1 with 2 channels; the microphone the next track with 1
// channel; with any audio track, the parts also hold the live mix of them (stereo, marked as the mixed
// track) after them.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/capture/AudioTools.h"
#include "core/capture/CaptureAudio.h"
#include "core/capture/CaptureBackend.h"
#include "core/capture/CaptureOptions.h"
#include "core/session/FragmentedWriter.h"
#include "core/session/RecordingSession.h"
#include "platform/exec/SerialQueue.h"
#include "platform/media/MediaTime.h"
#include "platform/media/SampleBuffer.h"
#include "platform/screen/ScreenSource.h"

namespace korvanto {

class CaptureEngine final : public CaptureBackend {
public:
    static constexpr const char* kQueueLabel = "korvanto.capture";
    static constexpr double kDefaultStartGateMaxWait = 25;
    static constexpr double kMaxPrerollSeconds = 2;
    // The picture is repeated when it stood still this long (a stream sends nothing while nothing changes).
    static constexpr double kStillRepeatSeconds = 1;
    // The longest a stop waits for sound taken before its cut to arrive from the sound server.
    static constexpr double kDrainSeconds = 0.3;
    // How long a stop waits for the stream's first picture when none arrived yet (a stop right after the
    // start on a busy machine): the recording then holds that picture from its origin.
    static constexpr double kFirstPictureWaitSeconds = 5;
    static constexpr std::int64_t kMinVideoBitrate = 2'000'000;

    // An idle engine: no stream, no session, no timer; every reading at its zero value.
    CaptureEngine();
    // Stops whatever still runs (without assembling; a running recording is left for recovery).
    ~CaptureEngine() override;
    CaptureEngine(const CaptureEngine&) = delete;
    CaptureEngine& operator=(const CaptureEngine&) = delete;

    // ---- CaptureBackend ----
    std::optional<CaptureStartFailure> start(const std::filesystem::path& dir, const CaptureOptions& options) override;
    void pause(const MediaTime& at) override;
    void resume(const MediaTime& at) override;
    CaptureStopResult stop(std::optional<MediaTime> at, bool assemble) override;
    double recordedSeconds(const MediaTime& at) override;
    CapturePeaks recentPeaks() override;
    std::optional<std::string> streamError() override;
    std::optional<double> assemblyProgress() override;
    void note(const std::string& text) override;
    double expectedSeconds() override { return expectedSeconds_.load(); }
    std::string micState() override;
    std::shared_ptr<StartGate> startGate() override { return gate_; }
    // Opens the screen stream a start with the `expected` options (without: the defaults, the whole
    // primary display) would record, with its connection, picture memory and pooled frames touched once,
    // on the thread "korvanto.ahead". A start of that display or area at the same rate, pointer and size
    // adopts it (and waits for it while it opens); any other start drops it, as does the engine's end.
    // Expected options that ask for another stream (target, display, rate, pointer, largest size) close
    // the one opened or being opened ahead and open theirs; a window is never opened ahead. Nothing
    // after a start.
    void prepareAhead(const std::optional<CaptureOptions>& expected) override;
    // The expectation the stream opened ahead serves, once it is open and no later expectation waits to
    // replace it; none otherwise.
    std::optional<CaptureOptions> openedAheadFor();

    // ---- Readings ----
    std::shared_ptr<RecordingSession> session() const;
    // The engine's own diagnostic lines (the session keeps its notes in the manifest).
    std::vector<std::string> notes() const;
    Size outputSize() const;
    // Both meters (0 system audio, 1 microphone) from the same moment.
    std::vector<LevelMeter> levelSnapshot() const;
    // Seconds recorded until now, pauses removed; 0 without a session.
    double elapsedSeconds();
    bool isPaused() const { return paused_.load(); }
    bool isRunning() const { return running_.load(); }
    // Complete screen frames received since the start.
    std::int64_t prerollFrames() const { return prerollFrames_.load(); }
    double startGateMaxWait() const { return startGateMaxWait_.load(); }
    void setStartGateMaxWait(double seconds) { startGateMaxWait_.store(seconds); }

    // The state of a window now: visible, off screen (minimised or unmapped) or gone. X11 has no
    // thumbnail mode, so `thumbnail` is never answered. Any thread.
    static WindowState windowState(std::uint32_t windowID);

    // ---- The arithmetic of the start (pure) ----
    // Output size in pixels: the picture (points × scale) shrunk to fit `maxWidth` and `maxHeight` (only
    // when given and above 0), never enlarged, each side made even and at least 2.
    static std::pair<int, int> outputSizeFor(double widthPoints, double heightPoints, double scale,
                                             std::int64_t maxWidth, std::optional<std::int64_t> maxHeight);
    // The requested bit rate when given and above 0, else width × height × fps × 0.07, at least 2 Mbit/s.
    static std::int64_t videoBitrateFor(int width, int height, std::int64_t fps, std::optional<std::int64_t> requested);
    // The part writer's settings of a recording of this size.
    static WriterConfig writerConfigFor(const CaptureOptions& options, int width, int height,
                                        std::vector<std::int64_t> audioChannels);

    // Tests: the next start fails as if the screen stream refused to start, after the session exists.
    void failNextStreamStartForTesting() { failStreamStart_.store(true); }
    // Tests: the sound sources of the next starts begin this much later, as on a machine whose sound
    // server answers slowly.
    void delayAudioJoinForTesting(double seconds) { audioJoinDelay_.store(seconds); }

private:
    std::optional<CaptureStartFailure> startLocked(const std::filesystem::path& dir, const CaptureOptions& options);
    // Sets the config's target and gives the chosen display's bounds.
    static std::optional<CaptureStartFailure> resolveTarget(const CaptureOptions& options, ScreenSource& source,
                                                     ScreenStreamConfig& config, ScreenRect& displayBounds);
    // The stream opened ahead when it is what this start would open, else nullptr (and it is dropped).
    // `use` tells which way it went, for the start timing.
    std::unique_ptr<ScreenStream> adoptAheadStream(const CaptureOptions& options, const ScreenStreamConfig& config,
                                                   const ScreenRect& displayBounds, std::string& use);
    // The ahead thread: opens a stream for every new expectation until a start came or the engine ends.
    void openAhead();
    void undoFailedStart(const std::filesystem::path& dir, bool folderExisted);
    void startKeepalive();
    void appendNote(const std::string& text);
    void sessionNote(const std::string& text);

    // Capture queue only.
    void routeFrame(const SampleBuffer& frame);
    void keepaliveTick();
    // The host instants of the start's steps, for its timing note.
    struct StartSteps {
        double entry = 0, listed = 0, opened = 0, sessionMade = 0, streamStarted = 0, firstPicture = 0;
        std::string openedAhead = "none";  // what became of the stream opened ahead
    };
    void startBlock(const std::optional<double>& requested, const StartSteps& steps);
    MediaTime cutAt(std::optional<MediaTime> at);
    // After finishing: the note "screen ticks: asked …, captured …, skipped …, dropped …" that explains
    // how many pictures a recording holds.
    void noteTicks(const std::filesystem::path& dir, const ScreenStream::Counters& ticks);

    // ---- audio hooks (CaptureEngineAudio.cpp) ----
    // Chooses the audio tracks for the request (sets systemTrack_/micTrack_), returns their channel counts.
    std::vector<std::int64_t> planAudioTracks(const CaptureOptions& options);
    // Once the session exists: starts the sound sources on a thread of their own, so that the sound
    // server's and the devices' set-up never holds up the picture. Their buffers wait on the capture
    // queue until the sources are in place, and then join the tracks at their own stamps; until then no
    // silence is written for the tracks they feed. Nothing happens for a recording without sound.
    void beginAudioJoin(const CaptureOptions& options);
    // Waits until the sources begun by `beginAudioJoin` are in place (or gave up). Safe at any time.
    void awaitAudioJoin();
    // Stops every sound source; afterwards none delivers. Safe to call more than once.
    void stopAudioSources();
    // Capture queue: the recording's origin was fixed.
    void audioOriginFixed(const MediaTime& origin);
    // Capture queue: time has reached `now` (a frame or a keep-alive tick).
    void audioTick(const MediaTime& now);
    // Capture queue: the audio tracks are brought to the stop's cut.
    void audioToCut(const MediaTime& cut);
    // Capture queue, after the cut: every track fed by a sound source other than the mix of applications'
    // streams (which settles on its own when the sources stop) holds sound up to the cut, or its source
    // has stalled. True without such a track.
    bool soundReachedCut() const;

    mutable std::mutex lock_;  // guards the fields marked (L)
    std::shared_ptr<RecordingSession> session_;       // (L)
    std::optional<std::string> streamError_;          // (L)
    std::vector<std::string> notes_;                  // (L)
    Size outputSize_;                                 // (L)
    std::vector<LevelMeter> levels_{2};               // (L) written on the capture queue
    std::optional<double> assemblyProgress_;          // (L)
    std::unique_ptr<ScreenStream> stream_;            // (L)

    const std::shared_ptr<StartGate> gate_ = std::make_shared<StartGate>();
    std::atomic<double> startGateMaxWait_{kDefaultStartGateMaxWait};
    std::atomic<double> expectedSeconds_{0};
    std::atomic<bool> paused_{false};
    std::atomic<bool> running_{false};   // a start succeeded or is under way; cleared by stop or a failed start
    std::atomic<bool> micStalled_{false};
    std::atomic<std::int64_t> prerollFrames_{0};
    std::atomic<std::int64_t> tooCloseFrames_{0};  // pictures not written: under half a period after the last
    std::atomic<bool> failStreamStart_{false};
    std::atomic<double> audioJoinDelay_{0};

    // Set by the start before the stream runs; read afterwards.
    bool makeTracksFile_ = true;
    std::optional<bool> mixFastStart_;
    double micDelay_ = 0;
    std::int64_t fps_ = 30;
    std::optional<int> systemTrack_;
    std::optional<int> micTrack_;

    // Capture queue only.
    std::optional<SampleBuffer> lastFrame_;
    MediaTime lastFrameHost_ = MediaTime::zero();
    std::optional<MediaTime> origin_;  // the recording's origin once the start fixed it
    double watchFrom_ = 0;     // the origin in host seconds; 0 when nothing is watched
    QueueTimer keepalive_;
    // Audio half, capture queue only: where silence was filled up to, per audio track without a source.
    MediaTime systemFilledUntil_ = MediaTime::invalid();
    MediaTime audioCut_ = MediaTime::invalid();  // the stop's cut, for the notes made after the sources stop
    MediaTime micFilledUntil_ = MediaTime::invalid();
    bool systemHasSource_ = false;
    bool micHasSource_ = false;
    // The sources are being set up: their tracks get no silence meanwhile, and what they deliver waits
    // in `pendingAudio_` (true: system sound, with whether it came from the tap) until the router exists.
    bool audioJoining_ = false;
    struct PendingAudio {
        bool system = false;
        bool fromTap = false;
        SampleBuffer buffer;
    };
    std::vector<PendingAudio> pendingAudio_;
    std::thread audioJoin_;  // started by beginAudioJoin, joined by awaitAudioJoin (not on the capture queue)
    // Audio half: the routing and watchdog of sourced tracks (capture queue only; set by the start on
    // it) and the sound sources (started and stopped by start and stop).
    std::shared_ptr<AudioRouter> audioRouter_;
    std::unique_ptr<CaptureAudioSources> audioSources_;
    QueueTimer tapCheck_;  // one look at the application tap 5 s after the start
    void routeSystemAudio(const SampleBuffer& buffer, bool fromTap);
    void routeMicrophone(const SampleBuffer& buffer);
    void publishAudioReadings();

    // The screen stream opened ahead of the start (prepareAhead), guarded by aheadLock_.
    struct AheadStream {
        std::unique_ptr<ScreenStream> stream;
        ScreenStreamConfig config;
        ScreenRect displayBounds;  // the display's when the stream was opened
        CaptureOptions expected;   // what it was opened for
    };
    // Ahead thread: the stream `expected` asks for; nullopt for a window, or when it cannot be opened now.
    static std::optional<AheadStream> openAheadStream(const CaptureOptions& expected);
    std::mutex aheadLock_;
    std::condition_variable aheadChanged_;
    std::optional<CaptureOptions> aheadWanted_;  // the latest expectation
    std::uint64_t aheadWish_ = 0;                // counts expectations that asked for another stream
    std::uint64_t aheadWorkedOn_ = 0;            // the expectation the ahead thread last took up
    std::optional<CaptureOptions> aheadOpeningFor_;  // set while the ahead thread opens a stream
    std::uint64_t aheadTaking_ = 0;  // the expectation whose stream a start waits for (none: 0)
    bool aheadUnwanted_ = false;  // a start went another way, or the engine ends: drop the stream once opened
    bool aheadClosed_ = false;    // a start came, or the engine ends: nothing more is expected
    bool aheadDone_ = false;      // the ahead thread has ended
    std::optional<AheadStream> ahead_;
    std::thread aheadThread_;  // started by the first prepareAhead, joined by the destructor

    // Declared last: destroyed first, so queued work finishes while the fields above exist.
    SerialQueue queue_{kQueueLabel};
};

}  // namespace korvanto
