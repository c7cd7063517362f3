// One display still to a PNG file, against FFmpeg's x11grab taking one frame to PNG on the same display.
//
// A window of the bench covers the screen with a picture that does not compress to nothing (gradients
// and noise), and the pointer stands on it. Ours: the still road without the application around it
// (screen source opened, one SHM read with the pointer, PNG encoding, the never-replacing file write).
// Theirs: `ffmpeg -f x11grab -frames:v 1 out.png`, process start included, as a user would run it. Each
// side runs `runs` times (argument, default 7) in turn; the medians of the wall times are compared.
// Needs DISPLAY: run under scripts/with-test-services.sh.
// Last line: still_ratio_vs_ffmpeg=<ours / theirs>.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <xcb/xcb.h>

#include "app/KorvantoApp/pictures/StillFiles.h"
#include "platform/media/StillImage.h"
#include "platform/screen/ScreenStill.h"

extern char** environ;

using namespace korvanto;
namespace fs = std::filesystem;

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A full-screen window showing a picture like a desktop's: smooth areas, text-like noise.
struct Backdrop {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    int width = 0, height = 0;

    bool show() {
        if (xcb_connection_has_error(c)) return false;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        width = screen->width_in_pixels;
        height = screen->height_in_pixels;
        const xcb_window_t w = xcb_generate_id(c);
        const std::uint32_t values[] = {0, 1};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, std::uint16_t(width),
                          std::uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(c, w);
        const xcb_gcontext_t gc = xcb_generate_id(c);
        xcb_create_gc(c, gc, w, 0, nullptr);
        std::mt19937 random(7);
        const int band = 40;  // rows per request, well below the request size limit
        std::vector<std::uint32_t> rows(static_cast<std::size_t>(width) * band);
        for (int y0 = 0; y0 < height; y0 += band) {
            const int h = std::min(band, height - y0);
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < width; ++x) {
                    const int yy = y0 + y;
                    std::uint32_t pixel = std::uint32_t(x * 255 / width) << 16 | std::uint32_t(yy * 255 / height) << 8 | 0x60;
                    // Lines of "text" on the right half.
                    if (x > width / 2 && (yy / 12) % 2 == 0 && random() % 3 == 0) pixel = 0x202020;
                    rows[static_cast<std::size_t>(y) * width + x] = pixel;
                }
            }
            xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, gc, std::uint16_t(width), std::uint16_t(h), 0,
                          std::int16_t(y0), 0, 24, std::uint32_t(rows.size() * 4),
                          reinterpret_cast<const std::uint8_t*>(rows.data()));
        }
        xcb_warp_pointer(c, XCB_NONE, screen->root, 0, 0, 0, 0, std::int16_t(width / 3), std::int16_t(height / 3));
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        return true;
    }
    ~Backdrop() { xcb_disconnect(c); }
};

// The still road: a source of its own, one grab with the pointer, PNG, a new file. Seconds, or -1.
double ours(const fs::path& folder, int run, std::size_t& bytes) {
    const double start = now();
    auto source = openScreenSource();
    if (!source) return -1;
    auto displays = (*source)->displays();
    if (!displays || displays->empty()) return -1;
    auto picture = grabStill(**source, ScreenTarget::display(displays->front().id), true);
    if (!picture) return -1;
    const auto png = encodeStill(**picture, StillFormat::png);
    if (png.empty()) return -1;
    const auto saved = StillFiles::saveNew(folder, "ours " + std::to_string(run), "png", png);
    if (!saved.ok()) return -1;
    bytes = png.size();
    return now() - start;
}

// Runs a program (no shell) and waits for it; true when it exits with 0.
bool runProgram(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double theirs(const fs::path& folder, int run, int width, int height, std::size_t& bytes) {
    const fs::path out = folder / ("ffmpeg " + std::to_string(run) + ".png");
    const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : ":0";
    const double start = now();
    if (!runProgram({"ffmpeg", "-v", "error", "-y", "-f", "x11grab", "-video_size",
                     std::to_string(width) + "x" + std::to_string(height), "-i", display, "-frames:v", "1",
                     out.string()})) {
        return -1;
    }
    const double seconds = now() - start;
    std::error_code ec;
    bytes = static_cast<std::size_t>(fs::file_size(out, ec));
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "still_bench: no DISPLAY (run it under scripts/with-test-services.sh)\n");
        return 1;
    }
    Backdrop backdrop;
    if (!backdrop.show()) {
        std::fprintf(stderr, "still_bench: cannot open the display\n");
        return 1;
    }
    char pattern[] = "/tmp/still_bench.XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path folder = pattern;

    std::vector<double> oursTimes, theirTimes;
    std::size_t ourBytes = 0, theirBytes = 0;
    for (int run = 0; run < runs; ++run) {
        const double a = ours(folder, run, ourBytes);
        const double b = theirs(folder, run, backdrop.width, backdrop.height, theirBytes);
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "still_bench: a run failed (ours %.3f, ffmpeg %.3f)\n", a, b);
            fs::remove_all(folder);
            return 1;
        }
        oursTimes.push_back(a);
        theirTimes.push_back(b);
    }
    fs::remove_all(folder);
    const double o = median(oursTimes), t = median(theirTimes);
    std::printf("display %dx%d, %d runs each\n", backdrop.width, backdrop.height, runs);
    std::printf("ours:   median %.1f ms, %zu bytes\n", o * 1000, ourBytes);
    std::printf("ffmpeg: median %.1f ms, %zu bytes\n", t * 1000, theirBytes);
    std::printf("still_ratio_vs_ffmpeg=%.3f\n", o / t);
    return 0;
}
