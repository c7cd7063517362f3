#include "core/repair/RepairCommand.h"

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
#include "core/repair/Scanner.h"

namespace korvanto::ForeignRepair {

namespace {

void printLine(const std::string& text) { std::fprintf(stdout, "%s\n", text.c_str()); }
void printError(const std::string& text) { std::fprintf(stderr, "lumbrevix: %s\n", text.c_str()); }

int usage(const char* mode) {
    printError(std::string("wrong arguments for ") + mode);
    return 2;
}

std::string dump(const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

// Steps 1–4 of a repair: the box walk, the index, the free space and reading the file.
int checkDamaged(const std::filesystem::path& file) {
    try {
        auto walk = layout(file);
        if (!walk) throw Failure{Failure::Kind::notMediaFile};
        if (!walk->repairable())
            throw Failure{(walk->hasMoov || walk->hasFragments) ? Failure::Kind::hasIndex : Failure::Kind::noMedia};
        const std::int64_t needed = spaceNeeded(walk->mediaBytes());
        const auto folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
        if (auto free = freeBytes(folder); free && *free < needed) throw Failure{Failure::Kind::noSpace, needed};
        if (!Bytes::open(file)) throw Failure{Failure::Kind::notMediaFile};
        printLine("repairable: " + std::to_string(walk->mediaBytes()) + " media bytes in " +
                  std::to_string(walk->payloads.size()) + " payload(s)" +
                  (walk->moovCut() ? ", cut inside its index" : walk->truncatedIndex() ? ", index at the start" : ""));
        printError("the rescue itself is not part of this build yet");
        return 2;
    } catch (const Failure& failure) {
        printLine(failure.description());
        return 1;
    }
}

int probeReference(const std::filesystem::path& file) {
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

int scanDamaged(const std::filesystem::path& damaged, const std::filesystem::path& reference) {
    auto walk = layout(damaged);
    auto bytes = Bytes::open(damaged);
    if (!walk || !bytes) {
        printLine(Failure{Failure::Kind::notMediaFile}.description());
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
    printLine(dump(j));
    return 0;
}

}  // namespace

std::optional<int> runCommandLine(int argc, const char* const* argv) {
    if (argc < 2 || !argv) return std::nullopt;
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::string& mode = args[0];
    if (mode == "--repair") {
        if (args.size() != 2) return usage("--repair");
        return checkDamaged(args[1]);
    }
    if (mode == "--verify") {
        if (args.size() != 2) return usage("--verify");
        printLine(dump(toJson(verify(args[1]))));
        return 0;
    }
    if (mode == "--probe-reference") {
        if (args.size() != 2) return usage("--probe-reference");
        return probeReference(args[1]);
    }
    if (mode == "--scan") {
        if (args.size() != 4 || args[2] != "--reference") return usage("--scan");
        return scanDamaged(args[1], args[3]);
    }
    if (mode == "--mixdown") {
        if (args.size() != 3) return usage("--mixdown");
        if (!mixDown(args[1], args[2])) {
            printError("mix-down failed");
            return 1;
        }
        return 0;
    }
    return std::nullopt;
}

}  // namespace korvanto::ForeignRepair
