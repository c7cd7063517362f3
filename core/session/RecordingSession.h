#pragma once
// The sink of one recording: places every video frame and audio buffer on the recording's own time
// line (pauses cut out), guards each track, hands the samples to the part writer, and keeps the
// manifest's notes, identifier, microphone delay and host-clock time line current. When the writer's
// configuration asks for the live mix (safe mode only), the placed audio of every track is also mixed
// (LiveMix) into the parts' mixed track.
//
// Threads: every operation runs synchronously on the session's serial queue "korvanto.session", so
// callers on several threads are served one at a time; `prepare` is queued asynchronously and its
// completion runs on that queue. A caller must never call the session from the session's own queue
// (not from a `prepare` completion): the queue detects it and runs the call inline, ahead of queued
// work. `lastDiskWrite` reads the folder without the queue, so it answers while the queue is busy.
// `finishWriting` holds the queue (and its caller) for up to 20 s of draining, extended while writing
// progresses, and up to 20 s more for the movie writer to complete.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/session/FragmentedWriter.h"
#include "core/session/LiveMix.h"
#include "core/session/Manifest.h"
#include "core/session/PauseLedger.h"
#include "core/session/TrackGuard.h"
#include "platform/exec/SerialQueue.h"
#include "platform/media/MediaTime.h"
#include "platform/media/SampleBuffer.h"

namespace korvanto {

class RecordingSession {
public:
    // `safe`: samples are placed by the host instants of the pause ledger, audio is cut exactly at pause
    // boundaries, every track is guarded and a writer failure rolls over to a new part. `naive1001`:
    // samples are placed relative to the first sample delivered, pauses are measured by the samples that
    // arrive during them, no guards, no roll-over.
    enum class Mode : std::uint8_t { safe, naive1001 };
    static std::string_view text(Mode mode);                      // "safe", "naive1001"
    static std::optional<Mode> modeFromText(std::string_view text);

    // The newest non-empty part file of a folder.
    struct DiskWrite {
        std::chrono::system_clock::time_point date;  // modification time
        std::int64_t bytes = 0;
        std::string file;

        bool operator==(const DiskWrite&) const = default;
    };

    static constexpr const char* kQueueLabel = "korvanto.session";
    static constexpr double kFinishTimeoutSeconds = 20;

    // Creates the writer (which creates the folder and a new manifest) and one guard per track: 0 for
    // video, then one per audio track of the configuration. nullptr with `error` set when the folder
    // already holds a recording (nothing there is touched).
    static std::unique_ptr<RecordingSession> create(const std::filesystem::path& dir, const WriterConfig& config,
                                                    Mode mode, FragmentedWriter::CreateError* error = nullptr);
    // Runs what is queued; closes nothing beyond what `finishWriting` did.
    ~RecordingSession();
    RecordingSession(const RecordingSession&) = delete;
    RecordingSession& operator=(const RecordingSession&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    Mode mode() const { return mode_; }

    // Manifest amendments: each changes the manifest and saves it.
    void note(const std::string& text);
    void setRecordingID(const std::optional<std::string>& recordingID);
    // The microphone's delay (camera latency), applied when the mixed file is made; kept only when
    // above 0, noted always.
    void setMicDelay(double seconds);

    // Asynchronous: in safe mode opens the first part at time zero ahead of the first sample, notes how
    // long that took and calls `done` (on the session's queue) with the seconds.
    void prepare(std::function<void(double seconds)> done = {});

    // Fixes the recording's origin on the host clock and saves the time line. Once per session: a
    // second start changes nothing and is noted.
    void start(const MediaTime& origin);
    // Track 0 is video, track k the k-th audio track. `force` lets a video frame past the byte ceiling
    // (safe mode only). Samples before the origin or in a pause are dropped and counted.
    void deliver(int track, const SampleBuffer& sample, bool force = false);
    void pause(const MediaTime& at);
    void resume(const MediaTime& at);
    // Seconds recorded up to a host instant (pauses removed).
    double recordedSeconds(const MediaTime& until);

    // Merges the counters, ends the recording (at the start of a pause still open, in safe mode) and
    // finishes the writer; the manifest ends in state "finished", or "recording" with `keepUnfinished`
    // (the folder is then left for recovery). Blocks; see the header comment. Once finished, a session
    // takes no more samples (a late one would otherwise open a part the finished manifest does not
    // expect), its time line no longer changes, and a second finish does nothing; notes are still kept.
    void finishWriting(bool keepUnfinished);

    // Safe mode passes samples through the track guards while enabled (the default).
    void setGuardsEnabled(bool enabled);

    // Snapshots taken on the queue, for the owner's diagnostics and tests: the manifest as it stands
    // (counters merged) and the per-track counters (writer's and guards' merged).
    Manifest manifest();
    std::vector<TrackStats> trackStats();

    // The writer stopped because the disk is full (FragmentedWriter::diskFull); not on the queue, so it
    // answers while the queue is busy.
    bool diskFull() const { return diskFull_.load(); }

    // The newest non-empty "part-*.mov" of the session folder; not on the queue.
    std::optional<DiskWrite> lastDiskWrite() const { return lastDiskWrite(dir_); }
    // The same for any folder: the file with the latest modification time (names in byte order, the
    // first wins on equal times); nothing when no part file qualifies.
    static std::optional<DiskWrite> lastDiskWrite(const std::filesystem::path& dir);

private:
    RecordingSession(std::filesystem::path dir, Mode mode, std::unique_ptr<FragmentedWriter> writer);

    // Everything below runs on the queue.
    void deliverSafeVideo(const SampleBuffer& sample, bool force);
    void deliverSafeAudio(int track, const SampleBuffer& sample);
    void deliverNaive(int track, const SampleBuffer& sample);
    void writeSilence(int track, const AudioFormat& format, std::int32_t rate, std::int64_t start,
                      std::int64_t fill);
    // The live mix (when the writer has its track): source track `track`'s samples placed at `start`
    // (nullptr: silence), then whatever of the mix is ready goes to the writer.
    void mixSource(int track, const std::shared_ptr<const AudioData>& data, std::int64_t start, std::int64_t frames,
                   std::int32_t rate);
    void writeLiveMix(std::optional<SampleBuffer> block);
    std::vector<TrackStats> mergedStats() const;
    void saveManifest();
    void saveTimeline();

    const std::filesystem::path dir_;
    const Mode mode_;
    std::unique_ptr<FragmentedWriter> writer_;
    PauseLedger ledger_;
    std::vector<TrackGuard> guards_;
    bool guardsEnabled_ = true;
    std::atomic<bool> diskFull_{false};  // written on the queue, read anywhere
    bool finished_ = false;
    bool naivePaused_ = false;
    MediaTime naivePauseStart_ = MediaTime::invalid();
    MediaTime naiveOffset_ = MediaTime::zero();
    MediaTime naiveStart_ = MediaTime::invalid();
    std::optional<LiveMix> liveMix_;
    std::vector<float> mixScratch_;
    std::optional<std::int64_t> lastVideoTick_;  // the latest video sample written, at videoTimescale
    // One second of silence per format, shared by every full chunk of a long gap.
    std::shared_ptr<const AudioData> silenceSecond_;
    // Declared last: destroyed first, so queued work finishes while the members above still exist.
    SerialQueue queue_{kQueueLabel};
};

}  // namespace korvanto
