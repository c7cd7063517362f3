#pragma once
// Healthy reference recordings: what the repair learns from one (codec, picture format, frame rate,
// reordering, AAC tracks with their priming) and how candidates are found beside a damaged file.
// Blocking functions of the caller's thread; they never throw.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/repair/BoxWalk.h"
#include "core/repair/VideoFormat.h"
#include "platform/media/MediaTime.h"

namespace korvanto::ForeignRepair {

// One AAC track (1 or 2 channels) of a reference.
struct AudioTrackRef {
    ByteString format;  // AudioSpecificConfig, the decoder's configuration
    std::int64_t channels = 0;
    double sampleRate = 0;
    std::int64_t framesPerPacket = 1024;
    MediaTime firstPTS = MediaTime::zero();  // zero, or minus the trim
    std::optional<MediaTime> trimAtStart;    // encoder priming, when positive

    bool operator==(const AudioTrackRef&) const = default;
};

// An uncompressed sound format of a reference track ("pcm_s16le", …).
struct PcmFormat {
    std::string codec;
    std::int64_t channels = 0;
    std::int64_t sampleRate = 0;
    std::int64_t bitsPerSample = 0;
    bool operator==(const PcmFormat&) const = default;
};

struct Reference {
    std::filesystem::path url;
    std::string brand;
    Codec codec = Codec::h264;
    VideoFormat video;
    std::int64_t width = 0, height = 0;  // dimensions of `video`
    double fps = 0;
    bool reorders = false;
    std::vector<AudioTrackRef> audio;
    std::filesystem::file_time_type date = std::filesystem::file_time_type::min();
};

// nullopt for a file without `moov`/`moof`, without a positive duration, without an H.264/HEVC first
// video track, or whose picture format the decoder refuses.
std::optional<Reference> loadReference(const std::filesystem::path& file);

// The linear PCM formats of a reference's audio tracks, in track order.
std::vector<PcmFormat> pcmFormats(const std::filesystem::path& file);

// The codecs to try, in order: each reference's codec as first met, then H.264, then HEVC.
std::vector<Codec> sniffOrder(const std::vector<Reference>& references);

// Healthy MP4/MOV/M4V files beside `damaged` (hidden, rescued and index-less files left out), those of the
// same brand first, newer first within each group; at most `limit`.
std::vector<std::filesystem::path> referenceCandidates(const std::filesystem::path& damaged, std::size_t limit);

}  // namespace korvanto::ForeignRepair
