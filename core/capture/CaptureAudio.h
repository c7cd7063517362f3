#pragma once
// The capture engine's sound: the routing of system-audio and microphone buffers into the recording
// session's tracks (`AudioRouter`), the watchdog that fills silent or stalled sound with silence and
// restarts a dead microphone, and the sound sources on the sound server (`CaptureAudioSources`).
//
// Threads: an `AudioRouter` lives on the engine's capture queue: every call but the constructor runs
// there. `CaptureAudioSources` is started and stopped by the engine's start and stop (never from the
// capture queue or a sound delivery thread); its buffers are handed to the `post` function, which moves
// them onto the capture queue.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/capture/AudioTools.h"
#include "core/capture/CaptureOptions.h"
#include "platform/media/MediaTime.h"
#include "platform/media/SampleBuffer.h"
#include "platform/sound/AppStreamTap.h"
#include "platform/sound/SoundServer.h"

namespace korvanto {

class AppAudioWatch;
class AppSoundTap;
class SoundRecording;
class SoundServer;
class SoundWatch;
class StreamMix;

namespace CaptureAudio {

// The sample rate of the engine's sound, and of silence made for buffers that carry no rate of their own.
inline constexpr std::int32_t kSampleRate = 48000;

// "48000 Hz 2 ch 32-bit float interleaved, 1024 samples/buffer"; "?" for a buffer without audio.
std::string describe(const SampleBuffer& buffer);
// An all-zero interleaved float buffer of `format`'s channels (one when it has none) and rate, `count`
// samples at `pts`; nothing for a count below 1.
std::optional<SampleBuffer> silence(const AudioFormat& format, std::int64_t count, const MediaTime& pts);
// A gap in host seconds cut into pieces of at most one second of samples; gaps below 0.02 s give none.
// Each piece's time is `from` in nanoseconds, rounded half away from zero.
std::vector<std::pair<MediaTime, std::int64_t>> silencePieces(double from, double to, double rate);

enum class SystemAudioPlan : std::uint8_t { chosenApps, silenceOnly };
// `chosenApps` when some running id equals some wanted id exactly (the "id." prefix rule does not
// count), else `silenceOnly`.
SystemAudioPlan systemAudioPlan(const std::vector<std::string>& wanted, const std::vector<std::string>& running);
// Not empty, and equal to a non-empty wanted id or beginning with it followed by ".".
bool appMatches(const std::string& appId, const std::vector<std::string>& wanted);

}  // namespace CaptureAudio

// What the router hands its buffers and notes to: the recording session, synchronously.
struct AudioRouterTarget {
    std::function<void(int track, const SampleBuffer&)> deliver;
    std::function<void(const std::string&)> note;
    // Recorded seconds (pauses removed) up to a host instant.
    std::function<double(const MediaTime&)> recordedSeconds;
};

class AudioRouter {
public:
    static constexpr double kStallSeconds = 2;        // a source silent this long counts as stalled
    static constexpr double kFillBehindSeconds = 0.5; // silence is written up to now minus this
    static constexpr double kMicStartSilenceSeconds = 0.35;
    static constexpr int kMaxMicRestarts = 3;
    static constexpr double kMicRestartSpacing = 5;

    AudioRouter(AudioRouterTarget target, std::optional<int> systemTrack, std::optional<int> micTrack);

    // The system sound comes from a tap that takes the chosen applications away from the speakers:
    // sound of other system sources is dropped and the format text says so.
    void setTapActive(bool active) { tapActive_ = active; }
    // The system sound's source writes its own silence where nothing plays, and its sound may lag the
    // present by seconds (the mix of applications' streams): the watchdog leaves the system track alone.
    void setSystemPaced(bool paced) { systemPaced_ = paced; }
    // Called for every microphone restart the watchdog asks for, with its number (1, 2, 3).
    void setMicRestart(std::function<void(int)> restart) { micRestart_ = std::move(restart); }
    // The recording's origin in host seconds: the watchdog looks only from then on; 0 switches it off.
    void setWatchFrom(double hostSeconds) { watchFrom_ = hostSeconds; }

