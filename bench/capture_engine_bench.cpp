// Capture + encode cost of the capture engine against `ffmpeg -f x11grab` with the same encoder
// settings, on the same display, in the same run.
//
// Options: --fps N (30), --size WxH (the display's size; smaller records an area at the top left),
// --scene moving|still (moving), --seconds N (20), --repeats N (3: runs of each side, taking turns at
// going first; medians are reported), --x11grab-threads default|ours (default: ffmpeg's own choice, as a
// user of the same command line gets it; ours: ffmpeg's x264 gets the thread count and kind our file's x264
// used, so both run the same x264 and only the capture paths differ). A moving scene is a
// painter process putting pre-rendered test-pattern pictures (a moving gradient, noise blocks and edges:
// real work for the encoder) on a full-screen window through SHM at twice the capture rate, so every tick
// has damage; a still scene paints once. --marked-window puts a window marked never to be recorded (as
// the panel is while recording) over the middle of the scene for the whole run: our capture leaves it out,
// x11grab records it. It draws a new line --marked-repaints N times a second (10, as the panel's recording
// view refreshes its clock and levels; 0: it never draws again), from a process of its own. Our engine records into a session folder with its own writer
// settings; then ffmpeg grabs the same region for the same time with libx264 at the same bit rate, rate
// limit, key-frame interval, preset and tuning (threads as --x11grab-threads says), each grabbed picture
// written with its own time (no picture repeated or left out to make a constant rate, so its frame count
// and gaps are those of its grabs, as ours are).
// Ours starts its encoder with the threads its picture size and rate ask for and grows it when pictures
// wait for it (the last run's growth and first write-queue drop are printed from its manifest).
// Only the recording side is counted (the X server and painter are left
// out for both): CPU per recorded second with its system part and page faults, frames written, largest
// gap between frames, peak memory; for ours also the CPU by thread (x264's share apart), and the x264
// options (from each file's stream) where the two differ. Each run line gives the machine's load: a run
// beside a busy machine or a memory reclaim (high system time and page faults) says so.
// Needs DISPLAY: run under scripts/with-test-services.sh (LUMBREVIX_TEST_SCREEN=2560x1440 for larger
// sizes); run `stress-ng --cpu <cores>` beside it for the loaded case.
// Peak memory: ours is the process's high-water mark over each run alone (reset before it; the bench's own
// few MB included), x11grab's that of its process, read from its status while it runs.
// Last lines: peak_rss_ratio_vs_x11grab=<median peak, ours / x11grab>, cpu_per_frame_ratio_vs_x11grab= (CPU
// per frame written) and cpu_ratio_vs_x11grab=<median
// over the runs of ours / x11grab, CPU per recorded second>.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include <sys/resource.h>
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

// The option line x264 writes into its first picture ("x264 - core … - options: a=1 b=2 …"), as
// name=value words; empty when the file has none.
std::vector<std::string> x264Options(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string head(1 << 20, '\0');
    in.read(head.data(), std::streamsize(head.size()));
    head.resize(std::size_t(in.gcount()));
    const std::size_t at = head.find("options: ");
    if (at == std::string::npos) return {};
    std::size_t end = at + 9;
    while (end < head.size() && head[end] >= ' ' && head[end] < 127) ++end;
    std::vector<std::string> words;
    std::string word;
    for (char ch : head.substr(at + 9, end - at - 9)) {
        if (ch == ' ') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += ch;
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

// The options in which two encoders' option lines differ, as "name ours/theirs".
std::string optionDifferences(const std::vector<std::string>& ours, const std::vector<std::string>& theirs) {
    auto split = [](const std::string& word) {
        const std::size_t eq = word.find('=');
        return eq == std::string::npos ? std::pair{word, std::string()} : std::pair{word.substr(0, eq), word.substr(eq + 1)};
    };
    std::string out;
    for (const std::string& a : ours) {
        const auto [name, value] = split(a);
        std::string other = "-";
        for (const std::string& b : theirs)
            if (split(b).first == name) other = split(b).second;
        if (other != value) out += " " + name + " " + value + "/" + other;
    }
    return out.empty() ? " none" : out;
}

// CPU seconds of this process's live threads, summed by thread name (x264's threads carry the name of
// the thread that opened the encoder).
std::map<std::string, double> threadCpuSeconds() {
    std::map<std::string, double> byName;
    const double tick = double(sysconf(_SC_CLK_TCK));
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
        std::ifstream statFile(task.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
        const std::size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string name = stat.substr(open + 1, close - open - 1);
        // After the name: state (field 3) … utime (14), stime (15).
        std::istringstream rest(stat.substr(close + 2));
        std::string field;
        double utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) utime = std::atof(field.c_str());
            if (i == 15) stime = std::atof(field.c_str());
        }
        byName[name] += (utime + stime) / tick;
    }
    return byName;
}

