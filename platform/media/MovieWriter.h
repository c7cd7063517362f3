#pragma once
// Writes ONE fragmented QuickTime movie: one video track and any number of AAC audio tracks.
//
// The file is cut into movie fragments on time (every `fragmentSeconds`), so a file cut at any byte
// (a crash, a kill) still reads up to its last complete fragment. Presentation times are written relative
// to the writer's start time T: a sample presented at T lands at movie time 0.
//
// Threads: every call is made from one thread (the owner's queue). Encoding and writing run on worker
// threads, one per input, each behind a small bounded queue: `append` only queues, and an input whose
// queue is full reports "not ready". `finishWriting` completes on a thread of its own and calls back there.
// Dropping a writer that is still finishing keeps its file and encoders alive until that thread ends.
// The movie box is written with the first fragment once every track has a sample (so its edit lists
// can hide the audio encoder's priming), or once `trackWaitSeconds` past the first cut have passed
// without one (a track given a sample by then whose encoder is only behind is waited for up to 2 s more,
// in real time): a silent track then starts without its edit list, at its first packet's own time (the
// audio encoder's priming in front of its first sample, not hidden; a track whose priming would begin
// before 0 begins at 0).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/MediaError.h"
#include "platform/media/MediaTime.h"
#include "platform/media/SampleBuffer.h"

namespace korvanto {

enum class VideoCodec : std::uint8_t { h264, hevc };

// How video is compressed. Plain settings, also used by exports.
struct VideoSettings {
    VideoCodec codec = VideoCodec::h264;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t averageBitRate = 0;        // bits per second
    std::int64_t expectedFrameRate = 30;    // frames per second of the source
    double maxKeyFrameIntervalSeconds = 10;  // longest keyframe interval
    bool allowFrameReordering = false;      // B-frames
    // Hard data-rate limit: at most `dataRateLimitBytes` over any `dataRateLimitSeconds` (0 = none).
    double dataRateLimitBytes = 0;
    double dataRateLimitSeconds = 0;
    bool lowLatencyRateControl = false;     // no lookahead: frames leave the encoder at once (see frameThreads)
    std::string preset = "veryfast";        // encoder speed preset
    // Encoder threads; 0 leaves the choice to the encoder (x264: one and a half per core, or one per core
    // with its low-latency slices). H.264 with a count of its own codes a slice of every picture on each
    // thread (x264's sliced threads): a picture leaves the encoder as soon as it is coded, and a thread
    // costs x264 some 2–3 MB at 1080p. See `liveEncoderThreads` for a live recording's.
    int threads = 0;
    // H.264 with `threads`: each thread codes whole pictures (x264's frame threads) instead of a slice of
    // every picture. Not capped by the slices a picture has, but a picture leaves the encoder `threads` − 1
    // pictures later, and each thread holds pictures of its own (some 20 MB at 1080p).
    bool frameThreads = false;

    bool operator==(const VideoSettings&) const = default;
};

// H.264 encoder threads for a live recording of `width` x `height` at `fps` on a machine with `cores`
// cores, to start with: enough that each thread has about a quarter of a core's work at the veryfast
// preset (x264 codes some 60–70 million pixels a second per core of a current processor on full-screen
// motion, but frame threads wait on each other's reference rows, so two threads do not code twice what
// one does; 720p30 gets 2 threads, 1080p30 4, 1440p30 7), at least 1 and at most `cores`. A live
// recording's threads each code a slice of every picture (not `frameThreads`): no picture of delay, and
// little memory per thread. The part writer gives the encoder more threads when pictures wait for it
// (`MovieWriter::growVideoThreads`).
int liveEncoderThreads(std::int64_t width, std::int64_t height, std::int64_t fps, unsigned cores);
// The same count for the picture alone, on a machine of any size (at least 1): x264 cuts each picture
// into one slice per thread and its rate control follows the threads, so a file coded with this count
// looks the same on every machine, whatever its cores.
int pictureEncoderThreads(std::int64_t width, std::int64_t height, std::int64_t fps);
// The most threads a live H.264 encoder is grown to on `cores` cores: one and a half per core, as x264
// chooses for itself (a thread waiting on the others leaves its core to another).
int liveEncoderMostThreads(unsigned cores);
// The cores this process may run on: its affinity mask (as `taskset` sets it), at least 1.
unsigned usableCores();

struct AudioSettings {
    int channels = 2;
    int sampleRate = 48000;
    std::int64_t bitRate = 160000;
    // The track's handler name in the file; empty: the muxer's default.
    std::string handlerName;