    // A buffer of system sound: converted to stereo float, metered and delivered on the system track.
    // `fromTap` false for a buffer of another source while the tap is active: dropped.
    void systemAudioBuffer(const SampleBuffer& buffer, bool fromTap = true);
    // A microphone buffer: converted to mono, its first 0.35 s written as zeros, metered while recording.
    void microphoneBuffer(const SampleBuffer& buffer);
    // The watchdog at `now` (host seconds): stalled sources get their note, silence up to now - 0.5 s
    // and, for the microphone, a restart (at most three, 5 s apart).
    void check(double now);
    // Silence from where each track's sound ended up to `to` (host seconds).
    void fillMicSilence(double to);
    void fillSystemSilence(double to);
    // At the stop's cut: a stalled microphone and a silent or never-heard system sound are filled to it.
    void toCut(double cut);

    // Readings (capture queue).
    const std::map<std::string, std::string>& formats() const { return formats_; }
    const LevelMeter& level(int index) const { return levels_[index]; }
    std::int64_t systemUnusable() const { return systemUnusable_; }
    bool micStalled() const { return micStalled_; }
    bool sysSilent() const { return sysSilent_; }
    int micRestarts() const { return micRestarts_; }
    double prerollMicSeconds() const { return prerollMicSeconds_; }
    std::optional<double> sysLastHost() const { return sysLastHost_; }
    std::optional<double> micLastHost() const { return micLastHost_; }
    double micSilenceFilledSeconds() const { return micSilenceFilledSeconds_; }
    double systemSilenceFilledSeconds() const { return systemSilenceFilledSeconds_; }

private:
    void fill(int track, int channels, double from, double to, double& filledUntil, double& counter);

    const AudioRouterTarget target_;
    const std::optional<int> systemTrack_;
    const std::optional<int> micTrack_;
    std::function<void(int)> micRestart_;
    bool tapActive_ = false;
    bool systemPaced_ = false;
    double watchFrom_ = 0;
    std::map<std::string, std::string> formats_;
    LevelMeter levels_[2];
    std::int64_t systemUnusable_ = 0;
    std::optional<double> sysLastHost_;
    std::optional<double> micLastHost_;
    std::optional<double> micFirstHost_;
    double prerollMicSeconds_ = 0;
    bool sysSilent_ = false;
    bool micStalled_ = false;
    int micRestarts_ = 0;
    double micLastRestart_ = 0;
    double micFilledUntil_ = 0;
    double sysFilledUntil_ = 0;
    double micSilenceFilledSeconds_ = 0;
    double systemSilenceFilledSeconds_ = 0;
};

// The sound sources of one recording on the user's sound server.
//
// The system sound comes from one of three places. All of it, with nothing left out: the default
// output's monitor. Chosen applications, or every application but some (a recording that leaves the
// program's own sound out is one): each wanted application stream recorded where it plays
// (`AppStreamTap`) and mixed here (`StreamMix`), so nothing the user hears is moved; streams that start
// later are attached on the server's notice, from their first samples. Chosen applications "unheard":
// the application tap, which moves their streams onto a private sink (taking new ones on the server's
// notice as well); a new stream is recorded where it starts from its first samples until it is moved,
// in the same mix as the tap's sink.
class CaptureAudioSources {
public:
    // How far behind the present the mixed application sound is handed on at the least; it waits
    // longer for a live stream whose buffers are late (up to `StreamMix::kWaitNs`).
    static constexpr double kMixHoldbackSeconds = 0.1;
    // The application tap's sink in the mix (no stream of the server has this index).
    static constexpr std::uint32_t kTapStream = 0xFFFFFFFEu;

