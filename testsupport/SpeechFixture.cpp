#include "testsupport/SpeechFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "testsupport/TestSupport.h"

namespace korvanto::testing {

namespace fs = std::filesystem;

namespace {

// The samples of a 16-bit mono WAV from sox or espeak-ng (the "data" chunk found by walking chunks).
std::vector<std::int16_t> wavSamples(const fs::path& wav, int& rate) {
    const std::string bytes = readText(wav);
    std::vector<std::int16_t> out;
    rate = 0;
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        std::uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        const std::string id = bytes.substr(at, 4);
        if (id == "fmt " && at + 16 <= bytes.size()) std::memcpy(&rate, bytes.data() + at + 12, 4);
        if (id == "data") {
            // espeak-ng writing to a file leaves the size at its streaming placeholder: read to the end.
            const std::size_t n = std::min<std::size_t>(size, bytes.size() - at - 8) / 2;
            out.resize(n);
            std::memcpy(out.data(), bytes.data() + at + 8, n * 2);
            return out;
        }
        at += 8 + size + (size & 1);
    }
    return out;
}

std::vector<std::string> normalWords(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text + " ") {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '\'') {
            word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    return words;
}

}  // namespace

SpeechFixture speakSentences(const fs::path& folder, const std::vector<std::string>& sentences, double pause) {
    SpeechFixture fixture;
    // The same dither every run (-R): sox adds a little noise to the 16-bit samples it computes (the
    // silence, a new rate), from a new seed each time unless told, so each run heard another sound.
    std::vector<std::string> soxArgs = {"sox", "-R"};
    const fs::path silence = folder / "silence.wav";
    auto made = runCommand({"sox", "-R", "-n", "-r", "22050", "-c", "1", "-b", "16", silence.string(), "trim", "0",
                            std::to_string(pause)});
    if (made.exitCode != 0) {
        ADD_FAILURE() << "sox: " << made.errors;
        return {};
    }
    double at = 0;
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        const fs::path spoken = folder / ("sentence-" + std::to_string(i) + ".wav");
        auto said = runCommand({"espeak-ng", "-v", "en-us+klatt2", "-s", "140", "-w", spoken.string(), sentences[i]});
        if (said.exitCode != 0) {
            ADD_FAILURE() << "espeak-ng: " << said.errors;
            return {};
        }
        // Rewritten by sox so the header holds the real size.
        const fs::path clean = folder / ("sentence-" + std::to_string(i) + "-clean.wav");
        if (runCommand({"sox", "-R", spoken.string(), "-b", "16", clean.string()}).exitCode != 0) {
            ADD_FAILURE() << "sox could not read espeak-ng's output";
            return {};
        }
        int rate = 0;
        const auto samples = wavSamples(clean, rate);
        std::size_t first = 0, end = samples.size();
        while (first < samples.size() && std::abs(samples[first]) < 300) ++first;
        while (end > first && std::abs(samples[end - 1]) < 300) --end;
        at += pause;
        fixture.onsets.push_back(at + static_cast<double>(first) / rate);
        fixture.ends.push_back(at + static_cast<double>(end) / rate);
        at += static_cast<double>(samples.size()) / rate;
        soxArgs.push_back(silence.string());
        soxArgs.push_back(clean.string());
    }
    fixture.wav = folder / "speech.wav";
    soxArgs.push_back(fixture.wav.string());
    auto joined = runCommand(soxArgs);
    if (joined.exitCode != 0) {
        ADD_FAILURE() << "sox: " << joined.errors;
        return {};
    }
    fixture.duration = at;
    return fixture;
}

std::vector<std::int16_t> samples16k(const fs::path& wav) {
    const fs::path resampled = wav.parent_path() / (wav.stem().string() + "-16k.wav");
    if (runCommand({"sox", "-R", wav.string(), "-r", "16000", "-c", "1", "-b", "16", resampled.string()}).exitCode != 0)
        return {};
    int rate = 0;
    return wavSamples(resampled, rate);
}

bool speechMovie(const fs::path& wav, const fs::path& movie, bool extraSilentTrackFirst) {
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=10"};
    if (extraSilentTrackFirst) {
        argv.insert(argv.end(), {"-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo"});
    }
    argv.insert(argv.end(), {"-i", wav.string(), "-map", "0:v"});
    if (extraSilentTrackFirst) argv.insert(argv.end(), {"-map", "1:a", "-map", "2:a"});
    else argv.insert(argv.end(), {"-map", "1:a"});
    argv.insert(argv.end(), {"-shortest", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac",
                             "-b:a", "96k", movie.string()});
    const auto result = runCommand(argv);
    if (result.exitCode != 0) ADD_FAILURE() << "ffmpeg: " << result.errors;
    return result.exitCode == 0;
}

double wordRecall(const std::string& expected, const std::string& heard) {
    const auto a = normalWords(expected), b = normalWords(heard);
    if (a.empty()) return 1.0;
    std::vector<std::vector<int>> lcs(a.size() + 1, std::vector<int>(b.size() + 1, 0));
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j)
            lcs[i][j] = a[i - 1] == b[j - 1] ? lcs[i - 1][j - 1] + 1 : std::max(lcs[i - 1][j], lcs[i][j - 1]);
    return static_cast<double>(lcs[a.size()][b.size()]) / static_cast<double>(a.size());
}

}  // namespace korvanto::testing
