// Capture + encode cost of the capture engine against `ffmpeg -f x11grab` with the same encoder
// settings, on the same display, in the same run.
//
// A painter process keeps a full-screen window changing 60 times a second. Our engine records the
// 1920x1080 display at 30 fps into a session folder (H.264, the engine's own writer settings); then
// ffmpeg grabs the same display for the same time and encodes it with libx264 at the same bit rate,
// rate limit, key-frame interval, preset and tuning into an MP4 file. Only the recording side's CPU is
// counted (the X server's share is left out for both). Needs DISPLAY: run under
// scripts/with-test-services.sh. Argument: seconds per run (default 20).
// Last line: cpu_ratio_vs_x11grab=<ours / x11grab>.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <xcb/xcb.h>

#include "core/capture/CaptureEngine.h"

using namespace korvanto;
namespace fs = std::filesystem;

namespace {

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// A child process that repaints a full-screen window in changing colours until it is killed.
pid_t startPainter() {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) _exit(1);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t w = xcb_generate_id(c);
    const std::uint32_t values[] = {0, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, screen->width_in_pixels,
                      screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, w);
    for (std::uint32_t n = 0;; ++n) {
        const std::uint32_t colour[] = {(n * 0x10305u) & 0xFFFFFFu};
        xcb_change_window_attributes(c, w, XCB_CW_BACK_PIXEL, colour);
        xcb_clear_area(c, 0, w, 0, 0, 0, 0);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        std::this_thread::sleep_for(std::chrono::microseconds(16667));
    }
}

std::string run(const std::vector<std::string>& args) {
    std::string command;
    for (const auto& a : args) command += "'" + a + "' ";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
        pclose(p);
    }
    return out;
}

long videoFrames(const fs::path& file) {
    const std::string out = run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                                 "stream=nb_read_packets", "-of", "csv=p=0", file.string()});
    return std::atol(out.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    const int fps = 30;
    if (!std::getenv("DISPLAY") || seconds <= 0) {
        std::fprintf(stderr, "usage: DISPLAY=:N capture_engine_bench [seconds]  (see scripts/with-test-services.sh)\n");
        return 2;
    }
    char pattern[] = "/tmp/lumbrevix-engine-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path temp = pattern;

    CaptureOptions options;
    options.systemAudio = false;
    options.showsCursor = true;
    options.fps = fps;
    options.maxWidth = 1920;

    const pid_t painter = startPainter();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    // Ours.
    double oursCpu = 0;
    long oursFrames = 0, oursDropped = 0;
    std::int64_t bitrate = 0;
    int width = 0, height = 0;
    {
        CaptureEngine engine;
        const double cpu0 = processCpuSeconds();
        if (auto failure = engine.start(temp / "ours", options)) {
            std::fprintf(stderr, "start failed\n");
            kill(painter, SIGTERM);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        auto session = engine.session();
        engine.stop(std::nullopt, false);
        oursCpu = (processCpuSeconds() - cpu0) / seconds;
        const auto stats = session->trackStats();
        oursDropped = long(stats[0].queueDropped + stats[0].droppedLate + stats[0].droppedOverCeiling);
        oursFrames = long(stats[0].written);
        width = int(engine.outputSize().width);
        height = int(engine.outputSize().height);
        bitrate = CaptureEngine::videoBitrateFor(width, height, fps, options.videoBitrate);
    }

    // Theirs: the same display, the same encoder settings.
    const fs::path theirsFile = temp / "x11grab.mp4";
    const std::string rate = std::to_string(bitrate);
    std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-f", "x11grab",
                                     "-framerate", std::to_string(fps), "-video_size",
                                     std::to_string(width) + "x" + std::to_string(height), "-draw_mouse", "1", "-i",
                                     std::string(std::getenv("DISPLAY")) + "+0,0", "-t", std::to_string(seconds),
                                     "-c:v", "libx264", "-preset", "veryfast", "-tune", "zerolatency", "-bf", "0",
                                     "-g", std::to_string(10 * fps), "-b:v", rate, "-maxrate", rate, "-bufsize", rate,
                                     "-pix_fmt", "yuv420p", "-y", theirsFile.string()};
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv2;
        for (auto& a : args) argv2.push_back(a.data());
        argv2.push_back(nullptr);
        execvp("ffmpeg", argv2.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    kill(painter, SIGTERM);
    waitpid(painter, nullptr, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "ffmpeg x11grab failed (status %d)\n", status);
        return 1;
    }
    const double theirsCpu = (double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                              double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6) /
                             seconds;
    const long expected = long(seconds * fps);
    const long theirsFrames = videoFrames(theirsFile);

    std::printf("display %dx%d at %d fps, H.264 %lld bit/s, %.1f s per run\n", width, height, fps,
                static_cast<long long>(bitrate), seconds);
    std::printf("ours: %.4f cpu s per recorded s, %ld frames written of %ld, %ld dropped by the writer\n", oursCpu,
                oursFrames, expected, oursDropped);
    std::printf("x11grab: %.4f cpu s per recorded s, %ld frames written of %ld, %ld missing\n", theirsCpu, theirsFrames,
                expected, expected > theirsFrames ? expected - theirsFrames : 0L);
    std::error_code ec;
    fs::remove_all(temp, ec);
    std::printf("cpu_ratio_vs_x11grab=%.3f\n", theirsCpu > 0 ? oursCpu / theirsCpu : 0.0);
    return 0;
}
