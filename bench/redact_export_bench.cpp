// Redacted-export benchmark: a 1080p30 H.264 recording with AAC sound (ffmpeg's moving test picture) gets
// three regions over different spans (blur, pixelate, box) and is exported through the redaction
// editor's model, as the editor does; in the same run ffmpeg hides the same rectangles over the same
// spans (crop and boxblur, a scale down and up with nearest neighbour, drawbox, each enabled with
// between(t,…), overlaid) and re-encodes with libx264 at our bit rate, sound copied. Prints both wall
// times and, last, "redact_export_vs_ffmpeg=<ffmpeg seconds / our seconds>" (target ≥ 1.0: only the
// regions' pixels are touched).
// Before that, the quality of a copy of a mostly still recording: a 10 s terminal recording (only its
// changed pictures coded) gets three black boxes; the copy's video rate is set against its plan's and,
// outside the boxes, its luma PSNR against the source at 0.5, 1, 5 and 9 s against that of ffmpeg
// re-encoding the same file with libx264 (its defaults) at the plan's rate and frame rate and the copy's
// keyframe interval (also shown: at ffmpeg's own interval). Printed:
// "redact_rate_vs_plan=<copy's rate / plan's>" and "redact_psnr_vs_ffmpeg_db=<the smallest of our PSNR
// minus ffmpeg's over the sampled frames>" (targets ≥ 0.9 and ≥ -1).
// Usage: redact_export_bench [--seconds N] [--keep DIR]

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/KorvantoApp/redaction/RedactEditorModel.h"
#include "bench/support/BenchSupport.h"
#include "platform/exec/Executor.h"
#include "testsupport/TerminalRecording.h"

using namespace korvanto;
using namespace korvanto::bench;

