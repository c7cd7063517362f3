#pragma once
// A movie file written from compressed samples handed in one by one: H.264/HEVC video (copied), AAC
// tracks (copied) and integer PCM tracks (little-endian s16 or s24), into an MP4 or QuickTime movie.
// The caller interleaves the samples (earliest first). Used to write a rescued copy of a damaged file.
// One object per file, used by one thread; every call blocks until its sample is muxed.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/Composition.h"
#include "platform/media/TrialDecoding.h"

namespace korvanto {

struct CopyVideoTrack {
    CompressedVideo codec = CompressedVideo::h264;
    // H.264: avcC with length-prefixed samples. HEVC: Annex B parameter sets, with Annex B samples.
    std::vector<std::uint8_t> extradata;
    int width = 0, height = 0;
};

struct CopyAacTrack {
    std::vector<std::uint8_t> config;  // AudioSpecificConfig
    int sampleRate = 48000;
    int channels = 2;
    int frameSize = 1024;
};

struct CopyPcmTrack {
    int sampleRate = 48000;
    int channels = 2;
    int bitsPerSample = 16;  // 16 or 24, little-endian signed
};

class StreamCopyWriter {
public:
    // Creates `file` (replacing it). On failure nullptr and `error` says why in a few English words
    // ("video input", "audio input", "PCM input", or the library's text).
    static std::unique_ptr<StreamCopyWriter> create(const std::filesystem::path& file, MovieContainer container,
                                                    const CopyVideoTrack& video,
                                                    const std::vector<CopyAacTrack>& aac,
                                                    const std::vector<CopyPcmTrack>& pcm, std::string& error);
    ~StreamCopyWriter();
    StreamCopyWriter(const StreamCopyWriter&) = delete;
    StreamCopyWriter& operator=(const StreamCopyWriter&) = delete;

    // One video sample on a 1/90000 time base; `dts` nullopt when the stream does not reorder.
    std::optional<std::string> video(const std::uint8_t* data, std::size_t size, std::int64_t pts,
                                     std::optional<std::int64_t> dts, std::int64_t duration, bool key);
    // One AAC packet of track `index`, timed in samples (negative for the encoder's priming).
    std::optional<std::string> aac(std::size_t index, const std::uint8_t* data, std::size_t size, std::int64_t pts,
                                   std::int64_t duration);
    // PCM frames of track `index` starting at frame `start`.
    std::optional<std::string> pcm(std::size_t index, const std::uint8_t* data, std::size_t size, std::int64_t start,
                                   std::int64_t frames);
    // Writes the index and closes the file.
    std::optional<std::string> finish();

private:
    struct State;
    explicit StreamCopyWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace korvanto