// The value of option `name` in an x264 option line, or "" when it has none.
std::string optionValue(const std::vector<std::string>& options, const std::string& name) {
    for (const std::string& word : options)
        if (word.rfind(name + "=", 0) == 0) return word.substr(name.size() + 1);
    return "";
}

// The one-minute load average.
double loadAverage() {
    std::ifstream in("/proc/loadavg");
    double load = 0;
    in >> load;
    return load;
}

struct Usage {
    double systemSeconds = 0;
    long pageFaults = 0;
};

Usage ownUsage() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return {double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6, usage.ru_minflt + usage.ru_majflt};
}

// A window marked never to be recorded at (x, y), in a process of its own (its drawing is not counted
// as ours): `repaints` times a second it fills a strip as a line of changing text would; 0: never again.
pid_t startMarkedWindow(int x, int y, int width, int height, int repaints) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t w = xcb_generate_id(c);
    const std::uint32_t colour[] = {0xFF00FF};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, s->root, std::int16_t(x), std::int16_t(y), std::uint16_t(width),
                      std::uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual, XCB_CW_BACK_PIXEL, colour);
    auto* atom = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(korvanto::captureMarkProperty)), korvanto::captureMarkProperty),
        nullptr);
    const std::uint32_t never = 0;
    if (atom) xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom->atom, XCB_ATOM_CARDINAL, 32, 1, &never);
    std::free(atom);
    xcb_map_window(c, w);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, w, 0, nullptr);
    xcb_flush(c);
    for (std::uint32_t n = 0; !xcb_connection_has_error(c); ++n) {
        if (repaints <= 0) {
            pause();
            continue;
        }
        const std::uint32_t ink[] = {0xFFFFFF & (0x10101u * (n % 200 + 30))};
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, ink);
        const xcb_rectangle_t line{8, 8, std::uint16_t(std::max(1, width / 2)), 14};
        xcb_poly_fill_rectangle(c, w, gc, 1, &line);
        xcb_flush(c);
        std::this_thread::sleep_for(std::chrono::microseconds(1'000'000 / repaints));
    }
    _exit(0);
}

