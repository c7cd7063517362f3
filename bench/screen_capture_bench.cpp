// Capture-only cost of the screen source against FFmpeg's x11grab on the same display.
//
// A painter process keeps a full-screen window changing 60 times a second; then, in turn, our display
// stream (1920x1080, 30 fps, pointer drawn) and `ffmpeg -f x11grab` (raw video to /dev/null) capture it
// for the same time. Only the capturing side's CPU is counted (the X server's share is left out for
// both). Needs DISPLAY: run under scripts/with-test-services.sh. Argument: seconds per run (default 5).
// Last line: cpu_ratio_vs_x11grab=<ours / x11grab>.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <xcb/xcb.h>

#include "platform/screen/ScreenSource.h"

using namespace korvanto;

namespace {

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// A child process that repaints a full-screen window in alternating colours until it is killed.
pid_t startPainter() {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) _exit(1);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t w = xcb_generate_id(c);
    const std::uint32_t black[] = {0};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, screen->width_in_pixels,
                      screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL, black);
    xcb_map_window(c, w);
    for (std::uint32_t n = 0;; ++n) {
        const std::uint32_t colour[] = {(n * 0x10305u) & 0xFFFFFFu};
        xcb_change_window_attributes(c, w, XCB_CW_BACK_PIXEL, colour);
        xcb_clear_area(c, 0, w, 0, 0, 0, 0);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        std::this_thread::sleep_for(std::chrono::microseconds(16667));
    }
}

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
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp("ffmpeg", argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "ffmpeg x11grab failed (status %d)\n", status);
        std::exit(1);
    }
    const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return cpu / seconds;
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

    const pid_t painter = startPainter();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const OurRun ours = runOurs(**source, display, seconds, fps);
    const double theirs = runX11grab(display, seconds, fps);
    kill(painter, SIGTERM);
    waitpid(painter, nullptr, 0);

    std::printf("display %dx%d at %d fps, %.1f s per run\n", display.bounds.width, display.bounds.height, fps, seconds);
    std::printf("ours: %.4f cpu s/s, %ld frames delivered of %ld ticks (%ld complete), %ld dropped\n",
                ours.cpuPerSecond, ours.delivered, ours.expected, ours.complete,
                ours.expected > ours.delivered ? ours.expected - ours.delivered : 0L);
    std::printf("x11grab: %.4f cpu s/s\n", theirs);
    std::printf("cpu_ratio_vs_x11grab=%.3f\n", theirs > 0 ? ours.cpuPerSecond / theirs : 0.0);
    return 0;
}
