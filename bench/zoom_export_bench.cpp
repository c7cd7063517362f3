// Zoomed-export benchmark: a 1080p30 H.264 recording with AAC sound (made by ffmpeg, moving content) is
// exported with a plan that holds and pans, and in the same run ffmpeg does a comparable crop-and-scale
// re-encode (the held rectangle, Lanczos to 1920×1080, libx264 with the same preset, bit rate, profile,
// no B-frames and GOP, sound copied, +faststart). Prints both wall times, our real-time factor, peak
// memory and, last, "ratio_vs_ffmpeg=<ffmpeg seconds / our seconds>".
// Usage: zoom_export_bench [--seconds N] [--keep DIR]

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "core/zoom/ZoomExporter.h"
#include "platform/media/ProcessMemory.h"

using namespace korvanto;
using namespace korvanto::bench;

namespace {

}  // namespace

int main(int argc, char** argv) {
    int seconds = 60;
    std::filesystem::path keep;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) seconds = std::max(2, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--keep") && i + 1 < argc) keep = argv[++i];
    }
    const auto dir = keep.empty() ? std::filesystem::temp_directory_path() / ("zoom_export_bench." + std::to_string(getpid()))
                                  : keep;
    std::filesystem::create_directories(dir);
    const auto source = dir / "source.mp4";
    if (!makeTestRecording(source, seconds)) return 1;
    auto plan = ZoomExporter::plan(source);
    if (!plan) {
        std::fprintf(stderr, "no plan for the source\n");
        return 1;
    }
    // Holds at 1.5 from 10 % to 45 % of the length, then pans to a second view and holds to 90 %.
    const double s = seconds;
    const Point first{0.3, 0.4}, second{0.7, 0.6};
    const std::vector<ZoomBlock> blocks{
        ZoomBlock::make(std::nullopt, 0.1 * s, 0.45 * s, first, 1.5, true, ZoomBlock::Source::manual, false),
        ZoomBlock::make(std::nullopt, 0.47 * s, 0.9 * s, second, 1.5, true, ZoomBlock::Source::manual, true)};
    auto options = ZoomExporter::Options::make(plan->outHeight, false, plan->videoBitrate, plan->fps);
    options.ownEncoder = true;
    options.keyframeSeconds = 10;

    const auto ours = dir / "ours.mp4";
    const auto memoryBefore = media::ProcessMemory::footprint();
    const double cpuBefore = processCpuSeconds();
    const auto result = ZoomExporter::run(source, ours, ZoomCamera(blocks), options);
    const double ourCpu = processCpuSeconds() - cpuBefore;
    if (!result.ok) {
        std::fprintf(stderr, "export failed: %s\n", result.error.value_or("?").c_str());
        return 1;
    }

    const Rect held = ZoomCamera::rect(1.5, first, {static_cast<double>(plan->sourceWidth), static_cast<double>(plan->sourceHeight)});
    char crop[160];
    std::snprintf(crop, sizeof crop, "crop=%d:%d:%d:%d,scale=%lld:%lld:flags=lanczos", static_cast<int>(held.width),
                  static_cast<int>(held.height), static_cast<int>(held.x), static_cast<int>(held.y),
                  static_cast<long long>(plan->outWidth), static_cast<long long>(plan->outHeight));
    const auto theirs = dir / "ffmpeg.mp4";
    Ran ffmpeg = runProgram({"ffmpeg", "-v", "error", "-y", "-i", source.string(), "-vf", crop, "-c:v", "libx264",
                             "-preset", "veryfast", "-b:v", std::to_string(plan->videoBitrate), "-profile:v", "high",
                             "-bf", "0", "-g", std::to_string(plan->fps * 10), "-c:a", "copy", "-movflags",
                             "+faststart", theirs.string()});
    if (ffmpeg.exitCode != 0) {
        std::fprintf(stderr, "the ffmpeg baseline failed\n");
        return 1;
    }

    std::printf("source: %lldx%lld %.0f fps, %.1f s; output %lldx%lld at %lld bit/s\n",
                static_cast<long long>(plan->sourceWidth), static_cast<long long>(plan->sourceHeight), plan->sourceFps,
                plan->sourceSeconds, static_cast<long long>(plan->outWidth), static_cast<long long>(plan->outHeight),
                static_cast<long long>(plan->videoBitrate));
    std::printf("ours:   %.2f s wall, %.1f s CPU, realTimeFactor %.2f, %lld frames, peak %.0f MiB (before the export %.0f MiB)\n",
                result.wallSeconds, ourCpu, result.realTimeFactor, static_cast<long long>(result.framesOut),
                result.peakFootprintMB, static_cast<double>(memoryBefore.lifetimePeak) / 1048576.0);
    std::printf("ffmpeg: %.2f s wall, %.1f s CPU, realTimeFactor %.2f, peak %.0f MiB\n", ffmpeg.seconds, ffmpeg.cpuSeconds,
                plan->sourceSeconds / std::max(ffmpeg.seconds, 0.001), ffmpeg.peakMegabytes);
    if (keep.empty()) std::filesystem::remove_all(dir);
    std::printf("ratio_vs_ffmpeg=%.3f\n", ffmpeg.seconds / std::max(result.wallSeconds, 0.001));
    return 0;
}
