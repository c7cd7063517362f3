#pragma once
// On-device transcription: the languages this computer can transcribe (with the state of their speech
// models), the default pick, the errors with their texts, and the run from a media file to segments of
// timed words.
//
// The run: every audio track is mixed to mono 16 kHz into "lumbrevix-stt-<UUID>.caf" in $TMPDIR (16-bit
// PCM) while a level envelope fills; the sound is cut into chunks of at most 30 s (`chunkSeconds`) in
// quiet stretches, each chunk recognised as one segment on up to four decoders at once (one per core),
// its words timed from the chunk's own first sample; words over silence are dropped, word starts pulled
// onto the sound's onsets and phrase ends onto where the sound ends. The temporary file goes on every way
// out.
//
// `SystemSpeech::transcribe` blocks: call it from a worker thread. The rest is pure or reads files;
// any thread.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/KorvantoApp/subtitles/Subtitles.h"

namespace korvanto {

namespace speech {
class SpeechEngine;
}

struct SpeechLanguage {
    enum class Status { installed, downloadable, downloading, unsupported };
    enum class Engine { transcriber, dictation };

    std::string id;  // BCP-47, "en-US"
    Status status = Status::installed;
    Engine engine = Engine::transcriber;

    // The language's name in the user-interface language (ICU), else the id itself.
    std::string displayName() const;
    bool operator==(const SpeechLanguage&) const = default;
};

struct TranscribeError {
    enum class Kind { unsupportedLanguage, modelNotInstalled, readFailed, failed, needsMacOS26, noAudio, cancelled };
    Kind kind = Kind::failed;
    std::string payload;  // the language id, or the message

    std::string description() const;
    static std::string languageName(const std::string& id);
    bool operator==(const TranscribeError&) const = default;
};

namespace SpeechLanguagePick {
std::optional<SpeechLanguage> defaultLanguage(const std::string& uiLanguage, const std::optional<std::string>& systemRegion,
                                              const std::vector<SpeechLanguage>& available);
bool uiLanguageUnsupported(const std::string& uiLanguage, const std::vector<SpeechLanguage>& available);
}  // namespace SpeechLanguagePick

namespace SystemSpeech {

// Whether the speech library can be loaded here.
bool available();
// The languages with a known model package, ordered by their names in the user-interface language: a
// model whose files are under `root` (the file system's root; tests pass a folder) is installed; one
// whose package `canInstall` (asked only then, blocking) is downloadable; any other is `unsupported`:
// it cannot be transcribed until its package is installed by hand.
std::vector<SpeechLanguage> languages(const std::filesystem::path& root,
                                      const std::function<bool(const std::string& package)>& canInstall);
// The Debian package that carries a language's model, with its size ("pocketsphinx-en-us", "24 MB").
std::optional<std::pair<std::string, std::string>> modelPackage(const std::string& languageId);
// How to install a package by hand, in the user's language ("… (sudo apt install <package>)").
std::string manualInstall(const std::string& package);

struct Transcription {
    std::vector<Segment> segments;
    std::optional<TranscribeError> error;
    bool casedWords = true;  // false: the cue builder capitalises (PocketSphinx)
};

struct TranscribeRequest {
    std::filesystem::path media;
    SpeechLanguage language;
    std::shared_ptr<speech::SpeechEngine> engine;
    std::function<void(double)> progress;  // any thread
    std::function<bool()> cancelled;       // any thread, asked often
    int decoders = 0;                      // 0: one per core, at most 4
    double chunkSeconds = 30;              // the longest stretch one decoder hears as one utterance
    std::filesystem::path modelRoot = "/";
};
Transcription transcribe(const TranscribeRequest& request);

// Chunks of at most `maxHops` levels (30 s at 0.01 s), cut in the middle of the last stretch of at least
// `quietHops` levels below the loudness threshold in the chunk's last two thirds, else at its quietest
// level. Pairs of [first, end) level indexes covering all `count` levels.
std::vector<std::pair<std::size_t, std::size_t>> chunks(const std::vector<float>& db, std::size_t maxHops = 3000,
                                                        std::size_t quietHops = 30);

}  // namespace SystemSpeech

}  // namespace korvanto
