#pragma once
// What a media file holds, read from its container without decoding: streams, sizes, codecs, frame
// rates, bit rates, length, and the byte count of the video samples.
//
// Fragmented movies (our part files) often declare no bit rate; `videoBitRate` then falls back to the
// video bytes × 8 / duration. The container format can be forced, for files whose name the prober does
// not trust (".name.mp4.partial"). Pure reads; any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/MediaError.h"
#include "platform/media/MovieReader.h"

namespace korvanto::media {

struct ProbedStream {
    int index = 0;
    StreamKind kind = StreamKind::other;
    std::string codecName;       // "h264", "hevc", "aac", "pcm_s16le", …
    bool hevc = false;           // the HEVC codec
    int width = 0, height = 0;   // video
    double averageFps = 0;       // video: the average frame rate, 0 when the container gives none
    std::int64_t bitRate = 0;    // as the stream declares it; 0 when it does not
    int sampleRate = 0, channels = 0;  // audio

    bool operator==(const ProbedStream&) const = default;
};

struct MediaInfo {
    double durationSeconds = 0;  // the container's length, else the end of the last video sample
    std::vector<ProbedStream> streams;
    std::int64_t fileBytes = 0;
    std::int64_t videoBytes = 0;  // bytes of the first video stream's samples

    const ProbedStream* firstVideo() const;
    bool hasAudio() const;
    // The first video stream's declared bit rate, else videoBytes × 8 / durationSeconds, else 0.
    double videoBitRate() const;
};

class MediaProbe {
public:
    // nullopt with `error` set when the file cannot be opened or its streams cannot be read.
    // `format` forces the container ("mp4", "mov"); empty lets the prober guess.
    static std::optional<MediaInfo> probe(const std::filesystem::path& file, const std::string& format = {},
                                          MediaError* error = nullptr);
    // Bytes of the first video stream's samples: from the demuxer's index when it lists every sample,
    // else by reading the video packets. 0 without video or when the file cannot be read.
    static std::int64_t videoBytes(const std::filesystem::path& file, const std::string& format = {});
};

}  // namespace korvanto::media
