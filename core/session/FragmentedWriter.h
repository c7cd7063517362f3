#pragma once
// The fragmented part writer: turns the re-timed samples of one recording into crash-proof part files
// "part-%04d.mov" in the session folder and keeps the session's manifest in step with them.
//
// Around the movie writer it adds a write queue per track that interleaves tracks by presentation time,
// a bound on queued video in real-time mode (and more encoder threads once a backlog builds), an optional byte ceiling, roll-over to a new part after a
// writer failure (but a stop for good when the disk is full), a finish with a moving deadline, and checks after finishing (manifest notes and
// per-track counters).
//
// Threads: one writer per recording, created and driven only from the recording session's serial queue;
// it has no lock of its own. The two static operations may be called from anywhere.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/session/Manifest.h"
#include "platform/media/MediaTime.h"
#include "platform/media/MovieWriter.h"
#include "platform/media/SampleBuffer.h"

namespace korvanto {

struct WriterConfig {
    WriterConfig(std::int64_t width, std::int64_t height, std::int64_t videoBitrate, std::int64_t fps,
                 std::vector<std::int64_t> audioChannels, bool realtime)
        : width(width), height(height), videoBitrate(videoBitrate), fps(fps),
          audioChannels(std::move(audioChannels)), realtime(realtime) {}

    std::int64_t width;
    std::int64_t height;
    std::int64_t videoBitrate;               // average, bits per second
    std::int64_t fps;                        // expected source frame rate
    std::vector<std::int64_t> audioChannels;  // one entry per audio track (tracks 1…n): its channel count
    bool realtime;                           // live input; queued video bounded by maxQueuedVideo
    // H.264 threads chosen from the picture's size and rate alone (`pictureEncoderThreads`), each coding a
    // slice of every picture, also on fewer cores and also when not real time: the file then looks the
    // same on any machine. Otherwise a live recording starts with what its cores can run and an
    // offline one leaves the choice to the encoder (one and a half frame threads per core).
    bool threadsFromPicture = false;
    bool hevc = false;
    double fragmentInterval = 1.0;           // seconds between movie fragments
    std::int64_t maxQueuedVideo = 60;
    // Real-time mode: queued video also spans at most this many seconds of presentation time (oldest
    // frames dropped first), so large pictures at high rates cannot pile up a second of raw frames.
    std::optional<double> maxQueuedVideoSeconds;
    std::optional<double> byteCeiling;       // bytes per second of recording time the parts may hold
    double ceilingHeadroomSeconds = 4.0;
    double keyframeSeconds = 10.0;
    bool strictRateControl = false;          // hard data-rate limit and low-latency rate control
    double rateLimitWindowSeconds = 1.0;
    // When set, every part gets one more audio track after the recording's own: the live mix of those
    // (LiveMix), stereo AAC with the mixed file's settings, marked by its handler name (which carries
    // this microphone delay). Its samples are the session's to enqueue, on track `audioChannels.size() + 1`;
    // the per-track counters and the manifest cover the recording's own tracks only.
    std::optional<double> liveMixMicDelay;

    // Fault injection for tests: in the first part, the append with this 1-based number (counted over
    // all tracks) fails with an I/O error inside the real movie writer.
    std::optional<std::int64_t> failAppendNumber;

    bool operator==(const WriterConfig&) const = default;
};

class FragmentedWriter {
public:
    enum class CreateError : std::uint8_t { folderInUse };
    static const char* text(CreateError error);  // "the folder already holds a recording"

    // Creates the folder (with its parents) and a new manifest ("recording") in it. Refuses a folder
    // that already holds a manifest or part files: nullptr with `error` set, nothing on disk changed.
    static std::unique_ptr<FragmentedWriter> create(const std::filesystem::path& dir, const WriterConfig& config,
                                                    bool rollOnFailure, CreateError* error = nullptr);
    ~FragmentedWriter();
    FragmentedWriter(const FragmentedWriter&) = delete;
    FragmentedWriter& operator=(const FragmentedWriter&) = delete;

    // Admits (byte ceiling for video), queues and writes what the inputs accept. `force` bypasses the
    // byte ceiling.
    void enqueue(int track, const SampleBuffer& sample, bool force = false);
    // Appends queued samples, earliest presentation time first, while their inputs are ready.
    void drain();
    // Opens the first part at time zero ahead of the first sample (no-op once a part exists).
    void openFirstPart();
    // Writes what is left (waiting while it makes progress), closes the part, repairs and checks the part
    // files, and saves the manifest with `state`. Blocks the caller; the writer's own completion is waited
    // for up to `timeoutSeconds`. The last video sample lasts until `endAt` when that is given and not
    // before the last appended sample.
    void finish(double timeoutSeconds, std::optional<MediaTime> endAt, const std::string& state);

