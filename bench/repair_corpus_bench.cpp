// Repair of damaged files, at 1920x1080 30 fps: a healthy H.264 source with stereo AAC (--seconds N,
// default 60) and a reference of the same settings are made with ffmpeg; copies of the source are damaged
// (tail cuts at 10/50/90/99 %, a killed writer, a zeroed index, 64 KiB of garbage in a killed file, 2 % of
// the media zeroed in the middle of a killed file) and rescued. Per damage class: rescued or not, seconds
// of video recovered / seconds present, bit-exact share, clean decode, the rescue's wall time and
// `ffmpeg -v error -i SOURCE -f null -` on the healthy source in the same run, scaled to the class's share
// of the media bytes. --keep DIR keeps the files.
// Lines before the last: corpus_seconds_share=<recovered / present over all cases>, bit_exact_classes=k/n.
// Last line: repair_speed_vs_ffmpeg_decode=<ffmpeg seconds / ours over all classes> (target >= 0.5).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "core/repair/RepairRun.h"
#include "testsupport/RepairCorpus.h"
#include "testsupport/TestSupport.h"

namespace {

using namespace korvanto;
using namespace korvanto::bench;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

std::vector<std::string> hashes(const fs::path& file) {
    const auto r = testing::runCommand({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:v", "-c", "copy", "-f",
                                        "framemd5", "-"});
    std::vector<std::string> list;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') list.push_back(line.substr(line.rfind(',') + 1));
    return list;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 60;
    std::optional<fs::path> keep;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) seconds = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--keep") && i + 1 < argc) keep = argv[++i];
    }
    testing::TempDir temp;
    const fs::path dir = keep ? *keep : temp.path();
    fs::create_directories(dir);
    testing::CorpusSpec spec;
    spec.width = 1920;
    spec.height = 1080;
    spec.seconds = seconds;
    spec.bframes = true;
    const auto source = dir / "source.mp4";
    const auto reference = dir / "reference.mp4";
    std::printf("making the %.0f s 1080p30 source and its reference with ffmpeg\n", seconds);
    if (!testing::makeSource(spec, source)) return 1;
    spec.seconds = 3;
    spec.pattern = "testsrc";
    if (!testing::makeSource(spec, reference)) return 1;

    const auto packets = testing::probePackets(source);
    const auto sourceHashes = hashes(source);
    const double fps = 30;

    struct Damage {
        std::string name;
        std::function<bool(const fs::path&)> apply;
    };
    const std::vector<Damage> damages = {
        {"cut10", [](auto& f) { return testing::cutTail(f, 0.10); }},
        {"cut50", [](auto& f) { return testing::cutTail(f, 0.50); }},
        {"cut90", [](auto& f) { return testing::cutTail(f, 0.90); }},
        {"cut99", [](auto& f) { return testing::cutTail(f, 0.99); }},
        {"killed", [](auto& f) { return testing::killWriter(f); }},
        {"zeroed", [](auto& f) { return testing::zeroMoov(f); }},
        {"garbage", [](auto& f) { return testing::garbageInMdat(f, 65536, 7) && testing::killWriter(f); }},
        {"hole", [](auto& f) { return testing::zeroInMdat(f, 0.02) && testing::killWriter(f); }},
    };
    // ffmpeg's own decode of the whole healthy source, the yardstick of every class.
    const auto decodeStart = Clock::now();
    testing::runCommand({"ffmpeg", "-v", "error", "-i", source.string(), "-f", "null", "-"});
    const double decodeSeconds = secondsSince(decodeStart);
    const double sourceBytes = static_cast<double>(fs::file_size(source));
    double ffmpegAll = 0, oursAll = 0;
    int exactClasses = 0;
    double recoveredAll = 0, presentAll = 0;
    std::printf("%-8s %8s %18s %10s %6s %9s %9s %6s\n", "class", "rescued", "seconds rec/pres", "bit-exact", "clean",
                "ours s", "ffmpeg s", "ratio");
    for (const auto& d : damages) {
        const auto folder = dir / d.name;
        fs::create_directories(folder);
        const auto damaged = folder / "clip.mp4";
        fs::copy_file(source, damaged, fs::copy_options::overwrite_existing);
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path() != damaged) fs::remove(e.path());
        if (!d.apply(damaged)) return 1;
        const auto size = static_cast<std::int64_t>(fs::file_size(damaged));
        const auto garbage = (d.name == "garbage" || d.name == "hole") ? testing::lastGarbageRange()
                                                                        : std::pair<std::int64_t, std::int64_t>{0, 0};
        // Frames present: all their bytes are there; after a hole, which takes reference frames with it,
        // also those of every frame back to their key frame (a frame whose reference was lost cannot be
        // shown). 64 KiB of garbage may take a lone unreferenced frame only, so there the rule is not used.
        std::int64_t present = 0;
        bool chainBroken = false;
        for (const auto& p : packets) {
            if (p.kind != "video") continue;
            const bool here = p.pos + p.size <= size && !(p.pos < garbage.second && p.pos + p.size > garbage.first);
            if (!here && d.name == "hole") chainBroken = true;
            else if (p.key) chainBroken = false;
            if (here && !chainBroken) ++present;
        }
        const auto start = Clock::now();
        bool rescued = false, clean = false;
        double recovered = 0, exact = 0, ours = 0;
        try {
            const auto outcome = ForeignRepair::repair(damaged, {reference}, false, "(päästetud)");
            ours = secondsSince(start);
            rescued = true;
            const auto got = hashes(outcome.output);
            recovered = static_cast<double>(got.size()) / fps;
            std::size_t same = 0;
            for (std::size_t i = 0, j = 0; i < got.size() && j < sourceHashes.size(); ++j)
                if (got[i] == sourceHashes[j]) {
                    ++same;
                    ++i;
                }
            exact = got.empty() ? 0 : static_cast<double>(same) / static_cast<double>(got.size());
            const auto check = testing::runCommand({"ffmpeg", "-v", "error", "-i", outcome.output.string(), "-f", "null", "-"});
            clean = check.exitCode == 0 && check.errors.empty();
        } catch (const ForeignRepair::Failure& failure) {
            ours = secondsSince(start);
            std::printf("%-8s failed: %s\n", d.name.c_str(), failure.description().c_str());
        }
        const double presentSeconds = static_cast<double>(present) / fps;
        recoveredAll += std::min(recovered, presentSeconds);
        presentAll += presentSeconds;
        const double theirs = decodeSeconds * static_cast<double>(size) / sourceBytes;
        ffmpegAll += theirs;
        oursAll += ours;
        if (rescued && exact >= 1.0) ++exactClasses;
        std::printf("%-8s %8s %8.2f/%-9.2f %9.1f%% %6s %9.2f %9.2f %6.2f\n", d.name.c_str(), rescued ? "1/1" : "0/1",
                    recovered, presentSeconds, 100 * exact, clean ? "yes" : "no", ours, theirs,
                    theirs / std::max(ours, 1e-9));
    }
    std::printf("ffmpeg decode of the whole source: %.2f s\n", decodeSeconds);
    std::printf("corpus_seconds_share=%.4f\n", presentAll > 0 ? recoveredAll / presentAll : 0.0);
    std::printf("bit_exact_classes=%d/%zu\n", exactClasses, damages.size());
    std::printf("repair_speed_vs_ffmpeg_decode=%.2f\n", ffmpegAll / std::max(oursAll, 1e-9));
    return 0;
}
