// PocketSphinx (Debian's 5prealpha) behind `SpeechEngine`. Always `-remove_silence no`: its default
// silence removal moves words more than a second early after digital silence.
//
// Each stretch is normalised by one cepstral mean held for the whole stretch: the model's preset mean
// weighed as the library's own window of 500 frames, together with the stretch's own sound (see
// `stretchMean`). The library's live normalisation starts a stretch from the mean of whatever the decoder
// heard before (a fresh decoder from the preset alone) and weighs digital silence in with the speech; so
// a stretch heard by a fresh decoder, or after another speaker, lost words until its mean caught up
// seconds later, and the words depended on which decoder happened to hear which stretch. The stretch's
// sound alone is too little for a short stretch (a sentence of two seconds lost more words with it); the
// preset carries a short stretch and the stretch's own sound a long one.

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <pocketsphinx.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/fe.h>
#include <sphinxbase/feat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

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

// The library's argument parser and model loader keep global state of their own: one load at a time,
// and no child made while a load is half done.
std::mutex& libraryLock() {
    static std::mutex lock;
    return lock;
}

cmd_ln_t* modelSettings(const std::filesystem::path& folder) {
    const std::string hmm = (folder / "en-us").string(), lm = (folder / "en-us.lm.bin").string(),
                      dict = (folder / "cmudict-en-us.dict").string();
    return cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict", dict.c_str(),
                       "-remove_silence", "no", "-logfn", "/dev/null", nullptr);
}

// The files a decoder reads, by size and change time: a model changed on disk is checked again.
std::string modelIdentity(const std::filesystem::path& folder) {
    std::string identity = folder.string();
    for (const char* file : {"en-us/mdef", "en-us/means", "en-us/variances", "en-us/transition_matrices",
                             "en-us/mixture_weights", "en-us/sendump", "en-us/feat.params", "en-us/noisedict",
                             "en-us.lm.bin", "cmudict-en-us.dict"}) {
        std::error_code error;
        const auto size = std::filesystem::file_size(folder / file, error);
        const auto changed = std::filesystem::last_write_time(folder / file, error);
        identity += '\n' + std::string(file) + ' ' + std::to_string(error ? 0 : size) + ' ' +
                    std::to_string(changed.time_since_epoch().count());
    }
    return identity;
}

// Set in the environment of a start of this program that only loads the model in that folder and ends.
constexpr const char* kModelCheckVariable = "KORVANTO_SPEECH_MODEL_CHECK";

// Such a start loads the model before main, and ends with 0 when it loaded, 1 when the library refused
// it, 3 when the library gave up and ended the process itself; a crash ends it by its signal.
[[maybe_unused]] const bool modelCheckStart = [] {
    const char* folder = std::getenv(kModelCheckVariable);
    if (!folder || !*folder) return false;
    std::atexit([] { _exit(3); });  // the library gave up: leave before any other exit handler
    cmd_ln_t* config = modelSettings(folder);
    _exit(config && ps_init(config) ? 0 : 1);
}();

// The library ends the whole process (exit) on a model it cannot parse, and a file can begin right and
// be damaged inside. So a model is first loaded once in a start of this same program of its own (see
// `modelCheckStart`), never in a forked copy of this one: a copy of a process with threads may only call
// what is safe in a signal handler, and a load in it crashed now and then while other threads were busy,
// which told a sound model damaged. Only a model that loaded there is loaded here. The answer is kept
// per model for the life of the process.
bool loadsInAChild(const std::filesystem::path& folder) {
    static std::map<std::string, bool> checked;
    const std::string identity = modelIdentity(folder);
    std::lock_guard lock(libraryLock());
    if (const auto known = checked.find(identity); known != checked.end()) return known->second;
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry)
        if (!std::string_view(*entry).starts_with(std::string(kModelCheckVariable) + "=")) variables.emplace_back(*entry);
    variables.push_back(std::string(kModelCheckVariable) + "=" + folder.string());
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    char name[] = "lumbrevix-speech-model-check";
    char* argv[] = {name, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;  // not checked now; asked again next time
    // A load takes about a second; a child still loading after a minute is taken as a failed load.
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) break;
        if (done < 0 && errno != EINTR) return false;  // its end was taken by someone else: asked again next time
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const bool loads = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    checked[identity] = loads;
    return loads;
}

// The frames the library's live normalisation counts its preset as (its window, CMN_WIN).
constexpr double presetFrames = 500;

