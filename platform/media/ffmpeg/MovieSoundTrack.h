#pragma once
// A movie's sound for its player (inside platform/media/ffmpeg): the file's main audio track decoded
// from any time on into interleaved 32-bit float, mono or stereo at the track's own rate. A demuxer of
// its own, so the pictures' reader never waits for it. One thread at a time.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <vector>

namespace korvanto::media {

class MovieSoundTrack {
public:
    // nullptr when the file has no audio track that decodes.
    static std::unique_ptr<MovieSoundTrack> open(const std::filesystem::path& file);
    ~MovieSoundTrack();
    MovieSoundTrack(const MovieSoundTrack&) = delete;
    MovieSoundTrack& operator=(const MovieSoundTrack&) = delete;

    int sampleRate() const;
    int channels() const;
    // The next samples come from `seconds` on.
    void seek(double seconds);
    // Appends up to `frames` frames to `out`; how many were appended, 0 at the end or after an error.
    std::size_t read(std::vector<float>& out, std::size_t frames);

    struct Impl;

private:
    explicit MovieSoundTrack(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace korvanto::media
