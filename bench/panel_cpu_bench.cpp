// What the panel costs while recording: the CPU seconds of the `lumbrevix` process and of the recorder
// helper it runs (the panel is a window left out of the recording: it must not make the helper's still
// screen cost more) during a 20 s display
// recording with the recording view shown (its clock, size, levels and waveform refreshed ten times a
// second), against a 20 s recording of the same program in the same run with the panel hidden. The
// recordings are started with Return in the panel and with the record hot key, the panel is hidden with
// Escape, as a user does; xdotool sends the keys. Run it under scripts/with-test-services.sh. Last line:
// panel_cpu_ratio_visible_vs_hidden=<shown/hidden, app and helpers together> (target ≤ 1.3).

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "bench/support/BenchSupport.h"


namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using korvanto::bench::runProgram;
using korvanto::bench::startProgram;

constexpr double kMeasureSeconds = 20;

// User + system CPU seconds of one process from /proc; -1 when it is gone.
double cpuSecondsOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return -1;
    // Fields after the command name, which is in parentheses and may hold spaces.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int index = 3; rest >> field; ++index) {
        if (index == 14) utime = std::stoull(field);
        if (index == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The live descendants of a process (the recorder helper and what it runs).
std::vector<pid_t> descendantsOf(pid_t pid) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream children(task.path() / "children");
        pid_t child = 0;
        while (children >> child) {
            found.push_back(child);
            for (pid_t more : descendantsOf(child)) found.push_back(more);
        }
    }
    return found;
}

double descendantsCpu(pid_t pid) {
    double sum = 0;
    for (pid_t child : descendantsOf(pid)) sum += std::max(0.0, cpuSecondsOf(child));
    return sum;
}

std::string xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv).output;
}

// The panel's window (the visible top-level 460 wide named Lumbrevix), or "".
std::string panelWindow() {
    std::istringstream ids(xdotool({"search", "--onlyvisible", "--name", "^Lumbrevix$"}));
    std::string id;
    while (ids >> id) {
        if (xdotool({"getwindowgeometry", id}).find("Geometry: 460x") != std::string::npos) return id;
    }
    return {};
}

template <class F>
bool waitFor(F done, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return done();
}

// The delivered recordings: movies outside the hidden folders (the sessions' own files, the assembly's
// work in progress and the backups are there).
std::vector<fs::path> delivered(const fs::path& videos) {
    std::vector<fs::path> files;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(videos, error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (it->path().filename().string().starts_with('.')) {
            if (it->is_directory(error)) it.disable_recursion_pending();
            continue;
        }
        if (it->path().extension() == ".mp4") files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(100ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

struct Measured {
    double app = 0;      // CPU seconds of the application process
    double helpers = 0;  // of its descendants over the same time
};

Measured measure(pid_t app) {
    const double appBefore = cpuSecondsOf(app), helpersBefore = descendantsCpu(app);
    std::this_thread::sleep_for(std::chrono::duration<double>(kMeasureSeconds));
    return {cpuSecondsOf(app) - appBefore, descendantsCpu(app) - helpersBefore};
}

int fail(const char* what, pid_t app, pid_t windowManager) {
    std::fprintf(stderr, "panel_cpu_bench: %s\n", what);
    stop(app);
    stop(windowManager);
    return 1;
}

}  // namespace

int main() {
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "panel_cpu_bench: needs an X display (run it under scripts/with-test-services.sh)\n");
        return 1;
    }
    const fs::path self = fs::canonical("/proc/self/exe");
    const fs::path program = self.parent_path() / "lumbrevix";
    char templ[] = "/tmp/lumbrevix-panelcpu-XXXXXX";
    const fs::path home = ::mkdtemp(templ);
    const fs::path videos = home / "Videos";
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    fs::create_directories(home / ".config" / "org.lumbrevix.Lumbrevix");
    // No countdown: the measured time is recording time.
    std::ofstream(home / ".config" / "org.lumbrevix.Lumbrevix" / "defaults.json") << R"({"countdown": 0})";
    const std::vector<std::string> env{"HOME=" + home.string(),
                                       "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                       "XDG_DATA_HOME=" + (home / ".local/share").string(),
                                       "XDG_STATE_HOME=" + (home / ".local/state").string(),
                                       "XDG_VIDEOS_DIR=" + videos.string(),
                                       "XDG_RUNTIME_DIR=" + (home / "run").string(),
                                       "LANG=et_EE.UTF-8",
                                       "QT_QPA_PLATFORM=xcb"};

    const pid_t windowManager = startProgram({"openbox", "--sm-disable"}, env);
    std::this_thread::sleep_for(500ms);
    const pid_t app = startProgram({program.string()}, env);
    if (app < 0) return fail("lumbrevix did not start", app, windowManager);
    std::string panel;
    if (!waitFor([&] { return !(panel = panelWindow()).empty(); }, 60s)) return fail("no panel", app, windowManager);
    std::this_thread::sleep_for(2s);

    // Shown: Return in the panel starts the recording; the recording view stays on screen.
    xdotool({"windowfocus", "--sync", panel});
    xdotool({"key", "Return"});
    std::this_thread::sleep_for(3s);
    if (panelWindow().empty()) return fail("the panel left the screen while recording", app, windowManager);
    const Measured shown = measure(app);
    xdotool({"key", "ctrl+super+a"});
    if (!waitFor([&] { return delivered(videos).size() == 1; }, 120s))
        return fail("the first recording was not delivered", app, windowManager);
    std::this_thread::sleep_for(2s);

    // Hidden: the record hot key starts the next recording, Escape hides the panel.
    xdotool({"key", "ctrl+super+a"});
    std::this_thread::sleep_for(2s);
    if (!(panel = panelWindow()).empty()) {
        xdotool({"windowfocus", "--sync", panel});
        xdotool({"key", "Escape"});
    }
    std::this_thread::sleep_for(1s);
    if (!panelWindow().empty()) return fail("the panel did not hide", app, windowManager);
    const Measured hidden = measure(app);
    xdotool({"key", "ctrl+super+a"});
    if (!waitFor([&] { return delivered(videos).size() == 2; }, 120s))
        return fail("the second recording was not delivered", app, windowManager);

    for (const auto& file : delivered(videos)) {
        const auto probe = runProgram({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                       "default=nw=1:nk=1", file.string()});
        std::printf("recorded %s: %.1f s\n", file.filename().c_str(), std::atof(probe.output.c_str()));
    }
    stop(app);
    stop(windowManager);
    fs::remove_all(home);

    std::printf("recording view shown: app %.2f CPU s, helpers %.2f CPU s in %.0f s\n", shown.app, shown.helpers,
                kMeasureSeconds);
    std::printf("panel hidden:         app %.2f CPU s, helpers %.2f CPU s in %.0f s\n", hidden.app, hidden.helpers,
                kMeasureSeconds);
    if (hidden.app <= 0 || hidden.helpers <= 0) {
        std::fprintf(stderr, "panel_cpu_bench: no CPU time measured with the panel hidden\n");
        return 1;
    }
    std::printf("app alone: %.2f; helpers alone: %.2f\n", shown.app / hidden.app, shown.helpers / hidden.helpers);
    std::printf("panel_cpu_ratio_visible_vs_hidden=%.2f\n", (shown.app + shown.helpers) / (hidden.app + hidden.helpers));
    return 0;
}
