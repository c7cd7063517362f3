#pragma once
// A composition: tracks made of stretches of the tracks of several movie files (a session's part files)
// placed on one time line, and what is made from one — a pass-through copy of every track, or a file
// whose video is copied and whose audio tracks are mixed into one encoded stereo track.
//
// Compressed samples are never decoded for copying. Only whole samples are read: a sample whose bytes
// lie beyond the end of a cut file is left out (MovieReader).
//
// The value types are plain data. `exportPassthrough` and `writeMixed` block their caller until the file
// is complete, failed, or their time limit has passed; the progress callback is called on the caller's
// thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/AudioMix.h"
#include "platform/media/MediaError.h"
#include "platform/media/MediaTime.h"
#include "platform/media/MovieReader.h"

namespace korvanto {

// One track of a movie file as the composition sees it: the stretch of its own time line that whole
// samples cover.
struct MovieTrack {
    int stream = 0;                 // stream index in the file
    StreamKind kind = StreamKind::other;
    int channels = 0;               // audio
    MediaTime start;                // first sample's presentation time
    MediaTime duration;             // up to the end of the last whole sample
    std::int64_t samples = 0;       // entries of the file's sample table (an upper bound of whole samples)
    std::string handler;            // the track's handler name ("" when the file names none)

    bool operator==(const MovieTrack&) const = default;
};

// The audio and video tracks of a movie, in file order; nullopt when it cannot be opened. Only the
// file's sample tables are read (no sample data), after the file's orphan fragments were made harmless
// by the caller.
std::optional<std::vector<MovieTrack>> movieTracks(const std::filesystem::path& file);

// The length of a movie: the latest end of its audio and video tracks, in seconds; nullopt when it cannot
// be opened or has no such track.
std::optional<double> movieDurationSeconds(const std::filesystem::path& file);

// The movie's comment (QuickTime "©cmt"); nullopt when the file cannot be opened or has none.
std::optional<std::string> movieComment(const std::filesystem::path& file);

// A stretch of one source track placed at `at` on the composition's time line.
struct CompositionSegment {
    std::filesystem::path file;
    int stream = 0;
    MediaTime sourceStart;  // on the source track's own time line
    MediaTime duration;
    MediaTime at;           // where it starts in the composition
    // Samples of the source track (at least those in the segment), so that writers need not open the
    // file again to size their indexes; 0: not known.
    std::int64_t sourceSamples = 0;

    MediaTime end() const { return at + duration; }
    bool operator==(const CompositionSegment&) const = default;
};

struct CompositionTrack {
    StreamKind kind = StreamKind::video;
    int channels = 0;  // audio: channel count of the first segment's source track
    std::vector<CompositionSegment> segments;  // ascending, never overlapping; gaps are empty time

    // The end of the last segment; zero when empty.
    MediaTime end() const;
    // Appends a segment at `at` (which must lie at or after `end()`).
    void append(CompositionSegment segment);
    // Removes the time from `from` on: segments reaching past it are shortened, later ones dropped.
    void cutFrom(MediaTime from);

    bool operator==(const CompositionTrack&) const = default;
};

struct Composition {
    std::vector<CompositionTrack> tracks;  // video first when there is one, then audio

    // The latest end of any track.
    MediaTime duration() const;
    const CompositionTrack* firstVideo() const;
};

// Called with the fraction done, 0 ... 1.
using ProgressCallback = std::function<void(double)>;

enum class MovieContainer : std::uint8_t { mp4, quickTime };

struct PassthroughOptions {
    MovieContainer container = MovieContainer::mp4;
    bool fastStart = false;       // movie header at the front of the file (room reserved for it at the start)
    double timeoutSeconds = 600;  // longest time the copy may take before it counts as failed
    ProgressCallback progress;
};

// Copies every track of the composition, packets unchanged, into `output` (created or replaced).
// nullopt on success; the error otherwise (the partial output is removed).
std::optional<MediaError> exportPassthrough(const Composition& composition, const std::filesystem::path& output,
                                            const PassthroughOptions& options);

// Where the time of a mixed-file write went.
struct MixStats {
    double mixSeconds = 0;     // decoding, placing, summing and processing the audio, summed over threads
    double encodeSeconds = 0;  // encoding the mixed audio, summed over the threads that encode it
    double audioSeconds = 0;   // length of the mixed audio
    int stretches = 0;         // stretches of the time line mixed and encoded side by side
    std::int64_t damagedPackets = 0;  // source packets that did not decode, left out (silence in their place)
};

// Processing of the mixed audio before it is encoded (the limiter). The audio is mixed in stretches side
// by side, each with a processor of its own. A stretch's processor first hears a few seconds before the
// stretch (`warmUp` true), so that its state where the stretch starts is what one processor running
// through would have had, then the stretch itself, then a few frames after it (`warmUp` true).
class MixProcessor {
public:
    virtual ~MixProcessor() = default;
    // Processes interleaved float samples in place, on the thread that mixes the stretch.
    virtual void process(float* samples, std::int64_t frames, int channels, double sampleRate, bool warmUp) = 0;
};

struct MixOptions {
    int sampleRate = AudioMix::kSampleRate;
    int channels = AudioMix::kChannels;
    std::int64_t bitRate = AudioMix::kBitRate;  // AAC
    bool fastStart = false;        // movie header at the front of the file
    double timeoutSeconds = 600;
    // Makes the processor of one stretch; called on the mixing threads, so it must be safe to call from
    // several at once. None: the mix is encoded as summed.
    std::function<std::unique_ptr<MixProcessor>()> makeProcessor;
    ProgressCallback progress;
    MixStats* stats = nullptr;  // filled in when given
    // Threads that mix and encode; 0: one per core.
    int threads = 0;
    // Length of the stretches in samples, rounded up to whole AAC frames; 0: chosen from the length and
    // the threads (audio under 30 s is one stretch).
    std::int64_t stretchFrames = 0;
};

// Writes an MP4 whose video is the composition's first video track copied, and whose audio is every
// audio track of the composition decoded, placed on the time line, summed at full volume (mono sources on
// both channels), run through the processors of `makeProcessor` and encoded as AAC. The audio is mixed and
// encoded in stretches side by side, each encoder starting about 3 s early and its warm-up packets
// dropped, and written as one track: the same samples, length and timestamps as one encoder running
// through. nullopt on success; the error otherwise
// (the partial output is removed).
std::optional<MediaError> writeMixed(const Composition& composition, const std::filesystem::path& output,
                                     const MixOptions& options);

}  // namespace korvanto
