// Capture + encode cost of the capture engine against `ffmpeg -f x11grab` with the same encoder
// settings, on the same display, in the same run.
//
// Options: --fps N (30), --size WxH (the display's size; smaller records an area at the top left),
// --scene moving|still (moving), --seconds N (20). A moving scene is a painter process putting
// pre-rendered test-pattern pictures (a moving gradient, noise blocks and edges: real work for the
// encoder) on a full-screen window through SHM at twice the capture rate, so every tick has damage; a
// still scene paints once. Our engine records into a session folder with its own writer settings; then
// ffmpeg grabs the same region for the same time with libx264 at the same bit rate, rate limit, key-frame
// interval, preset and tuning. Only the recording side is counted (the X server and painter are left
// out for both): CPU per recorded second, frames written, largest gap between frames, peak memory.
// Needs DISPLAY: run under scripts/with-test-services.sh (LUMBREVIX_TEST_SCREEN=2560x1440 for larger
// sizes); run `stress-ng --cpu <cores>` beside it for the loaded case.
// Last line: cpu_ratio_vs_x11grab=<ours / x11grab>.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <xcb/xcb.h>

#include "bench/support/BenchSupport.h"
#include "core/capture/CaptureEngine.h"

using namespace korvanto;
using namespace korvanto::bench;
namespace fs = std::filesystem;

namespace {

// Presentation times of the first video stream's packets, sorted.
std::vector<double> frameTimes(const fs::path& file) {
    const std::string out = runProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                 "packet=pts_time", "-of", "csv=p=0", file.string()}).output;
    std::vector<double> times;
    std::size_t at = 0;
    while (at < out.size()) {
        std::size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(at, end - at);
        if (!line.empty() && line != "N/A") times.push_back(std::atof(line.c_str()));
        at = end + 1;
    }
    std::sort(times.begin(), times.end());
    return times;
}

