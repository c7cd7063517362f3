#pragma once
// What a healthy movie file says about its streams, as the repair needs it to learn from a reference
// recording: the first video stream's codec tag, parameter-set record, size, frame rate and whether it
// reorders pictures, and every audio stream's format and encoder priming. Only packet headers are read
// (at most 90 video packets and the first packet of each audio stream). Blocking; any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvanto {

struct VideoStreamFacts {
    std::string codecTag;                // four characters of the sample entry: "avc1", "hvc1", "hev1", …
    std::vector<std::uint8_t> extradata; // avcC/hvcC record as stored
    int width = 0, height = 0;
    double fps = 0;                      // average frame rate; 0 when unknown
    bool reorders = false;               // a decode time differs from its presentation time in the first 90 packets
};

struct AudioStreamFacts {
    int stream = 0;                       // index in the file
    std::string codec;                    // libavcodec's name: "aac", "pcm_s16le", "pcm_s24be", …
    std::string codecTag;                 // sample entry: "mp4a", "twos", "sowt", "in24", "lpcm", …
    int channels = 0;
    int sampleRate = 0;
    int frameSize = 0;                    // samples per packet; 0 when the stream does not say
    int bitsPerSample = 0;                // PCM
    std::vector<std::uint8_t> extradata;  // AudioSpecificConfig for AAC
    // Encoder priming to trim at the start, in samples (skip-samples side data of the first packet, or a
    // negative first presentation time from the edit list); 0 when none.
    std::int64_t trimSamples = 0;
};

struct MovieFacts {
    double durationSeconds = 0;  // 0 when unknown
    std::optional<VideoStreamFacts> video;
    std::vector<AudioStreamFacts> audio;  // file order
};

// nullopt when the file cannot be opened as a movie.
std::optional<MovieFacts> movieFacts(const std::filesystem::path& file);

}  // namespace korvanto