    // Read and changed by the recording session.
    Manifest manifest;
    std::vector<TrackStats> stats;  // one per track: 0 video, 1…n audio
    std::int64_t failures = 0;
    const bool rollOnFailure;

    // The file system ran out of room (a write or a part's creation failed with "no space left" or over
    // quota): writing has stopped for good, without rolling over into parts that could only stay empty.
    // The parts written so far stay as they are.
    bool diskFull() const { return diskFull_; }
    const std::filesystem::path& dir() const { return dir_; }
    const WriterConfig& config() const { return config_; }
    bool hasOpenPart() const { return writer_ != nullptr; }
    // The track of the live mix, when the configuration has one.
    std::optional<int> liveMixTrack() const;
    // What the open part's file holds in complete fragments (movie time of the part; nothing without an
    // open part): a kill now leaves at least this much readable.
    MovieWriter::OnDisk onDisk() const { return writer_ ? writer_->onDisk() : MovieWriter::OnDisk{}; }
    // Samples of `track` waiting for their input to take them.
    std::size_t queued(int track) const { return queues_.at(static_cast<std::size_t>(track)).size(); }
    // Saves `manifest` now (result of the durable save).
    bool saveManifest();

    // The compression settings of the configuration (also used by exports).
    static VideoSettings videoSettings(const WriterConfig& config);
    // Video samples in a movie file without decoding; 0 without a video track; nullopt when unreadable.
    static std::optional<std::int64_t> videoSampleCount(const std::filesystem::path& file);

    // The byte ceiling's decision for a video frame at `pts`, measured `now` (system uptime seconds).
    // Exposed for tests; `enqueue` calls it for every video frame.
    bool ceilingAdmits(MediaTime pts, bool force, double now);
    // The track `drain` appends next: of the heads given (absent = queue empty or input not ready), the
    // earliest presentation time; the lower track on equal times. Exposed for tests.
    static std::optional<std::size_t> nextTrack(const std::vector<std::optional<MediaTime>>& heads);

private:
    FragmentedWriter(std::filesystem::path dir, WriterConfig config, bool rollOnFailure);
    bool openPart(MediaTime start);
    void handleFailure(int track, const SampleBuffer& sample);
    void videoCheck();
    std::uint64_t partBytesOnDisk() const;
    // Real-time H.264: a video backlog of `backlogToGrow()` pictures (a third of what the queue may hold)
    // means the encoder codes slower than pictures come; it is given more threads before the queue
    // drops any (`MovieWriter::growVideoThreads`), up to twice its starting threads (at least 8) and one and
    // a half per core; at the most threads, a faster preset
    // (`MovieWriter::speedUpVideo`). The grown count and preset are kept for the parts after a roll-over.
    void growOnBacklog();
    std::size_t backlogToGrow() const;
    // The most threads the live encoder grows to before it takes a faster preset instead.
    int mostVideoThreads() const;
    // At the finish, a backlog of eight pictures or more gets the most threads and the next faster preset at
    // once. False while an encoder change asked for during the recording is still to come (asked again later).
    bool growForFinish();
    int grownThreads_ = 0;
    std::string fasterPreset_;
    std::int64_t videoQueued_ = 0;
    std::int64_t growQuietUntil_ = 0;

    std::filesystem::path dir_;
    WriterConfig config_;
    std::shared_ptr<MovieWriter> writer_;
    std::vector<std::deque<SampleBuffer>> queues_;
    MediaTime partStart_ = MediaTime::zero();
    MediaTime lastAppendedPTS_ = MediaTime::zero();

    std::int64_t ceilingAdmitted_ = 0;
    std::deque<double> ceilingRecent_;
    std::int64_t ceilingDisk_ = 0;
    double ceilingDiskAt_ = -1;
    std::int64_t ceilingAdmittedAtDisk_ = 0;
    double ceilingFrameBytes_ = 0;

    bool diskFull_ = false;
    // Notes that writing stopped because the disk is full (once).
    void stopOnFullDisk(const std::string& why);

    // Parts whose writer did not end in time: they may still be written, so they are neither repaired
    // nor counted.
    std::vector<std::string> unfinishedParts_;
};

}  // namespace korvanto
