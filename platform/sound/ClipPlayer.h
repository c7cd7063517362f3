#pragma once
// Plays one short sound, such as the camera shutter, on the sound server's default output. Every `play`
// stops what still plays of the clip and starts it from the beginning, so quick repeats never overlap.
//
// The clip is 16-bit PCM from a WAV file, kept in memory. The connection to the sound server is made at
// the first `play`; without a server `play` does nothing (one line goes to the log). Any thread; `play`
// returns at once.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvanto {

// A WAV file's 16-bit PCM samples, interleaved.
struct PcmClip {
    std::uint32_t sampleRate = 0;
    std::uint8_t channels = 0;
    std::vector<std::int16_t> samples;

    // Reads a RIFF WAVE file of 16-bit PCM, 1 or 2 channels; every chunk size is checked against the file.
    // nullopt when the file cannot be read or is not such a file.
    static std::optional<PcmClip> readWav(const std::filesystem::path& file);
};

class ClipPlayer {
public:
    // `name` is the stream's media name on the sound server ("Lumbrevix shutter").
    ClipPlayer(PcmClip clip, std::string name);
    ~ClipPlayer();
    ClipPlayer(const ClipPlayer&) = delete;
    ClipPlayer& operator=(const ClipPlayer&) = delete;

    void play();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace korvanto
