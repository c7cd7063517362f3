// PocketSphinx (Debian's 5prealpha) behind `SpeechEngine`. Always `-remove_silence no`: its default
// silence removal moves words more than a second early after digital silence.

#include <dlfcn.h>
#include <pocketsphinx.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <string_view>
#include <cstring>
#include <mutex>

#include "platform/speech/SpeechEngine.h"
#include "platform/speech/SpeechModels.h"

namespace korvanto::speech {

namespace {

// Fillers and markers of the decoder, never words: <s>, </s>, <sil>, [NOISE], ++GARBAGE++ …
bool filler(const char* word) {
    return !word || !*word || word[0] == '<' || word[0] == '[' || word[0] == '+';
}

// "read(2)" is the dictionary's second pronunciation of "read".
std::string plainWord(const char* word) {
    std::string text(word);
    if (const auto paren = text.find('('); paren != std::string::npos && paren > 0) text.resize(paren);
    return text;
}

// The model's files must be there and begin as PocketSphinx's formats do: the library ends the whole
// process on a model it cannot parse, so what can be told from the outside is told before it loads.
bool plausibleModel(const std::filesystem::path& folder) {
    auto begins = [&](const char* file, std::initializer_list<std::string_view> heads) {
        std::FILE* f = std::fopen((folder / file).c_str(), "rbe");
        if (!f) return false;
        char head[16] = {};
        const std::size_t n = std::fread(head, 1, sizeof head, f);
        std::fclose(f);
        const std::string_view got(head, n);
        for (std::string_view h : heads)
            if (got.starts_with(h)) return true;
        return false;
    };
    return begins("en-us/mdef", {"BMDF", "0.3"}) && begins("en-us/means", {"s3\n"}) &&
           begins("en-us/variances", {"s3\n"}) && begins("en-us/transition_matrices", {"s3\n"}) &&
           begins("en-us/feat.params", {"-"}) && begins("en-us.lm.bin", {"Trie Language", "Darpa Trie"}) &&
           SpeechModels::installed({"", "", "", folder}, "/");
}

class PocketSphinxRecognizer final : public SpeechRecognizer {
public:
    PocketSphinxRecognizer(cmd_ln_t* config, ps_decoder_t* decoder) : config_(config), decoder_(decoder) {}
    ~PocketSphinxRecognizer() override {
        ps_free(decoder_);
        cmd_ln_free_r(config_);
    }

    Recognition recognise(const std::int16_t* samples, std::size_t count,
                          const std::function<bool()>& cancelled) override {
        Recognition out;
        if (ps_start_utt(decoder_) < 0) {
            out.error = "the recogniser did not start";
            return out;
        }
        constexpr std::size_t piece = sampleRate / 2;
        for (std::size_t at = 0; at < count; at += piece) {
            if (cancelled && cancelled()) {
                ps_end_utt(decoder_);
                out.cancelled = true;
                return out;
            }
            const std::size_t n = std::min(piece, count - at);
            if (ps_process_raw(decoder_, samples + at, n, FALSE, FALSE) < 0) {
                ps_end_utt(decoder_);
                out.error = "the recogniser refused the sound";
                return out;
            }
        }
        if (ps_end_utt(decoder_) < 0) {
            out.error = "the recogniser did not finish";
            return out;
        }
        const double frameRate = 100.0;
        for (ps_seg_t* seg = ps_seg_iter(decoder_); seg; seg = ps_seg_next(seg)) {
            const char* word = ps_seg_word(seg);
            if (filler(word)) continue;
            int first = 0, last = 0;
            ps_seg_frames(seg, &first, &last);
            out.words.push_back({plainWord(word), first / frameRate, (last + 1) / frameRate});
        }
        return out;
    }

private:
    cmd_ln_t* config_;
    ps_decoder_t* decoder_;
};

class PocketSphinxEngine final : public SpeechEngine {
public:
    bool casedWords() const override { return false; }

    std::unique_ptr<SpeechRecognizer> makeRecognizer(const std::filesystem::path& folder, std::string& error) override {
        const std::string hmm = (folder / "en-us").string(), lm = (folder / "en-us.lm.bin").string(),
                          dict = (folder / "cmudict-en-us.dict").string();
        if (!plausibleModel(folder)) {
            error = "the speech model in " + folder.string() + " is missing or damaged";
            return nullptr;
        }
        // The library's argument parser and model loader keep global state of their own.
        static std::mutex loading;
        std::lock_guard lock(loading);
        cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict",
                                       dict.c_str(), "-remove_silence", "no", "-logfn", "/dev/null", nullptr);
        if (!config) {
            error = "the speech model's settings were refused (" + folder.string() + ")";
            return nullptr;
        }
        ps_decoder_t* decoder = ps_init(config);
        if (!decoder) {
            cmd_ln_free_r(config);
            error = "the speech model in " + folder.string() + " is missing or damaged";
            return nullptr;
        }
        return std::make_unique<PocketSphinxRecognizer>(config, decoder);
    }
};

}  // namespace

bool pocketSphinxPresent() {
    for (const char* library : {"libsphinxbase.so.3", "libpocketsphinx.so.3"}) {
        void* handle = dlopen(library, RTLD_LAZY | RTLD_LOCAL);
        if (!handle) return false;
        dlclose(handle);
    }
    return true;
}

std::unique_ptr<SpeechEngine> makePocketSphinxEngine() { return std::make_unique<PocketSphinxEngine>(); }

}  // namespace korvanto::speech