double largestGap(const std::vector<double>& times) {
    double gap = 0;
    for (std::size_t i = 1; i < times.size(); ++i) gap = std::max(gap, times[i] - times[i - 1]);
    return gap;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 20;
    int repeats = 3;
    int fps = 30;
    int width = 0, height = 0;
    bool moving = true;
    bool mirrorThreads = false;
    int markedRepaints = 10;
    // The one option without a value.
    bool markedWindow = false;
    std::vector<char*> args{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--marked-window") == 0) markedWindow = true;
        else args.push_back(argv[i]);
    }
    argc = static_cast<int>(args.size());
    argv = args.data();
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--seconds") seconds = std::atof(argv[i + 1]);
        else if (key == "--fps") fps = std::atoi(argv[i + 1]);
        else if (key == "--repeats") repeats = std::atoi(argv[i + 1]);
        else if (key == "--size") std::sscanf(argv[i + 1], "%dx%d", &width, &height);
        else if (key == "--scene") moving = std::strcmp(argv[i + 1], "still") != 0;
        else if (key == "--x11grab-threads") mirrorThreads = std::strcmp(argv[i + 1], "ours") == 0;
        else if (key == "--marked-repaints") markedRepaints = std::atoi(argv[i + 1]);

    }
    xcb_connection_t* probe = std::getenv("DISPLAY") ? xcb_connect(nullptr, nullptr) : nullptr;
    if (!probe || xcb_connection_has_error(probe) || seconds <= 0 || fps < 1 || repeats < 1) {
        std::fprintf(stderr, "usage: capture_engine_bench [--fps N] [--size WxH] [--scene moving|still] [--seconds N] "
                             "[--repeats N] [--x11grab-threads default|ours] [--marked-window] [--marked-repaints N]\n"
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
    const pid_t marker =
        markedWindow ? startMarkedWindow(width / 3, height / 3, width / 3, height / 3, std::max(0, markedRepaints)) : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(moving ? 1500 : 800));

    struct Run {
        double cpu = 0;  // CPU seconds per recorded second
        long frames = 0;
        double gap = 0;
        double peak = 0;
        double kbits = 0;  // file size per recorded second
        double system = 0;  // system CPU seconds per recorded second
        long faults = 0;    // page faults
        double load = 0;    // the machine's load average after the run
    };
    std::int64_t bitrate = CaptureEngine::videoBitrateFor(width, height, fps, options.videoBitrate);
    long oursDropped = 0;
    std::string oursTicks;
    std::string oursEncoder;  // the last run's encoder growth and first queue drop, from its manifest
    std::string oursThreads;  // the last run's CPU per recorded second by thread name
    std::vector<double> x264Shares;  // x264's threads' part of our CPU, per run
    std::vector<std::string> oursOptions, theirOptions;
    auto runOurs = [&](int round) -> std::optional<Run> {
        const fs::path dir = temp / ("ours-" + std::to_string(round));
        // The peak of this run alone: the process's high-water mark starts again from what it holds now.
        std::ofstream("/proc/self/clear_refs") << "5";
        CaptureEngine engine;
        const double cpu0 = processCpuSeconds();
        const Usage usage0 = ownUsage();
        if (engine.start(dir, options)) return std::nullopt;
        const auto threadsBefore = threadCpuSeconds();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        // The encoder's threads end with the writer: their share is read while they still run.
        oursThreads.clear();
        double x264 = 0, all = 0;
        for (const auto& [name, cpu] : threadCpuSeconds()) {
            const auto before = threadsBefore.find(name);
            const double used = (cpu - (before == threadsBefore.end() ? 0.0 : before->second)) / seconds;
            all += used;
            if (name == "kv.x264") x264 += used;
            if (used >= 0.005) oursThreads += formatC(" %s %.3f", name.c_str(), used);
        }
        x264Shares.push_back(all > 0 ? x264 / all : 0.0);
        auto session = engine.session();
        engine.stop(std::nullopt, false);
        Run run;
        run.cpu = (processCpuSeconds() - cpu0) / seconds;
        const Usage usage1 = ownUsage();
        run.system = (usage1.systemSeconds - usage0.systemSeconds) / seconds;
        run.faults = usage1.pageFaults - usage0.pageFaults;
        run.load = loadAverage();
        run.peak = peakMegabytes();
        const auto stats = session->trackStats();
        oursDropped += long(stats[0].queueDropped + stats[0].droppedLate + stats[0].droppedOverCeiling);
        run.frames = long(stats[0].written);
        width = int(engine.outputSize().width);
        height = int(engine.outputSize().height);
        bitrate = CaptureEngine::videoBitrateFor(width, height, fps, options.videoBitrate);
        const auto times = frameTimes(dir / "part-0001.mov");
        oursOptions = x264Options(dir / "part-0001.mov");
        run.gap = largestGap(times);
        std::error_code sizeError;
        run.kbits = double(fs::file_size(dir / "part-0001.mov", sizeError)) * 8 / 1000 / seconds;
        oursEncoder.clear();
        if (auto manifest = Manifest::load(dir))
            for (const auto& note : manifest->notes) {
                if (note.rfind("screen ticks: ", 0) == 0) oursTicks = note;
                if (note.rfind("video encoder", 0) == 0 || note.rfind("video queue full", 0) == 0)
                    oursEncoder += "; " + note;
            }
        return run;
    };
    // Theirs: the same region, the same encoder settings, the threads ours used (from our latest file).
    auto runTheirs = [&](int round) -> std::optional<Run> {
        const fs::path file = temp / ("x11grab-" + std::to_string(round) + ".mp4");
        const std::string rate = std::to_string(bitrate);
        std::vector<std::string> command = {
            "ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-f", "x11grab", "-framerate", std::to_string(fps),
            "-video_size", std::to_string(width) + "x" + std::to_string(height), "-draw_mouse", "1", "-i",
            std::string(std::getenv("DISPLAY")) + "+0,0", "-t", std::to_string(seconds), "-fps_mode", "passthrough",
            "-c:v", "libx264", "-preset", "veryfast", "-tune", "zerolatency", "-bf", "0", "-g", std::to_string(10 * fps),
            "-b:v", rate, "-maxrate", rate, "-bufsize", rate, "-pix_fmt", "yuv420p"};
        const std::string threads = optionValue(oursOptions, "threads");
        if (mirrorThreads && !threads.empty()) {
            command.insert(command.end(), {"-threads", threads, "-thread_type",
                                           optionValue(oursOptions, "sliced_threads") == "1" ? "slice" : "frame"});
        }
        command.insert(command.end(), {"-y", file.string()});
        // Its own peak memory, read from its status while it runs: the peak that waiting for it reports
        // counts this process's memory at the fork too.
        std::atomic<bool> ended{false};
        double ownPeak = 0;
        std::thread watcher([&] {
            while (!ended.load()) {
                for (const auto& entry : fs::directory_iterator("/proc", fs::directory_options::skip_permission_denied)) {
                    std::ifstream stat(entry.path() / "stat");
                    std::string pid, comm, state;
                    long parent = 0;
                    if (!(stat >> pid >> comm >> state >> parent) || parent != long(getpid()) || comm != "(ffmpeg)") continue;
                    ownPeak = std::max(ownPeak, childPeakMegabytes(pid_t(std::atol(pid.c_str()))));
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
        const Ran ran = runProgram(command);
        ended = true;
        watcher.join();
        if (ran.exitCode != 0) {
            std::fprintf(stderr, "ffmpeg x11grab failed (exit %d): %s\n", ran.exitCode, ran.errors.c_str());
            return std::nullopt;
        }
        const auto times = frameTimes(file);
        theirOptions = x264Options(file);
        std::error_code sizeError;
        return Run{ran.cpuSeconds / seconds,
                   long(times.size()),
                   largestGap(times),
                   ownPeak,
                   double(fs::file_size(file, sizeError)) * 8 / 1000 / seconds,
                   ran.systemSeconds / seconds,
                   ran.pageFaults,
                   loadAverage()};
    };

    // The two sides take turns at going first, so that neither has the quieter moments of a busy
    // machine to itself; each side's figures are the medians of its runs.
    std::vector<Run> ours, theirs;
    std::vector<double> ratios, frameRatios;
    for (int round = 0; round < repeats; ++round) {
        std::optional<Run> a, b;
        if (round % 2 == 0) {
            a = runOurs(round);
            if (a) b = runTheirs(round);
        } else {
            b = runTheirs(round);
            if (b) a = runOurs(round);
        }
        if (!a || !b) {
            std::fprintf(stderr, "%s failed\n", a ? "x11grab" : "our capture");
            stopChild(painter);
            if (marker) stopChild(marker);
            return 1;
        }
        ours.push_back(*a);
        theirs.push_back(*b);
        ratios.push_back(b->cpu > 0 ? a->cpu / b->cpu : 0.0);
        // Per frame written: on a busy machine the side that grabs fewer pictures also codes fewer.
        frameRatios.push_back(b->cpu > 0 && a->frames > 0 && b->frames > 0
                                  ? (a->cpu / double(a->frames)) / (b->cpu / double(b->frames))
                                  : 0.0);
        std::printf("run %d: ours %.4f cpu s per recorded s, %ld frames, %.0f kbit/s; x11grab %.4f, %ld frames, "
                    "%.0f kbit/s; ratio %.3f, per frame %.3f\n",
                    round + 1, a->cpu, a->frames, a->kbits, b->cpu, b->frames, b->kbits, ratios.back(),
                    frameRatios.back());
        std::printf("run %d: load %.1f/%.1f (ours/x11grab, 1 min); system cpu s per recorded s %.3f/%.3f; page "
                    "faults %ld/%ld; x264's share of ours %.2f\n",
                    round + 1, a->load, b->load, a->system, b->system, a->faults, b->faults, x264Shares.back());
        std::fflush(stdout);
    }
    stopChild(painter);
    if (marker) stopChild(marker);
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    auto medianOf = [&](const std::vector<Run>& runs, auto field) {
        std::vector<double> values;
        for (const Run& run : runs) values.push_back(double(run.*field));
        return median(values);
    };
    const long expected = long(seconds * fps);
    std::string scene = moving ? "moving" : "still";
    if (markedWindow) scene += formatC(", marked window drawing %d times a second", std::max(0, markedRepaints));
    std::printf("%dx%d at %d fps, %s scene, H.264 %lld bit/s, %.1f s per run, %d runs each (medians), x11grab's x264 "
                "threads: %s\n",
                width, height, fps, scene.c_str(), static_cast<long long>(bitrate), seconds, repeats,
                mirrorThreads ? "ours" : "ffmpeg's default");
    std::printf("ours: %.4f cpu s per recorded s (system %.4f, x264 %.2f of it), %.0f frames written of %ld, %ld "
                "dropped by the writer in all runs, largest gap %.0f ms, peak %.0f MB, %.0f page faults\n",
                medianOf(ours, &Run::cpu), medianOf(ours, &Run::system), median(x264Shares), medianOf(ours, &Run::frames),
                expected, oursDropped, medianOf(ours, &Run::gap) * 1000, medianOf(ours, &Run::peak),
                medianOf(ours, &Run::faults));
    if (!oursTicks.empty()) std::printf("ours (last run): %s\n", oursTicks.c_str());
    std::printf("ours (last run), live encoder: started with %s threads%s\n", optionValue(oursOptions, "threads").c_str(),
                oursEncoder.c_str());
    std::printf("ours (last run), cpu s per recorded s by thread:%s\n", oursThreads.c_str());
    std::printf("x11grab: %.4f cpu s per recorded s (system %.4f), %.0f frames written of %ld, largest gap %.0f ms, "
                "peak %.0f MB, %.0f page faults\n",
                medianOf(theirs, &Run::cpu), medianOf(theirs, &Run::system), medianOf(theirs, &Run::frames), expected,
                medianOf(theirs, &Run::gap) * 1000, medianOf(theirs, &Run::peak), medianOf(theirs, &Run::faults));
    std::vector<double> loads;
    for (const auto* runs : {&ours, &theirs})
        for (const Run& run : *runs) loads.push_back(run.load);
    std::printf("load average (1 min) after the runs: median %.1f, highest %.1f (real-time figures, frames, gaps and "
                "drops, mean little above 3)\n",
                median(loads), *std::max_element(loads.begin(), loads.end()));
    std::printf("x264 options (%zu, %zu), ours/x11grab's where they differ:%s\n", oursOptions.size(), theirOptions.size(),
                optionDifferences(oursOptions, theirOptions).c_str());
    std::error_code ec;
    fs::remove_all(temp, ec);
    const double theirFrames = medianOf(theirs, &Run::frames);
    std::printf("frames_ratio_vs_x11grab=%.3f\n", theirFrames > 0 ? medianOf(ours, &Run::frames) / theirFrames : 0.0);
    const double theirPeak = medianOf(theirs, &Run::peak);
    std::printf("peak_rss_ratio_vs_x11grab=%.3f\n", theirPeak > 0 ? medianOf(ours, &Run::peak) / theirPeak : 0.0);
    std::printf("cpu_per_frame_ratio_vs_x11grab=%.3f\n", median(frameRatios));
    std::printf("cpu_ratio_vs_x11grab=%.3f\n", median(ratios));
    return 0;
}
