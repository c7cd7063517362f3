#pragma once
// Speech recognition on this computer: an engine makes recognisers for a language model, a recogniser
// turns 16 kHz mono 16-bit sound into timed words. One folder per engine (pocketsphinx/); tests use a
// fake behind the same interface.
//
// An engine may be shared between threads; a recogniser is used by one thread at a time (it holds one
// decoder and its memory, about 140 MB for PocketSphinx's English model).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvanto::speech {

constexpr int sampleRate = 16000;

// A recognised word, seconds from the first sample handed to the recogniser.
struct SpeechWord {
    std::string text;
    double start = 0;
    double end = 0;
    bool operator==(const SpeechWord&) const = default;
};

struct Recognition {
    std::vector<SpeechWord> words;
    bool cancelled = false;
    std::string error;  // empty when it worked
};

class SpeechRecognizer {
public:
    virtual ~SpeechRecognizer() = default;
    // Recognises one stretch of sound as one utterance. `cancelled` is asked between short pieces.
    virtual Recognition recognise(const std::int16_t* samples, std::size_t count,
                                  const std::function<bool()>& cancelled) = 0;
};

class SpeechEngine {
public:
    virtual ~SpeechEngine() = default;
    // Whether the engine's words come with letter case and punctuation.
    virtual bool casedWords() const = 0;
    // A recogniser over the model in `modelFolder`; nullptr with `error` set when the model is missing
    // or damaged.
    virtual std::unique_ptr<SpeechRecognizer> makeRecognizer(const std::filesystem::path& modelFolder,
                                                             std::string& error) = 0;
};

}  // namespace korvanto::speech
