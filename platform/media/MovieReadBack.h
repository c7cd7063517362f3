#pragma once
// Reads a finished movie file through: decodes every video picture of its first video stream and every
// audio sample of each audio stream, and says what came out. Used to accept or reject a written file.
// Blocking, on the caller's thread; progress is called on that thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace korvanto {

struct MovieReadBack {
    std::optional<double> durationSeconds;  // nullopt when the file cannot be opened or has no duration
    bool hasVideo = false;
    std::int64_t videoFrames = 0;            // pictures decoded without corruption
    std::optional<double> videoEndSeconds;   // end of the first video stream's time range, when known
    double latestVideoSeconds = 0;           // latest presentation time of a decoded picture
    std::optional<int> videoError;           // libav error code of the video pass
    std::int64_t audioTracks = 0;
    double audioSeconds = 0;                 // the longest audio stream's decoded samples ÷ its rate
    std::optional<int> audioError;           // libav error code of the last audio stream that failed
};

// `progress` receives latest picture time ÷ duration (at most 1) after every 300th picture.
MovieReadBack readBackMovie(const std::filesystem::path& file, const std::function<void(double)>& progress = {});

}  // namespace korvanto
