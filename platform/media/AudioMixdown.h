#pragma once
// Every audio stream of a media file decoded, resampled to one mono rate and summed into one stream of
// float samples, handed out in order a buffer at a time (the file is never held whole). Speech
// recognition reads a recording's sound through it.
//
// Blocking; any thread (one call per thread).

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

namespace korvanto::media {

struct MixdownOutcome {
    enum class Kind { done, noAudio, cancelled, failed };
    Kind kind = Kind::done;
    std::string message;    // FFmpeg's text when failed
    double duration = 0;    // the container's length in seconds (0 when it gives none)
};

struct MixdownRequest {
    std::filesystem::path source;
    int sampleRate = 16000;
    // Receives the mixed samples in time order; never empty buffers.
    std::function<void(const float* samples, std::size_t count)> sink;
    // Asked before every packet; true stops the read with `cancelled`.
    std::function<bool()> cancelled;
    // Fraction 0…1 of the source read, by the packets' times.
    std::function<void(double)> progress;
};

MixdownOutcome readMonoMix(const MixdownRequest& request);

}  // namespace korvanto::media
