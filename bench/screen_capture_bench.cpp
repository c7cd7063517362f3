// Capture-only cost of the screen source against FFmpeg's x11grab on the same display.
//
// A painter process keeps a full-screen window changing 60 times a second; then, in turn, our display
// stream (1920x1080, 30 fps, pointer drawn) and `ffmpeg -f x11grab` (raw video to /dev/null) capture it
// for the same time. Only the capturing side's CPU is counted (the X server's share is left out for
// both). Needs DISPLAY: run under scripts/with-test-services.sh. Argument: seconds per run (default 5).
// Last line: cpu_ratio_vs_x11grab=<ours / x11grab>.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "platform/screen/ScreenSource.h"

using namespace korvanto;
using namespace korvanto::bench;

namespace {

struct OurRun {
    double cpuPerSecond = 0;
    long delivered = 0;
    long complete = 0;
    long expected = 0;
};

OurRun runOurs(ScreenSource& source, const ScreenDisplay& display, double seconds, int fps) {
    auto stream = source.openStream({ScreenTarget::display(display.id), 0, 0, fps, true});
    if (!stream) {
        std::fprintf(stderr, "openStream: %s\n", std::string(screenErrorText(stream.error())).c_str());
        std::exit(1);
    }
    std::atomic<long> delivered{0}, complete{0};
    const double cpu0 = processCpuSeconds();
    (*stream)->start(
        [&](const SampleBuffer& b) {
            ++delivered;
            if (b.frameStatus() == FrameStatus::complete) ++complete;
        },
        [](ScreenError e) { std::fprintf(stderr, "stream ended: %s\n", std::string(screenErrorText(e)).c_str()); });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    (*stream)->stop();
    OurRun run;
    run.cpuPerSecond = (processCpuSeconds() - cpu0) / seconds;
    run.delivered = delivered;
    run.complete = complete;
    run.expected = static_cast<long>(seconds * fps);
    return run;
}

double runX11grab(const ScreenDisplay& display, double seconds, int fps) {
    const std::string size = std::to_string(display.bounds.width) + "x" + std::to_string(display.bounds.height);
    const std::string input = std::string(std::getenv("DISPLAY")) + "+" + std::to_string(display.bounds.x) + "," +
                              std::to_string(display.bounds.y);
    std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin",
                                     "-f", "x11grab", "-framerate", std::to_string(fps), "-video_size", size,
                                     "-draw_mouse", "1", "-i", input, "-t", std::to_string(seconds),
                                     "-c:v", "rawvideo", "-f", "rawvideo", "-y", "/dev/null"};
    const Ran theirs = runProgram(args);
    if (theirs.exitCode != 0) {
        std::fprintf(stderr, "ffmpeg x11grab failed (exit %d): %s\n", theirs.exitCode, theirs.errors.c_str());
        std::exit(1);
    }
    return theirs.cpuSeconds / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    const int fps = 30;
    if (!std::getenv("DISPLAY") || seconds <= 0) {
        std::fprintf(stderr, "usage: DISPLAY=:N screen_capture_bench [seconds]  (see scripts/with-test-services.sh)\n");
        return 2;
    }
    auto source = openScreenSource();
    if (!source) {
        std::fprintf(stderr, "%s\n", std::string(screenErrorText(source.error())).c_str());
        return 1;
    }
    auto displays = (*source)->displays();
    if (!displays || displays->empty()) return 1;
    const ScreenDisplay display = displays->front();

    const pid_t painter = startColourPainter();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const OurRun ours = runOurs(**source, display, seconds, fps);
    const double theirs = runX11grab(display, seconds, fps);
    stopChild(painter);

    std::printf("display %dx%d at %d fps, %.1f s per run\n", display.bounds.width, display.bounds.height, fps, seconds);
    std::printf("ours: %.4f cpu s/s, %ld frames delivered of %ld ticks (%ld complete), %ld dropped\n",
                ours.cpuPerSecond, ours.delivered, ours.expected, ours.complete,
                ours.expected > ours.delivered ? ours.expected - ours.delivered : 0L);
    std::printf("x11grab: %.4f cpu s/s\n", theirs);
    std::printf("cpu_ratio_vs_x11grab=%.3f\n", theirs > 0 ? ours.cpuPerSecond / theirs : 0.0);
    return 0;
}