double largestGap(const std::vector<double>& times) {
    double gap = 0;
    for (std::size_t i = 1; i < times.size(); ++i) gap = std::max(gap, times[i] - times[i - 1]);
    return gap;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 20;
    int fps = 30;
    int width = 0, height = 0;
    bool moving = true;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--seconds") seconds = std::atof(argv[i + 1]);
        else if (key == "--fps") fps = std::atoi(argv[i + 1]);
        else if (key == "--size") std::sscanf(argv[i + 1], "%dx%d", &width, &height);
        else if (key == "--scene") moving = std::strcmp(argv[i + 1], "still") != 0;
    }
    xcb_connection_t* probe = std::getenv("DISPLAY") ? xcb_connect(nullptr, nullptr) : nullptr;
    if (!probe || xcb_connection_has_error(probe) || seconds <= 0 || fps < 1) {
        std::fprintf(stderr, "usage: capture_engine_bench [--fps N] [--size WxH] [--scene moving|still] [--seconds N]\n"
                             "  with DISPLAY set (see scripts/with-test-services.sh)\n");
        return 2;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(probe)).data;
    const int screenWidth = screen->width_in_pixels, screenHeight = screen->height_in_pixels;
    xcb_disconnect(probe);
    if (width <= 0 || height <= 0) width = screenWidth, height = screenHeight;
    if (width > screenWidth || height > screenHeight) {
        std::fprintf(stderr, "--size %dx%d is larger than the display (%dx%d): set LUMBREVIX_TEST_SCREEN\n", width,
                     height, screenWidth, screenHeight);
        return 2;
    }
    char pattern[] = "/tmp/lumbrevix-engine-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path temp = pattern;

    CaptureOptions options;
    options.systemAudio = false;
    options.showsCursor = true;
    options.fps = fps;
    options.maxWidth = width;
    if (width != screenWidth || height != screenHeight) options.target = CaptureTarget::ofArea({0, 0, double(width), double(height)});

    const pid_t painter = startPatternPainter(screenWidth, screenHeight, moving, 2 * fps);
    std::this_thread::sleep_for(std::chrono::milliseconds(moving ? 1500 : 800));

    // Ours.
    double oursCpu = 0, oursPeak = 0, oursGap = 0;
    long oursFrames = 0, oursDropped = 0;
    std::string oursTicks;
    std::int64_t bitrate = 0;
    {
        CaptureEngine engine;
        const double cpu0 = processCpuSeconds();
        if (auto failure = engine.start(temp / "ours", options)) {
            std::fprintf(stderr, "start failed\n");
            stopChild(painter);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        auto session = engine.session();
        engine.stop(std::nullopt, false);
        oursCpu = (processCpuSeconds() - cpu0) / seconds;
        oursPeak = peakMegabytes();
        const auto stats = session->trackStats();
        oursDropped = long(stats[0].queueDropped + stats[0].droppedLate + stats[0].droppedOverCeiling);
        oursFrames = long(stats[0].written);
        width = int(engine.outputSize().width);
        height = int(engine.outputSize().height);
        bitrate = CaptureEngine::videoBitrateFor(width, height, fps, options.videoBitrate);
        oursGap = largestGap(frameTimes(temp / "ours" / "part-0001.mov"));
        if (auto manifest = Manifest::load(temp / "ours"))
            for (const auto& note : manifest->notes)
                if (note.rfind("screen ticks: ", 0) == 0) oursTicks = note;
    }

    // Theirs: the same region, the same encoder settings.
    const fs::path theirsFile = temp / "x11grab.mp4";
    const std::string rate = std::to_string(bitrate);
    std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-f", "x11grab",
                                     "-framerate", std::to_string(fps), "-video_size",
                                     std::to_string(width) + "x" + std::to_string(height), "-draw_mouse", "1", "-i",
                                     std::string(std::getenv("DISPLAY")) + "+0,0", "-t", std::to_string(seconds),
                                     "-c:v", "libx264", "-preset", "veryfast", "-tune", "zerolatency", "-bf", "0",
                                     "-g", std::to_string(10 * fps), "-b:v", rate, "-maxrate", rate, "-bufsize", rate,
                                     "-pix_fmt", "yuv420p", "-y", theirsFile.string()};
    const Ran theirs = runProgram(args);
    stopChild(painter);
    if (theirs.exitCode != 0) {
        std::fprintf(stderr, "ffmpeg x11grab failed (exit %d): %s\n", theirs.exitCode, theirs.errors.c_str());
        return 1;
    }
    const double theirsCpu = theirs.cpuSeconds / seconds;
    const double theirsPeak = theirs.peakMegabytes;
    const long expected = long(seconds * fps);
    const auto theirsTimes = frameTimes(theirsFile);
    const long theirsFrames = long(theirsTimes.size());

    std::printf("%dx%d at %d fps, %s scene, H.264 %lld bit/s, %.1f s per run\n", width, height, fps,
                moving ? "moving" : "still", static_cast<long long>(bitrate), seconds);
    std::printf("ours: %.4f cpu s per recorded s, %ld frames written of %ld, %ld dropped by the writer, largest gap "
                "%.0f ms, peak %.0f MB\n",
                oursCpu, oursFrames, expected, oursDropped, oursGap * 1000, oursPeak);
    if (!oursTicks.empty()) std::printf("ours: %s\n", oursTicks.c_str());
    std::printf("x11grab: %.4f cpu s per recorded s, %ld frames written of %ld, largest gap %.0f ms, peak %.0f MB\n",
                theirsCpu, theirsFrames, expected, largestGap(theirsTimes) * 1000, theirsPeak);
    std::error_code ec;
    fs::remove_all(temp, ec);
    std::printf("frames_ratio_vs_x11grab=%.3f\n", theirsFrames > 0 ? double(oursFrames) / theirsFrames : 0.0);
    std::printf("cpu_ratio_vs_x11grab=%.3f\n", theirsCpu > 0 ? oursCpu / theirsCpu : 0.0);
    return 0;
}
