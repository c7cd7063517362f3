// Zoom preview benchmark: a 1080p30 recording (10 s groups of pictures, moving content, made by ffmpeg)
// shown through the zoom editor's player at 620×348 with a moving zoom plan. Times 100 exact seeks at
// random instants and 100 one-frame steps, each until the zoomed picture has arrived, against ffmpeg's
// accurate seek of the same instants with the same crop and scale (`-ss T -i … -vf crop,scale -frames:v 1
// -f null -`), then plays 10 s and reports the CPU time per second and the frames that came late.
// Last line: "preview_seek_vs_ffmpeg=<ffmpeg total / ours>".
// Usage: zoom_preview_bench [--seconds N] [--count N]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "core/zoom/ZoomCamera.h"
#include "core/zoom/ZoomRenderer.h"
#include "platform/media/MoviePlayer.h"

using namespace korvanto;
using namespace korvanto::bench;

namespace {

constexpr int kOutW = 620;
constexpr int kOutH = 348;

struct Arrivals {
    std::mutex lock;
    std::condition_variable changed;
    std::size_t count = 0;
    std::vector<double> times;

    void add(double t) {
        std::lock_guard guard(lock);
        ++count;
        times.push_back(t);
        changed.notify_all();
    }
    bool waitBeyond(std::size_t n) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(30), [&] { return count > n; });
    }
    std::size_t now() {
        std::lock_guard guard(lock);
        return count;
    }
};

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 300;
    int count = 100;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) seconds = std::max(20, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--count") && i + 1 < argc) count = std::max(1, std::atoi(argv[++i]));
    }
    const auto dir = std::filesystem::temp_directory_path() / ("zoom_preview_bench." + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto source = dir / "source.mp4";
    std::printf("making a %d s 1080p30 recording with 10 s groups of pictures…\n", seconds);
    const Ran made = runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                 "testsrc2=size=1920x1080:rate=30:duration=" + std::to_string(seconds), "-c:v",
                                 "libx264", "-preset", "ultrafast", "-g", "300", "-keyint_min", "300", "-sc_threshold",
                                 "0", "-bf", "0", source.string()});
    if (made.exitCode != 0) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", made.errors.c_str());
        return 1;
    }

    // A moving plan: a zoom every 10 s, alternating corners, panning between the close ones.
    std::vector<ZoomBlock> blocks;
    for (int s = 2; s + 6 < seconds; s += 10) {
        const bool left = (s / 10) % 2 == 0;
        blocks.push_back(ZoomBlock::make(std::nullopt, s, s + 6, Point{left ? 0.3 : 0.7, left ? 0.35 : 0.65}, 2.0,
                                         true, ZoomBlock::Source::manual, false));
    }
    const ZoomCamera camera(blocks, ZoomCamera::defaultRamp);

    auto player = media::MoviePlayer::open(source);
    if (!player) return 1;
    Arrivals arrivals;
    player->setTransform(ZoomPreview::hook(camera, Size{1920, 1080}, Size{kOutW, kOutH}, std::make_shared<ZoomRenderer>(2)));
    player->start([&](media::RgbaPicture p) { arrivals.add(p.seconds); }, kOutW, kOutH);
    arrivals.waitBeyond(0);

    std::mt19937 random(7);
    std::uniform_real_distribution<double> when(0.0, seconds - 1.0);
    std::vector<double> instants;
    for (int i = 0; i < count; ++i) instants.push_back(std::floor(when(random) * 30) / 30 + 0.001);

    std::vector<double> seekTimes;
    const auto seekStart = std::chrono::steady_clock::now();
    for (double t : instants) {
        const std::size_t before = arrivals.now();
        const auto start = std::chrono::steady_clock::now();
        player->seek(t);
        arrivals.waitBeyond(before);
        seekTimes.push_back(secondsSince(start));
    }
    const double oursSeeks = secondsSince(seekStart);

    std::vector<double> stepTimes;
    const std::int64_t seeksBeforeSteps = player->seeks();
    double at = instants.front();
    for (int i = 0; i < count; ++i) {
        at += 1.0 / 30;
        const std::size_t before = arrivals.now();
        const auto start = std::chrono::steady_clock::now();
        player->seek(at);
        arrivals.waitBeyond(before);
        stepTimes.push_back(secondsSince(start));
    }
    const std::int64_t stepSeeks = player->seeks() - seeksBeforeSteps;

    // ffmpeg: the same instants, accurate seek, the camera's rectangle at that time, scaled alike.
    std::vector<double> ffmpegTimes;
    for (double t : instants) {
        const Rect r = camera.rect(t, Size{1920, 1080});
        const std::string crop = "crop=" + std::to_string(static_cast<int>(r.width)) + ":" +
                                 std::to_string(static_cast<int>(r.height)) + ":" + std::to_string(static_cast<int>(r.x)) +
                                 ":" + std::to_string(static_cast<int>(r.y)) + ",scale=" + std::to_string(kOutW) + ":" +
                                 std::to_string(kOutH);
        const Ran ran = runProgram({"ffmpeg", "-v", "error", "-ss", std::to_string(t), "-i", source.string(), "-vf",
                                    crop, "-frames:v", "1", "-f", "null", "-"});
        ffmpegTimes.push_back(ran.seconds);
    }
    double ffmpegTotal = 0;
    for (double s : ffmpegTimes) ffmpegTotal += s;

    // Playback: 10 s from the start of a zoom, CPU per second and late frames.
    player->seek(2.0);
    arrivals.waitBeyond(arrivals.now());
    const std::size_t before = arrivals.now();
    const double cpuBefore = processCpuSeconds();
    const auto playStart = std::chrono::steady_clock::now();
    player->play();
    while (secondsSince(playStart) < 10) usleep(100000);
    player->pause();
    const double played = secondsSince(playStart);
    const double cpu = processCpuSeconds() - cpuBefore;
    const std::size_t shown = arrivals.now() - before;
    const long expected = std::lround(played * 30);
    const long dropped = std::max(0L, expected - static_cast<long>(shown) - 1);

    std::printf("seeks: median %.1f ms (ffmpeg median %.1f ms), steps: median %.1f ms with %lld seeks\n",
                median(seekTimes) * 1000, median(ffmpegTimes) * 1000, median(stepTimes) * 1000,
                static_cast<long long>(stepSeeks));
    std::printf("playback: %.2f CPU s per second, %zu frames shown in %.1f s, %ld late\n", cpu / played, shown, played,
                dropped);
    player.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    std::printf("preview_seek_vs_ffmpeg=%.3f\n", oursSeeks > 0 ? ffmpegTotal / oursSeeks : 0.0);
    return 0;
}