namespace {

struct Area {
    int x, y, w, h;
    double from, to;  // fractions of the length
    RedactStyle style;
};

std::string between(double a, double b) {
    char text[64];
    std::snprintf(text, sizeof text, "between(t,%.3f,%.3f)", a, b);
    return text;
}

// The copy of a terminal recording with three boxes, and ffmpeg's re-encode beside it. False on a failure.
bool terminalQuality(const std::filesystem::path& dir) {
    const auto source = dir / "terminal.mp4";
    if (!testing::makeTerminalRecording(source, 10)) {
        std::fprintf(stderr, "the terminal recording could not be made\n");
        return false;
    }
    auto main = ManualExecutor::make();
    MainExecutor::Scope scope(main);
    RedactEditorModel model(source, std::nullopt, dir / "terminal-store");
    model.load();
    main->runUntil([&] { return model.phase().kind != RedactEditorModel::Phase::Kind::loading; });
    if (model.phase().kind != RedactEditorModel::Phase::Kind::ready || !model.plan()) return false;
    const std::vector<testing::PixelRect> boxes = {{60, 100, 300, 40}, {900, 500, 400, 60}, {1500, 900, 300, 80}};
    for (const auto& b : boxes)
        model.add(Rect{b.x / 1920.0, b.y / 1080.0, b.width / 1920.0, b.height / 1080.0}, RedactStyle::box, 0, 10);
    model.startExport();
    main->runUntil([&] { return !model.isExporting(); }, std::chrono::minutes(20));
    if (model.exportState().kind != RedactEditorModel::Export::Kind::done || model.exportState().file.empty()) {
        std::fprintf(stderr, "the terminal export failed\n");
        return false;
    }
    const auto ours = model.exportState().file;
    const auto& plan = *model.plan();
    // ffmpeg with the copy's keyframe interval (10 s), and with its own (250 frames): there its second
    // keyframe recodes the still picture at 8.3 s, which a 10 s interval does not do.
    const auto theirs = dir / "terminal-ffmpeg.mp4", theirsDefault = dir / "terminal-ffmpeg-250.mp4";
    for (const auto& [file, gop] : {std::pair{theirs, std::to_string(plan.fps * 10)}, std::pair{theirsDefault, std::string("250")}})
        if (runProgram({"ffmpeg", "-v", "error", "-y", "-i", source.string(), "-r", std::to_string(plan.fps), "-c:v",
                        "libx264", "-b:v", std::to_string(plan.videoBitrate), "-g", gop, file.string()})
                .exitCode != 0)
            return false;
    auto videoRate = [](const std::filesystem::path& file) {
        Ran probe = runProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                "stream=bit_rate,nb_frames", "-of", "csv=p=0", file.string()});
        long long rate = 0, frames = 0;
        std::sscanf(probe.output.c_str(), "%lld,%lld", &rate, &frames);
        return std::pair<double, long long>(static_cast<double>(rate), frames);
    };
    const auto [sourceRate, sourceFrames] = videoRate(source);
    const auto [ourRate, ourFrames] = videoRate(ours);
    const auto [theirRate, theirFrames] = videoRate(theirs);
    const auto [defaultRate, defaultFrames] = videoRate(theirsDefault);
    std::printf("terminal: %lld frames at %.0f bit/s; plan %lld fps, %lld bit/s\n", sourceFrames, sourceRate,
                static_cast<long long>(plan.fps), static_cast<long long>(plan.videoBitrate));
    std::printf("terminal copy:   %lld frames at %.0f bit/s\n", ourFrames, ourRate);
    std::printf("terminal ffmpeg: %lld frames at %.0f bit/s (keyframes 250 frames apart: %lld at %.0f bit/s)\n",
                theirFrames, theirRate, defaultFrames, defaultRate);
    double worst = 1e9;
    for (double t : {0.5, 1.0, 5.0, 9.0}) {
        const auto a = testing::lumaPsnrOutside(source, ours, t, 1920, 1080, boxes);
        const auto b = testing::lumaPsnrOutside(source, theirs, t, 1920, 1080, boxes);
        const auto c = testing::lumaPsnrOutside(source, theirsDefault, t, 1920, 1080, boxes);
        if (!a || !b || !c) return false;
        std::printf("PSNR outside the boxes at %.1f s: ours %.2f dB, ffmpeg %.2f dB (250: %.2f dB)\n", t, *a, *b, *c);
        worst = std::min(worst, *a - *b);
    }
    std::printf("redact_rate_vs_plan=%.3f\n", ourRate / static_cast<double>(plan.videoBitrate));
    std::printf("redact_psnr_vs_ffmpeg_db=%.2f\n", worst);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 60;
    std::filesystem::path keep;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) seconds = std::max(2, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--keep") && i + 1 < argc) keep = argv[++i];
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lumbrevix-bench", 1);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/lumbrevix-bench", 1);
    const auto dir = keep.empty() ? std::filesystem::temp_directory_path() / ("redact_export_bench." + std::to_string(getpid()))
                                  : keep;
    std::filesystem::create_directories(dir);
    if (!terminalQuality(dir)) return 1;
    const auto source = dir / "source.mp4";
    if (!makeTestRecording(source, seconds)) return 1;
    const double s = seconds;
    const std::vector<Area> areas = {{200, 150, 600, 200, 0.08, 0.42, RedactStyle::blur},
                                     {1000, 400, 400, 300, 0.33, 0.75, RedactStyle::pixelate},
                                     {300, 700, 800, 150, 0.58, 0.92, RedactStyle::box}};

    auto main = ManualExecutor::make();
    MainExecutor::Scope scope(main);
    RedactEditorModel model(source, std::nullopt, dir / "store");
    model.load();
    if (!main->runUntil([&] { return model.phase().kind != RedactEditorModel::Phase::Kind::loading; }) ||
        model.phase().kind != RedactEditorModel::Phase::Kind::ready || !model.plan()) {
        std::fprintf(stderr, "the model could not load the source\n");
        return 1;
    }
    for (const auto& a : areas)
        model.add(Rect{a.x / 1920.0, a.y / 1080.0, a.w / 1920.0, a.h / 1080.0}, a.style, a.from * s, a.to * s);
    const auto started = std::chrono::steady_clock::now();
    const double cpuBefore = processCpuSeconds();
    model.startExport();
    main->runUntil([&] { return !model.isExporting(); }, std::chrono::hours(2));
    const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double ourCpu = processCpuSeconds() - cpuBefore;
    if (model.exportState().kind != RedactEditorModel::Export::Kind::done) {
        std::fprintf(stderr, "export failed: %s\n",
                     model.exportState().reason ? model.exportState().reason->text().c_str() : "?");
        return 1;
    }

    const Area& b = areas[0];
    const Area& p = areas[1];
    const Area& k = areas[2];
    char graph[1024];
    std::snprintf(graph, sizeof graph,
                  "[0:v]split=3[base][a][b];"
                  "[a]crop=%d:%d:%d:%d,boxblur=20:2[blur];"
                  "[b]crop=%d:%d:%d:%d,scale=%d:%d:flags=neighbor,scale=%d:%d:flags=neighbor[pix];"
                  "[base][blur]overlay=%d:%d:enable='%s'[v1];"
                  "[v1][pix]overlay=%d:%d:enable='%s'[v2];"
                  "[v2]drawbox=x=%d:y=%d:w=%d:h=%d:color=black:t=fill:enable='%s'[out]",
                  b.w, b.h, b.x, b.y, p.w, p.h, p.x, p.y, p.w / 24, p.h / 24, p.w, p.h, b.x, b.y,
                  between(b.from * s, b.to * s).c_str(), p.x, p.y, between(p.from * s, p.to * s).c_str(), k.x, k.y, k.w,
                  k.h, between(k.from * s, k.to * s).c_str());
    const auto theirs = dir / "ffmpeg.mp4";
    const auto& plan = *model.plan();
    Ran ffmpeg = runProgram({"ffmpeg", "-v", "error", "-y", "-i", source.string(), "-filter_complex", graph, "-map",
                             "[out]", "-map", "0:a", "-c:v", "libx264", "-preset", "veryfast", "-b:v",
                             std::to_string(plan.videoBitrate), "-profile:v", "high", "-bf", "0", "-g",
                             std::to_string(plan.fps * 10), "-c:a", "copy", "-movflags", "+faststart", theirs.string()});
    if (ffmpeg.exitCode != 0) {
        std::fprintf(stderr, "the ffmpeg baseline failed\n");
        return 1;
    }
    std::printf("source: %lldx%lld, %.1f s; output %lldx%lld at %lld bit/s\n", static_cast<long long>(plan.sourceWidth),
                static_cast<long long>(plan.sourceHeight), plan.sourceSeconds, static_cast<long long>(plan.outWidth),
                static_cast<long long>(plan.outHeight), static_cast<long long>(plan.videoBitrate));
    std::printf("ours:   %.2f s wall, %.1f s CPU (this process)\n", ours, ourCpu);
    std::printf("ffmpeg: %.2f s wall, %.1f s CPU\n", ffmpeg.seconds, ffmpeg.cpuSeconds);
    if (keep.empty()) std::filesystem::remove_all(dir);
    std::printf("redact_export_vs_ffmpeg=%.3f\n", ffmpeg.seconds / std::max(ours, 0.001));
    return 0;
}