// The mean for a stretch: the preset counted as `presetFrames` frames, and the cepstra of the stretch's
// frames that hold sound, from the decoder's own front end (which every utterance's start resets).
// Digital silence is left out: its cepstrum is the front end's floor, far from any speech the model was
// trained on. Empty when the front end gives no sizes.
std::vector<mfcc_t> stretchMean(ps_decoder_t* decoder, const std::vector<mfcc_t>& preset, const std::int16_t* samples,
                                std::size_t count) {
    fe_t* fe = ps_get_fe(decoder);
    const int width = fe_get_output_size(fe);
    int shift = 0, window = 0;
    fe_get_input_size(fe, &shift, &window);
    if (width <= 0 || shift <= 0 || window <= 0 || preset.size() != static_cast<std::size_t>(width)) return {};
    // A frame holds sound when its window's samples reach about −84 dBFS (RMS 2 of 32768).
    auto sounds = [&](std::size_t first) {
        double energy = 0;
        const std::size_t end = std::min(count, first + static_cast<std::size_t>(window));
        for (std::size_t i = first; i < end; ++i) energy += static_cast<double>(samples[i]) * samples[i];
        return end > first && energy > 4.0 * static_cast<double>(end - first);
    };
    constexpr int batch = 256;
    mfcc_t** cepstra = static_cast<mfcc_t**>(ckd_calloc_2d(batch, static_cast<std::size_t>(width), sizeof(mfcc_t)));
    std::vector<double> sum(static_cast<std::size_t>(width), 0.0);
    for (std::size_t d = 0; d < sum.size(); ++d) sum[d] = presetFrames * static_cast<double>(preset[d]);
    double kept = presetFrames;
    std::size_t frame = 0;
    auto take = [&](int frames) {
        for (int f = 0; f < frames; ++f, ++frame) {
            if (!sounds(frame * static_cast<std::size_t>(shift))) continue;
            for (int d = 0; d < width; ++d) sum[static_cast<std::size_t>(d)] += static_cast<double>(cepstra[f][d]);
            ++kept;
        }
    };
    fe_start_utt(fe);
    const int16* at = samples;
    std::size_t left = count;
    while (left > 0) {
        int32 frames = batch;
        if (fe_process_frames(fe, &at, &left, cepstra, &frames, nullptr) < 0 || frames == 0) break;
        take(frames);
    }
    int32 last = 0;
    fe_end_utt(fe, cepstra[0], &last);
    take(last);
    ckd_free_2d(cepstra);
    std::vector<mfcc_t> mean(static_cast<std::size_t>(width));
    for (std::size_t d = 0; d < mean.size(); ++d) mean[d] = static_cast<mfcc_t>(sum[d] / kept);
    return mean;
}

class PocketSphinxRecognizer final : public SpeechRecognizer {
public:
    PocketSphinxRecognizer(cmd_ln_t* config, ps_decoder_t* decoder) : config_(config), decoder_(decoder) {
        // A fresh decoder's live mean is the model's preset.
        if (cmn_t* normaliser = ps_get_feat(decoder_)->cmn_struct) {
            preset_.resize(static_cast<std::size_t>(normaliser->veclen));
            cmn_live_get(normaliser, preset_.data());
        }
    }
    ~PocketSphinxRecognizer() override {
        ps_free(decoder_);
        cmd_ln_free_r(config_);
    }

    Recognition recognise(const std::int16_t* samples, std::size_t count,
                          const std::function<bool()>& cancelled) override {
        Recognition out;
        // The mean is set again after every piece: the library adds each frame to it and moves it on.
        const std::vector<mfcc_t> mean = stretchMean(decoder_, preset_, samples, count);
        cmn_t* normaliser = ps_get_feat(decoder_)->cmn_struct;
        auto holdMean = [&] {
            if (!mean.empty() && normaliser) cmn_live_set(normaliser, mean.data());
        };
        holdMean();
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
            holdMean();
        }
        if (ps_end_utt(decoder_) < 0) {
            out.error = "the recogniser did not finish";
            return out;
        }
        // The library numbers a decoder's frames on from its earlier utterances (this one's first frame is
        // the frames heard before less ten), so frame numbers are taken from the best path's first
        // segment, which always begins at this utterance's first frame ("<s>" or a filler).
        const double frameRate = 100.0;
        std::optional<int> base;
        for (ps_seg_t* seg = ps_seg_iter(decoder_); seg; seg = ps_seg_next(seg)) {
            int first = 0, last = 0;
            ps_seg_frames(seg, &first, &last);
            if (!base) base = first;
            const char* word = ps_seg_word(seg);
            if (filler(word)) continue;
            out.words.push_back({plainWord(word), (first - *base) / frameRate, (last + 1 - *base) / frameRate});
        }
        return out;
    }

private:
    cmd_ln_t* config_;
    ps_decoder_t* decoder_;
    std::vector<mfcc_t> preset_;
};

class PocketSphinxEngine final : public SpeechEngine {
public:
    bool casedWords() const override { return false; }

    std::unique_ptr<SpeechRecognizer> makeRecognizer(const std::filesystem::path& folder, std::string& error) override {
        if (!plausibleModel(folder) || !loadsInAChild(folder)) {
            error = "the speech model in " + folder.string() + " is missing or damaged";
            return nullptr;
        }
        std::lock_guard lock(libraryLock());
        cmd_ln_t* config = modelSettings(folder);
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
