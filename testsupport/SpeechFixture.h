#pragma once
// Spoken test material: English sentences synthesised with espeak-ng (its klatt2 voice, which
// PocketSphinx's US English model hears well), each after a stretch of digital silence, as a WAV, as
// raw 16 kHz mono samples, or in a small MP4 (H.264 picture, AAC sound). The onsets and ends are where
// each sentence's sound begins and ends in the result.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace korvanto::testing {

struct SpeechFixture {
    std::filesystem::path wav;       // 22050 Hz mono, the whole track
    std::vector<double> onsets;      // seconds, one per sentence
    std::vector<double> ends;        // seconds, one per sentence
    double duration = 0;             // seconds
};

// Sentences each preceded by `pause` seconds of zeros. Fails the current test (and returns an empty
// fixture) when espeak-ng or sox cannot run.
SpeechFixture speakSentences(const std::filesystem::path& folder, const std::vector<std::string>& sentences,
                             double pause = 1.0);
// 16 kHz mono signed 16-bit samples of a WAV (via sox).
std::vector<std::int16_t> samples16k(const std::filesystem::path& wav);
// A movie of `wav` with a small test picture; `extraSilentTrackFirst` puts a silent audio track before
// the speech track (speech found only on the second track). Returns false on failure.
bool speechMovie(const std::filesystem::path& wav, const std::filesystem::path& movie, bool extraSilentTrackFirst = false);

// Share of `expected` words found in `heard`, in order (longest common subsequence), case and
// punctuation ignored.
double wordRecall(const std::string& expected, const std::string& heard);

}  // namespace korvanto::testing
