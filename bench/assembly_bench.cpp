// Assembly speed: a session of three 1920x1080 30 fps parts (10 minutes by default, --seconds N) joined
// into the all-tracks file by the assembler and, in the same run, by `ffmpeg -f concat -c copy` on the
// same parts; then the mixed file, with its audio mixing speed as a multiple of real time.
// Last line: ratio_vs_ffmpeg_concat=<our throughput / ffmpeg's>.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "core/assembly/Assembler.h"
#include "core/session/Manifest.h"

namespace {

using namespace korvanto;
using namespace korvanto::bench;
using Clock = std::chrono::steady_clock;

}  // namespace

int main(int argc, char** argv) {
    double seconds = 600;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
    if (!(seconds >= 3)) {
        std::fprintf(stderr, "--seconds must be at least 3\n");
        return 2;
    }
    char pattern[] = "/tmp/assembly-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const std::filesystem::path root = pattern;
    const std::filesystem::path dir = root / "2026-03-14 09.30.05";
    std::filesystem::create_directory(dir);

    // One part of a third of the length, copied three times: the parts' contents do not matter here.
    const double partSeconds = seconds / 3;
    std::printf("making a %.0f s 1920x1080 30 fps part with system audio and microphone...\n", partSeconds);
    std::fflush(stdout);
    const std::filesystem::path first = dir / "part-0001.mov";
    int made = runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-f", "lavfi",
                    "-i", "sine=f=440:r=48000", "-f", "lavfi", "-i", "sine=f=1000:r=48000", "-t",
                    std::to_string(partSeconds), "-map", "0", "-map", "1", "-map", "2", "-ac:a:0", "2", "-c:v",
                    "libx264", "-preset", "ultrafast", "-bf", "0", "-g", "300", "-b:v", "8M", "-pix_fmt", "yuv420p",
                    "-c:a", "aac", "-avoid_negative_ts", "disabled", "-f", "mov", "-movflags",
                    "+frag_keyframe+empty_moov+default_base_moof", "-frag_duration", "1000000", first.string()}).exitCode;
    if (made != 0) {
        std::fprintf(stderr, "ffmpeg could not make the part\n");
        return 1;
    }
    std::filesystem::copy_file(first, dir / "part-0002.mov");
    std::filesystem::copy_file(first, dir / "part-0003.mov");
    const double length = movieDurationSeconds(first).value_or(partSeconds);
    Manifest manifest;
    manifest.state = "finished";
    for (int i = 0; i < 3; ++i) manifest.parts.push_back({Manifest::partFileName(i + 1), i * length, "ok", std::nullopt});
    manifest.save(dir);
    const double bytes = 3.0 * static_cast<double>(std::filesystem::file_size(first));
    {
        std::ofstream list(root / "list.txt");
        for (int i = 1; i <= 3; ++i) list << "file '" << (dir / Manifest::partFileName(i)).string() << "'\n";
    }

    // Best of two runs each, alternating, after one warm-up read of the parts.
    runProgram({"ffmpeg", "-v", "error", "-y", "-f", "concat", "-safe", "0", "-i", (root / "list.txt").string(), "-map", "0",
         "-c", "copy", "-f", "null", "-"}).exitCode;
    double ours = 1e30, theirs = 1e30;
    for (int round = 0; round < 2; ++round) {
        auto start = Clock::now();
        if (!Assembler::assemble(dir, "final.mp4")) {
            std::fprintf(stderr, "assembly failed\n");
            return 1;
        }
        ours = std::min(ours, secondsSince(start));
        start = Clock::now();
        if (runProgram({"ffmpeg", "-v", "error", "-y", "-f", "concat", "-safe", "0", "-i", (root / "list.txt").string(),
                 "-map", "0", "-c", "copy", (root / "concat.mp4").string()}).exitCode != 0) {
            std::fprintf(stderr, "ffmpeg concat failed\n");
            return 1;
        }
        theirs = std::min(theirs, secondsSince(start));
    }
    std::printf("parts: %.1f MB, %.1f s of recording\n", bytes / 1e6, 3 * length);
    std::printf("final.mp4 (ours): %.3f s, %.1f MB/s, %.0fx real time\n", ours, bytes / 1e6 / ours, 3 * length / ours);
    std::printf("ffmpeg concat copy: %.3f s, %.1f MB/s, %.0fx real time\n", theirs, bytes / 1e6 / theirs,
                3 * length / theirs);

    MixStats stats;
    auto start = Clock::now();
    if (!Assembler::assembleMixed(dir, "mix.mp4", Assembler::FastStart::no, 0.25, {}, &stats)) {
        std::fprintf(stderr, "mixed file failed\n");
        return 1;
    }
    const double mixed = secondsSince(start);
    std::printf("mix.mp4: %.3f s in all, %.0fx real time\n", mixed, 3 * length / mixed);
    std::printf("audio mixing (decode, place, sum, limit): %.3f s, %.0fx real time\n", stats.mixSeconds,
                stats.audioSeconds / std::max(stats.mixSeconds, 1e-9));
    std::printf("audio encoding (AAC 192 kbit/s): %.3f s, %.0fx real time\n", stats.encodeSeconds,
                stats.audioSeconds / std::max(stats.encodeSeconds, 1e-9));

    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    std::printf("ratio_vs_ffmpeg_concat=%.3f\n", theirs / ours);
    return 0;
}
