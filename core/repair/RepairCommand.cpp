#include "core/repair/RepairCommand.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/repair/BoxWalk.h"
#include "core/repair/Bytes.h"
#include "core/repair/ForeignRepair.h"
#include "core/repair/LayoutModel.h"
#include "core/repair/ReadBack.h"
#include "core/repair/Reference.h"
#include "core/repair/RepairRun.h"
#include "core/repair/Scanner.h"
#include "platform/media/MediaError.h"

namespace korvanto::ForeignRepair {

namespace {

void printLine(const std::string& text) { std::fprintf(stdout, "%s\n", text.c_str()); }
void printError(const std::string& text) { std::fprintf(stderr, "lumbrevix: %s\n", text.c_str()); }

const std::vector<std::string> modes = {"--repair", "--verify", "--probe-reference", "--scan", "--mixdown"};

std::string failureText(const CommandTexts& texts, const Failure& failure) {
    return texts.failure ? texts.failure(failure) : failure.description();
}

// The path's problem, printed as "lumbrevix: PATH: sentence"; false when the path can be read.
bool refusedInput(const CommandTexts& texts, const std::filesystem::path& file) {
    const auto problem = inputProblem(file);
    if (!problem) return false;
    printError(file.string() + ": " + failureText(texts, *problem));
    return true;
}

int usage(const char* mode) {
    printError(std::string("wrong arguments for ") + mode);
    return 2;
}

std::string dump(const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

// The whole rescue; prints the outcome's summary (with `verbose` its notes for developers after it), or the
// failure's text.
int repairDamaged(const CommandTexts& texts, const std::filesystem::path& file,
                  const std::vector<std::filesystem::path>& references, bool mix, bool verbose) {
    for (const auto& reference : references)
        if (refusedInput(texts, reference)) return 1;
    try {
        const Outcome outcome =
            repair(file, references, mix, texts.rescuedSuffix.empty() ? rescuedSuffixes.front() : texts.rescuedSuffix);
        printLine(texts.summary ? texts.summary(outcome) : outcome.summary());
        if (verbose)
            for (const auto& note : outcome.notes) printLine("note: " + note);
        return 0;
    } catch (const Failure& failure) {
        printLine(failureText(texts, failure));
        return 1;
    }
}

// Prints the check as JSON; 1 when a picture or the sound did not read back.
int verifyMovie(const CommandTexts& texts, const std::filesystem::path& file) {
    if (refusedInput(texts, file)) return 1;
    const Verification checked = verify(file);
    printLine(dump(toJson(checked, texts.readBackError)));
    return checked.videoError || checked.audioError ? 1 : 0;
}

int probeReference(const CommandTexts& texts, const std::filesystem::path& file) {
    if (refusedInput(texts, file)) return 1;
    auto ref = loadReference(file);
    if (!ref) {
        printError("not a usable reference: " + file.string());
        return 1;
    }
    nlohmann::json j;
    j["brand"] = ref->brand;
    j["codec"] = codecName(ref->codec);
    j["width"] = ref->width;
    j["height"] = ref->height;
    j["fps"] = ref->fps;
    j["reorders"] = ref->reorders;
    j["nalLengthSize"] = ref->video.params.nalLengthSize;
    j["audio"] = nlohmann::json::array();
    for (const auto& a : ref->audio) {
        nlohmann::json t;
        t["channels"] = a.channels;
        t["sampleRate"] = a.sampleRate;
        t["framesPerPacket"] = a.framesPerPacket;
        t["trimAtStart"] = a.trimAtStart ? nlohmann::json(a.trimAtStart->seconds()) : nlohmann::json(nullptr);
        t["firstPTS"] = a.firstPTS.seconds();
        j["audio"].push_back(t);
    }
    auto model = layoutModel(file);
    j["layout"] = model ? model->describe() : "reference layout: none";
    printLine(dump(j));
    return 0;
}

int scanDamaged(const CommandTexts& texts, const std::filesystem::path& damaged, const std::filesystem::path& reference) {
    if (refusedInput(texts, damaged) || refusedInput(texts, reference)) return 1;
    auto walk = layout(damaged);
    auto bytes = Bytes::open(damaged);
    if (!walk || !bytes) {
        printLine(failureText(texts, Failure{Failure::Kind::notMediaFile}));
        return 1;
    }
    auto ref = loadReference(reference);
    if (!ref) {
        printError("not a usable reference: " + reference.string());
        return 1;
    }
    Scanner scanner(bytes, ref->codec, ref->video.params.nalLengthSize, ref->video.params.ppsIDs(), ref->audio,
                    layoutModel(reference));
    scanner.scan(walk->payloads);
    nlohmann::json j;
    j["codec"] = codecName(ref->codec);
    j["frames"] = nlohmann::json::array();
    for (const auto& f : scanner.frames) j["frames"].push_back({f.offset, f.length, f.key});
    j["audio"] = nlohmann::json::array();
    for (const auto& list : scanner.packets) {
        nlohmann::json packets = nlohmann::json::array();
        for (const auto& p : list) packets.push_back({p.offset, p.length});
        j["audio"].push_back(packets);
    }
    j["chunks"] = scanner.chunks.size();
    j["skipped"] = scanner.skipped;
    j["metadataBytes"] = scanner.metadataBytes;
    nlohmann::json pcm = nlohmann::json::object();
    for (const auto& [kind, list] : scanner.pcm) {
        nlohmann::json chunks = nlohmann::json::array();
        for (const auto& p : list) chunks.push_back({p.offset, p.length});
        pcm[std::to_string(kind)] = chunks;
    }
    j["pcm"] = pcm;
    nlohmann::json resumes = nlohmann::json::object();  // chunks after lost sound, by index
    for (const auto& [kind, places] : scanner.pcmPlaces) {
        nlohmann::json list = nlohmann::json::array();
        for (std::size_t i = 0; i < places.size(); ++i)
            if (places[i].resumes) list.push_back(i);
        resumes[std::to_string(kind)] = list;
    }
    j["pcmResumes"] = resumes;
    printLine(dump(j));
    return 0;
}

}  // namespace

bool isCommandLine(int argc, const char* const* argv) {
    return argc >= 2 && argv && argv[1] && std::find(modes.begin(), modes.end(), argv[1]) != modes.end();
}

std::optional<int> runCommandLine(int argc, const char* const* argv, const CommandTexts& texts) {
    if (!isCommandLine(argc, argv)) return std::nullopt;
    media::silenceLibraryLog();
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::string& mode = args[0];
    if (mode == "--repair") {
        if (args.size() < 2) return usage("--repair");
        std::vector<std::filesystem::path> references;
        bool mix = false, verbose = false;
        for (std::size_t i = 2; i < args.size(); ++i) {
            if (args[i] == "--mix") {
                mix = true;
            } else if (args[i] == "--verbose") {
                verbose = true;
            } else if (args[i] == "--reference" && i + 1 < args.size()) {
                references.emplace_back(args[++i]);
            } else {
                return usage("--repair");
            }
        }
        return repairDamaged(texts, args[1], references, mix, verbose);
    }
    if (mode == "--verify") {
        if (args.size() != 2) return usage("--verify");
        return verifyMovie(texts, args[1]);
    }
    if (mode == "--probe-reference") {
        if (args.size() != 2) return usage("--probe-reference");
        return probeReference(texts, args[1]);
    }
    if (mode == "--scan") {
        if (args.size() != 4 || args[2] != "--reference") return usage("--scan");
        return scanDamaged(texts, args[1], args[3]);
    }
    if (mode == "--mixdown") {
        if (args.size() != 3) return usage("--mixdown");
        if (refusedInput(texts, args[1])) return 1;
        if (MixDownFailure why; !mixDown(args[1], args[2], &why)) {
            printError(texts.mixDownFailure ? texts.mixDownFailure(why) : "mix-down failed: " + why.description());
            return 1;
        }
        return 0;
    }
    return std::nullopt;
}

}  // namespace korvanto::ForeignRepair
