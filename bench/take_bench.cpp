// How together the files of a take start, against three `ffmpeg -f x11grab` started together.
//
// A painter of our own paints a time code (milliseconds on the monotonic clock, 24 binary blocks) into
// three regions of the screen about 250 times a second. Ours: a take of three area files of those regions
// made through the recording controller on the live system (the recorder helper per file) records for
// --seconds (20). Theirs: three ffmpeg processes started at once grab the same regions with the same
// encoder settings (libx264 veryfast, zero latency, no B-frames, the bit rate our file has). Each file's
// first picture's code gives its start; the spread is the latest start minus the earliest. Also CPU
// seconds per recorded second of each side (this process plus its finished children) and the pictures
// missing at 30 fps. Run under scripts/with-test-services.sh.
//
// Last line: take_start_spread_vs_ffmpeg=<ours/theirs>.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <xcb/xcb.h>

#include "app/KorvantoApp/controller/RecorderModel.h"
#include "app/KorvantoApp/engines/LiveEnvironment.h"
#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "bench/support/BenchSupport.h"
#include "core/session/Manifest.h"
#include "platform/exec/Executor.h"

using namespace korvanto;
using namespace korvanto::bench;
namespace fs = std::filesystem;

namespace {

constexpr int kBits = 24;
constexpr int kBlock = 16;
constexpr int kWidth = 640, kHeight = 360;
const int kLeft[3] = {0, 640, 1280};

std::int64_t monotonicMillis() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

// A child that paints the time code into the three regions until it is killed.
pid_t startTimeCodePainter() {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) _exit(1);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t w = xcb_generate_id(c);
    const std::uint32_t values[] = {0x404040, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, screen->width_in_pixels, screen->height_in_pixels, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, w);
    const xcb_gcontext_t black = xcb_generate_id(c), white = xcb_generate_id(c);
    const std::uint32_t b[] = {0x000000}, wh[] = {0xFFFFFF};
    xcb_create_gc(c, black, w, XCB_GC_FOREGROUND, b);
    xcb_create_gc(c, white, w, XCB_GC_FOREGROUND, wh);
    for (;;) {
        const std::uint32_t code = std::uint32_t(monotonicMillis()) & ((1u << kBits) - 1);
        std::vector<xcb_rectangle_t> ones, zeros;
        for (int region = 0; region < 3; ++region)
            for (int bit = 0; bit < kBits; ++bit) {
                const xcb_rectangle_t r{std::int16_t(kLeft[region] + 16 + (bit % 12) * kBlock * 2),
                                        std::int16_t(16 + (bit / 12) * kBlock * 2), kBlock * 2, kBlock * 2};
                ((code >> bit) & 1u ? ones : zeros).push_back(r);
            }
        xcb_poly_fill_rectangle(c, w, white, std::uint32_t(ones.size()), ones.data());
        xcb_poly_fill_rectangle(c, w, black, std::uint32_t(zeros.size()), zeros.data());
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
}

// The code in the first picture of a file (region's own top-left at 0,0), or -1.
std::int64_t firstCode(const fs::path& file) {
    const Ran ran = runProgram({"ffmpeg", "-v", "error", "-i", file.string(), "-frames:v", "1", "-vf",
                                "crop=" + std::to_string(kWidth) + ":" + std::to_string(kHeight) + ":0:0", "-pix_fmt", "gray",
                                "-f", "rawvideo", "-"});
    if (ran.output.size() < std::size_t(kWidth) * kHeight) return -1;
    std::int64_t code = 0;
    for (int bit = 0; bit < kBits; ++bit) {
        const int x = 16 + (bit % 12) * kBlock * 2 + kBlock, y = 16 + (bit / 12) * kBlock * 2 + kBlock;
        if (static_cast<unsigned char>(ran.output[std::size_t(y) * kWidth + x]) > 128) code |= std::int64_t(1) << bit;
    }
    return code;
}

struct Probe {
    double seconds = 0;
    long frames = 0;
    long bitrate = 0;
};
Probe probe(const fs::path& file) {
    const VideoProbe v = probeVideo(file, "stream=nb_read_packets,bit_rate:format=duration");
    return {v.number("duration"), static_cast<long>(v.number("nb_read_packets")), static_cast<long>(v.number("bit_rate"))};
}

double childrenCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Side {
    std::vector<fs::path> files;
    double cpu = 0;
};

double spreadOf(const std::vector<std::int64_t>& codes) {
    return double(*std::max_element(codes.begin(), codes.end()) - *std::min_element(codes.begin(), codes.end()));
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 20;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "take_bench: no DISPLAY (run under scripts/with-test-services.sh)\n");
        return 1;
    }
    const fs::path temp = fs::temp_directory_path() / ("take-bench-" + std::to_string(getpid()));
    fs::create_directories(temp / "save");
    const pid_t painter = startTimeCodePainter();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    // Ours: a take of three area files through the controller.
    Side ours;
    {
        auto main = ManualExecutor::make();
        MainExecutor::Scope scope{main};
        MemoryDefaultsStore defaults;
        AppSettings settings{defaults};
        settings.countdown.set(0);
        settings.saveFolder.set(temp / "save");
        settings.mode.set(RecordMode::area);
        settings.fps.set(30);
        auto model = RecorderModel::make(std::make_shared<LiveEnvironment>(), Storage(temp / "save", temp / "sessions"),
                                         &settings, false);
        model->refreshDisplays();
        if (model->displays().empty()) {
            std::fprintf(stderr, "take_bench: no display listed\n");
            stopChild(painter);
            return 1;
        }
        const std::uint32_t display = model->displays().front().id;
        model->micChoice.set(MicChoice::none());
        model->systemAudio.set(false);
        model->area.set(SavedArea{display, {double(kLeft[0]), 0, double(kWidth), double(kHeight)}});
        for (int region : {1, 2})
            model->addTakeSource(TakeSourceKind::area(SavedArea{display, {double(kLeft[region]), 0, double(kWidth), double(kHeight)}}));
        auto waitFor = [&](const std::function<bool()>& done, double limit) {
            const auto start = std::chrono::steady_clock::now();
            int step = 0;
            while (!done() && secondsSince(start) < limit) {
                main->runUntil(done, std::chrono::milliseconds(20));
                main->fakeClock()->advanceSeconds(0.02);
                if (++step % 5 == 0) model->tick();
            }
            return done();
        };
        const double cpuBefore = processCpuSeconds() + childrenCpuSeconds();
        auto starting = spawn(model->record(), whileAlive(model->weak()));
        if (!waitFor([&] { return starting.isDone(); }, 60) || model->phase() != Phase::recording()) {
            std::fprintf(stderr, "take_bench: our take did not start: %s\n", model->errorMessage().value_or("").c_str());
            stopChild(painter);
            return 1;
        }
        const auto began = std::chrono::steady_clock::now();
        waitFor([&] { return secondsSince(began) >= seconds; }, seconds + 5);
        auto stopping = spawn(model->stop(), whileAlive(model->weak()));
        waitFor([&] { return stopping.isDone(); }, 120);
        ours.cpu = processCpuSeconds() + childrenCpuSeconds() - cpuBefore;
        if (model->phase().kind != Phase::Kind::done || !model->phase().delivered) {
            std::fprintf(stderr, "take_bench: our take was not delivered: %s\n", model->errorMessage().value_or("").c_str());
            stopChild(painter);
            return 1;
        }
        const Delivered delivered = *model->phase().delivered;
        ours.files.push_back(delivered.url);
        for (const auto& f : delivered.takeFiles) ours.files.push_back(f);
        for (const auto& w : model->takeWarnings()) std::printf("our take warned: %s\n", w.c_str());
    }
    if (ours.files.size() != 3) {
        std::fprintf(stderr, "take_bench: our take gave %zu files\n", ours.files.size());
        stopChild(painter);
        return 1;
    }
    const long bitrate = std::max(probe(ours.files[0]).bitrate, 500'000L);

    // Theirs: three ffmpeg grabs started together.
    Side theirs;
    {
        const double cpuBefore = childrenCpuSeconds();
        std::vector<std::thread> grabs;
        for (int region = 0; region < 3; ++region) {
            const fs::path file = temp / ("x11grab-" + std::to_string(region + 1) + ".mp4");
            theirs.files.push_back(file);
            const std::string rate = std::to_string(bitrate);
            std::vector<std::string> command = {
                "ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-f", "x11grab", "-framerate", "30",
                "-video_size", std::to_string(kWidth) + "x" + std::to_string(kHeight), "-draw_mouse", "0", "-i",
                std::string(std::getenv("DISPLAY")) + "+" + std::to_string(kLeft[region]) + ",0", "-t", std::to_string(seconds),
                "-c:v", "libx264", "-preset", "veryfast", "-tune", "zerolatency", "-bf", "0", "-g", "300", "-b:v", rate,
                "-maxrate", rate, "-bufsize", rate, "-pix_fmt", "yuv420p", "-y", file.string()};
            grabs.emplace_back([command] {
                const Ran ran = runProgram(command);
                if (ran.exitCode != 0) std::fprintf(stderr, "ffmpeg x11grab failed: %s\n", ran.errors.c_str());
            });
        }
        for (auto& t : grabs) t.join();
        theirs.cpu = childrenCpuSeconds() - cpuBefore;
    }
    stopChild(painter);

    auto report = [&](const char* name, const Side& side, double& spread, double& cpuPerSecond) {
        std::vector<std::int64_t> codes;
        double recorded = 0;
        long missing = 0;
        for (const auto& file : side.files) {
            const Probe p = probe(file);
            codes.push_back(firstCode(file));
            recorded += p.seconds;
            missing += std::max(0L, long(std::lround(p.seconds * 30)) - p.frames);
            std::printf("%s: %s: %.3f s, %ld pictures, first code %lld\n", name, file.filename().c_str(), p.seconds, p.frames,
                        static_cast<long long>(codes.back()));
        }
        spread = spreadOf(codes);
        cpuPerSecond = recorded > 0 ? side.cpu / recorded : 0;
        std::printf("%s: start spread %.0f ms, %.4f cpu s per recorded s, %ld pictures missing at 30 fps\n", name, spread,
                    cpuPerSecond, missing);
    };
    double oursSpread = 0, theirSpread = 0, oursCpu = 0, theirCpu = 0;
    report("ours", ours, oursSpread, oursCpu);
    // Where our missing pictures went: each session's video counters and its notes on ticks, queues and
    // the encoder.
    std::error_code listed;
    for (const auto& entry : fs::directory_iterator(temp / "sessions", listed)) {
        const auto manifest = Manifest::load(entry.path());
        if (!manifest) continue;
        const TrackStats video = manifest->stats.empty() ? TrackStats{} : manifest->stats[0];
        std::printf("ours: session %s: video written %lld, late %lld, queue dropped %lld, over the ceiling %lld, "
                    "missing in the file %lld, bumped %lld\n",
                    entry.path().filename().c_str(), static_cast<long long>(video.written),
                    static_cast<long long>(video.droppedLate), static_cast<long long>(video.queueDropped),
                    static_cast<long long>(video.droppedOverCeiling), static_cast<long long>(video.missingInFile),
                    static_cast<long long>(video.bumped));
        for (const std::string& note : manifest->notes)
            if (note.find("tick") != std::string::npos || note.find("queue") != std::string::npos ||
                note.find("grown") != std::string::npos || note.find("drop") != std::string::npos)
                std::printf("ours:   %s\n", note.c_str());
    }
    report("x11grab", theirs, theirSpread, theirCpu);
    std::error_code ec;
    fs::remove_all(temp, ec);
    std::printf("cpu_ratio_vs_ffmpeg=%.3f\n", theirCpu > 0 ? oursCpu / theirCpu : 0.0);
    // A spread of 0 on their side (all three in the same picture) counts as one picture's time.
    std::printf("take_start_spread_vs_ffmpeg=%.3f\n", oursSpread / std::max(theirSpread, 1000.0 / 30));
    return 0;
}