    bool operator==(const AudioSettings&) const = default;
};

struct MovieWriterConfig {
    std::filesystem::path file;
    VideoSettings video;
    std::vector<AudioSettings> audio;      // inputs 1…n
    double fragmentSeconds = 1.0;
    // The first fragment is cut this early (movie time), so a recording is protected from its first
    // second; later ones every `fragmentSeconds`.
    double firstFragmentSeconds = 0.5;
    // A live source's first fragment goes out at the latest this long (real time) after its first picture
    // was coded, with what came by then: the picture held for its length (written with one frame's), and
    // without the tracks that have no packet yet. A still screen gives a picture a second, and a busy
    // machine's sound may come seconds late: a kill after the first second still leaves a readable part.
    double firstFragmentLatestSeconds = 0.75;
    // How long past the first cut the movie box may wait for a track's first sample.
    double trackWaitSeconds = 0.5;
    std::int32_t videoTimescale = 90000;
    MediaTime startTime = MediaTime::zero();  // T: the movie's time 0
    // The movie's comment (QuickTime "©cmt" in the movie box); empty: none.
    std::string comment;
    // Live source: frames leave the encoder without lookahead (with `frameThreads`, after one picture per
    // further thread; with slices at once). Its video encoding threads run at
    // SCHED_BATCH: the same share of the processor, but they do not preempt the capture on waking.
    bool realtime = false;
    int videoQueueDepth = 3;               // samples an input holds before it reports "not ready"
    int audioQueueDepth = 16;
    // Fault injection for tests: the append with this 1-based number (counted over all inputs) fails
    // with an I/O error, exactly as a failed write would.
    std::optional<std::int64_t> failAppendNumber;
};

class MovieWriter {
public:
    enum class Status : std::uint8_t { writing, completed, failed, cancelled };

    // What the complete fragments in the file hold: a file cut at this moment (a crash, a kill) still
    // reads this much. Video end in movie time (the last picture's start plus its duration).
    struct OnDisk {
        std::int64_t videoSamples = 0;
        double videoEndSeconds = 0;
        std::int64_t fragments = 0;

        bool operator==(const OnDisk&) const = default;
    };

    // Creates the file (an existing one is replaced), the encoders and the muxer.
    // nullptr with `error` set on failure.
    static std::unique_ptr<MovieWriter> create(const MovieWriterConfig& config, MediaError* error);
    ~MovieWriter();
    MovieWriter(const MovieWriter&) = delete;
    MovieWriter& operator=(const MovieWriter&) = delete;

    // Input 0 is video, inputs 1…n the audio tracks in config order.
    int inputCount() const;
    // H.264 with a thread count of its own (`VideoSettings::threads`): from the next picture on, the video
    // is coded by a new encoder with `threads` threads of the same kind (more than it has; fewer is ignored). The encoder coding now is flushed into
    // the file first and the new one begins with a key frame, in the same track: x264 cannot change its
    // thread count while open, and its parameter sets do not depend on it (should they differ, the
    // encoder stays as it is and later calls are ignored). Other codecs and settings: ignored.
    void growVideoThreads(int threads);
    // H.264 with a thread count of its own: from the next picture on, the video is coded at the next faster x264
    // preset (veryfast → superfast), with the threads it has (or `threads` when more), the same way; gives
    // that preset. Nothing when there is none, when a change is still to come, or when the faster preset
    // wrote other parameter sets before (it is then left out, as a grown encoder is).
    std::optional<std::string> speedUpVideo(int threads = 0);
    // The video encoder's threads now (0: the encoder's own choice), its preset, and whether a grown or
    // faster one is still to come.
    int videoThreads() const;
    std::string videoPreset() const;
    bool videoEncoderPending() const;
    // True when the input can take another sample without growing its queue beyond its depth. A failed
    // writer reports ready, so that the next append reveals the failure.
    bool isReadyForMoreMediaData(int input) const;
    // Queues a sample. False when the writer has failed (see `error`), the input is finished, or this
    // append is the injected fault; the sample is then not written.
    bool append(int input, const SampleBuffer& sample);
    // No more samples for this input; its encoder is flushed.
    void markAsFinished(int input);
    // The movie ends at `time` (writer's time line): the last video sample lasts until then.
    void endSession(MediaTime time);
    // Flushes every input, writes the file's end and calls `done` on the finishing thread. Once only.
    void finishWriting(std::function<void()> done);

    Status status() const;
    std::optional<MediaError> error() const;
    // Updated by the writing threads once a fragment's bytes have been handed to the file.
    OnDisk onDisk() const;
    const std::filesystem::path& file() const;

    struct Core;

private:
    explicit MovieWriter(std::shared_ptr<Core> core);
    std::shared_ptr<Core> core_;
};

}  // namespace korvanto