    struct Callbacks {
        // Moves work onto the capture queue.
        std::function<void(std::function<void()>)> post;
        // Capture queue: a buffer of system sound (`fromTap`: of the application tap) and of the microphone.
        std::function<void(const SampleBuffer&, bool fromTap)> systemBuffer;
        std::function<void(const SampleBuffer&)> micBuffer;
        // A note for the recording (any thread but a delivery thread).
        std::function<void(const std::string&)> note;
    };
    struct Started {
        bool systemSource = false;  // a source feeds the system track
        bool micSource = false;     // the microphone stream runs
        bool tap = false;           // the chosen applications are taken through the application tap
        std::vector<std::string> engineNotes;  // for the engine's own list
    };

    explicit CaptureAudioSources(Callbacks callbacks);
    ~CaptureAudioSources();
    CaptureAudioSources(const CaptureAudioSources&) = delete;
    CaptureAudioSources& operator=(const CaptureAudioSources&) = delete;

    // Starts the system sound (when `options.systemAudio`) and the microphone (when chosen). A source that
    // cannot start is noted and left out: the track is then filled with silence; nothing fails the start.
    Started start(const CaptureOptions& options);
    // Re-creates the microphone stream (the watchdog's restart `number`); any thread but a delivery thread.
    void restartMicrophone(int number);
    // Waits until the mixed application sound can be handed on up to `cutNs`: every live stream has
    // delivered its sound up to there, or the mix's wait for late buffers is over. Before `stop`.
    void settleUntil(std::int64_t cutNs);
    // Stops the watch, the streams and the tap (every taken stream back to its sink). Safe more than once.
    void stop();
    // One line on the application sound's work (the tap's or the per-stream recording's), for the
    // recording's notes; empty without either.
    std::string tapSummary() const;
    // Whether the system sound is the mix of the applications' streams recorded one by one.
    bool mixesStreams() const;
    // The stretches of the mix (host seconds, start and end) where no application had sound: silence
    // written in their place.
    std::vector<std::pair<double, double>> mixSilence() const;
    // The stretches of the mix (host seconds) whose sound came after they were handed on: lost.
    std::vector<std::pair<double, double>> mixLost() const;
    // The application streams recorded now on their own (nothing without the per-stream recording).
    std::vector<std::uint32_t> recordedStreams() const;

private:
    bool startMicrophone(std::string* failure);
    // `heardOnly`: only streams on a sink the user hears (`heardSinks`).
    bool startStreamMix(const std::function<bool(const SoundApp&)>& wanted, bool heardOnly);
    void pace(bool flush);
    // The mix's lost or silent stretches in host seconds.
    std::vector<std::pair<double, double>> mixStretches(bool lost) const;

    const Callbacks callbacks_;
    mutable std::mutex mutex_;  // guards the streams, the tap and the watch
    std::unique_ptr<SoundServer> server_;
    std::unique_ptr<AppSoundTap> tap_;
    std::unique_ptr<AppAudioWatch> watch_;
    std::unique_ptr<SoundWatch> serverWatch_;  // pokes `watch_` on the server's stream notices
    std::unique_ptr<SoundRecording> system_;
    std::unique_ptr<SoundRecording> mic_;
    std::string micSource_;
    bool stopped_ = false;
    // The per-stream recording and its mix; the pacer hands the mix on every 10 ms.
    std::unique_ptr<AppStreamTap> streams_;
    mutable std::mutex mixMutex_;
    std::unique_ptr<StreamMix> mix_;
    std::thread pacer_;
    std::condition_variable pacerWake_;
    bool pacerStop_ = false;
    // What the application sound delivered (tap or mix), for the summary.
    struct Stats;
    std::shared_ptr<Stats> stats_;
    // The per-stream recording's summary, kept when it stops.
    std::optional<AppStreamTap::Summary> streamsSummary_;
    std::vector<std::uint32_t> tapEver_;  // the streams the tap had taken when it stopped
};

}  // namespace korvanto
