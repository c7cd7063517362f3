#pragma once
// The model of how a recorder lays out its media, read from a healthy reference's index (`moov`, parsed
// here): per track its sample sizes, durations and chunks; per kind of non-video chunk how its bytes begin
// and which lengths it has; and the timing facts a repair needs. Pure functions; any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvanto::ForeignRepair {

// A box list entry: the four-character type and the payload range [first, second) after the header.
struct BoxEntry {
    std::string type;
    std::int64_t start = 0, end = 0;
};

// The boxes in [start, end) of `data`; malformed input ends the list early.
std::vector<BoxEntry> boxes(const std::uint8_t* data, std::int64_t start, std::int64_t end);

// Sample sizes, kept compact: a size common to all samples, or one size per sample.
struct SampleSizes {
    std::int64_t common = 0;  // 0: see `sizes`
    std::int64_t count = 0;
    std::vector<std::int64_t> sizes;

    std::int64_t at(std::int64_t i) const { return common ? common : sizes[static_cast<size_t>(i)]; }
    bool operator==(const SampleSizes&) const = default;
};

struct ChunkEntry {
    std::int64_t offset = 0, length = 0, samples = 0;
    bool operator==(const ChunkEntry&) const = default;
};

struct TrackModel {
    std::string handler;  // "vide", "soun", "meta", …
    std::string format;   // first sample entry: "avc1", "mp4a", "twos", …
    std::int64_t timescale = 0;
    SampleSizes sampleSizes;
    // Sample durations as runs (count, duration) from `stts`, bounded by the sample count.
    std::vector<std::pair<std::int64_t, std::int64_t>> deltaRuns;
    std::vector<ChunkEntry> chunks;
    std::int64_t pcmBytesPerFrame = 0;  // 1 … 64 for an uncompressed sound track
    double sampleRate = 0;

    std::int64_t deltaCount() const;
    bool operator==(const TrackModel&) const = default;
};

struct BlockKind {
    std::string format;
    std::vector<std::uint8_t> prefix;   // 0 … 8 bytes
    std::vector<std::int64_t> lengths;  // 0 … 16, most frequent first
    std::optional<std::int64_t> pcmTrack;
    bool operator==(const BlockKind&) const = default;
};

struct LayoutModel {
    std::vector<TrackModel> tracks;
    std::vector<BlockKind> blocks;
    std::optional<double> constantFrameDuration;
    bool contiguous = false;
    std::optional<double> videoChunkDuration;
    std::int64_t framesPerChunk = 0;
    std::int64_t framesPerPCMChunk = 0;
    double pcmChunkDuration = 0;

    // "reference layout: <kinds> contiguous <bool> chunk <s|-> cfr <d|no>".
    std::string describe() const;
    bool operator==(const LayoutModel&) const = default;
};

// One track of a `moov` buffer; nullopt when a needed box is missing or a table exceeds what `fileSize`
// bytes of media could hold.
std::optional<TrackModel> trackModel(const std::uint8_t* moov, std::int64_t moovSize, std::int64_t start,
                                     std::int64_t end, std::int64_t fileSize);

// The track models of a file's `moov` (below 256 MiB), in order; nullopt without a readable `moov`.
std::optional<std::vector<TrackModel>> trackModels(const std::filesystem::path& file);

// The layout model of a reference file; nullopt when it has no readable `moov` or no tracks.
std::optional<LayoutModel> layoutModel(const std::filesystem::path& file);

}  // namespace korvanto::ForeignRepair
