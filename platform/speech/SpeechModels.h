#pragma once
// The speech models this computer can have: each language with the Debian package that carries its
// model and the folder the package installs. A language is installed when the model's files are there;
// it can be downloaded only when a known package carries it. Debian ships PocketSphinx's US English
// model alone, so that is the whole list: other languages are not offered as downloadable, because no
// package here carries them.
//
// Pure file-system reads; any thread.

#include <filesystem>
#include <string>
#include <vector>

namespace korvanto::speech {

struct SpeechModel {
    std::string language;            // BCP-47, e.g. "en-US"
    std::string package;             // the Debian package that installs it
    std::string packageSize;         // its download size as the package archive states it ("24 MB")
    std::filesystem::path folder;    // where its files go
    bool operator==(const SpeechModel&) const = default;
};

class SpeechModels {
public:
    // The models known to this build (language order).
    static const std::vector<SpeechModel>& known();
    // Whether the model's files are present under `root` (the file system's root; tests pass a folder).
    static bool installed(const SpeechModel& model, const std::filesystem::path& root = "/");
};

// Whether PocketSphinx's libraries can be loaded on this computer (checked before the program first
// calls into them, which would otherwise stop the program).
bool pocketSphinxPresent();
// The PocketSphinx engine.
std::unique_ptr<class SpeechEngine> makePocketSphinxEngine();

}  // namespace korvanto::speech
