// Start-up of the application: from the exec of `lumbrevix` to its panel mapped on the display, against a
// bare QApplication showing a 460 × 300 tool window (this program with "--bare"), in the same run and
// on the same display. Run it under scripts/with-test-services.sh. Also measured: the processor time both
// programs spent until then (all their threads), which a busy machine disturbs far less than the wall
// clock. Both run in a session bus, as in a desktop session. Last line: startup_ratio_vs_bare_qt=<ours/theirs>
// (target ≤ 2.0).

#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

#include "bench/support/BenchSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

int bare(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    window.resize(460, 300);
    window.show();
    return QApplication::exec();
}

// The processor time of every thread of `pid` so far, in seconds (the scheduler's nanosecond count).
double cpuSeconds(pid_t pid) {
    double total = 0;
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream in(task.path() / "schedstat");
        double nanoseconds = 0;
        if (in >> nanoseconds) total += nanoseconds / 1e9;
    }
    return total;
}

struct Startup {
    double seconds = -1;  // wall clock
    double cpu = -1;
};

// From the spawn of `argv` to the map of a top-level window 460 wide; negative seconds on failure.
Startup timeToPanel(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return {};
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);

    const auto start = Clock::now();
    pid_t pid = korvanto::bench::startProgram(argv, extraEnv);
    if (pid < 0) return {};
    double seconds = -1, cpu = -1;
    while (seconds < 0 && Clock::now() - start < std::chrono::seconds(60)) {
        xcb_generic_event_t* event = xcb_wait_for_event(c);
        if (!event) break;
        if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
            auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
            xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, map->window), nullptr);
            if (g && g->width == 460) {
                seconds = std::chrono::duration<double>(Clock::now() - start).count();
                cpu = cpuSeconds(pid);
            }
            free(g);
        }
        free(event);
    }
    ::kill(pid, SIGINT);
    for (int i = 0; i < 50; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            break;
        }
        usleep(100'000);
    }
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    xcb_disconnect(c);
    return {seconds, cpu};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--bare") return bare(argc, argv);
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "startup_bench: needs an X display (run it under scripts/with-test-services.sh)\n");
        return 1;
    }
    const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe");
    // A desktop session always has a session bus, and both programs' accessibility bridges talk to it at
    // start. Without one, each start would launch a bus of its own (dbus-launch), a cost no user meets:
    // the rounds then run in a session bus of their own, as in a desktop session.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        std::vector<std::string> args{"dbus-run-session", "--", self.string()};
        for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
        std::vector<char*> raw;
        for (auto& a : args) raw.push_back(a.data());
        raw.push_back(nullptr);
        ::execvp(raw[0], raw.data());
        std::fprintf(stderr, "startup_bench: dbus-run-session could not start; measuring without a session bus\n");
    }
    const std::filesystem::path app = self.parent_path() / "lumbrevix";
    std::vector<double> ours, theirs, oursCpu, theirsCpu;
    // Nine rounds, each program first in turn, so a busy moment of the machine falls on both alike.
    for (int round = 0; round < 9; ++round) {
        char templ[] = "/tmp/lumbrevix-startup-XXXXXX";
        const std::filesystem::path home = ::mkdtemp(templ);
        std::filesystem::create_directories(home / "run");
        std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
        const std::vector<std::string> env{"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                           "XDG_RUNTIME_DIR=" + (home / "run").string(), "QT_QPA_PLATFORM=xcb"};
        Startup bareRun, appRun;
        if (round % 2 == 0) {
            bareRun = timeToPanel({self.string(), "--bare"}, env);
            appRun = timeToPanel({app.string()}, env);
        } else {
            appRun = timeToPanel({app.string()}, env);
            bareRun = timeToPanel({self.string(), "--bare"}, env);
        }
        std::filesystem::remove_all(home);
        if (bareRun.seconds < 0 || appRun.seconds < 0) {
            std::fprintf(stderr, "startup_bench: round %d: no panel appeared\n", round);
            return 1;
        }
        theirs.push_back(bareRun.seconds);
        ours.push_back(appRun.seconds);
        theirsCpu.push_back(bareRun.cpu);
        oursCpu.push_back(appRun.cpu);
        std::printf("round %d: lumbrevix %.3f s (cpu %.3f s), bare Qt %.3f s (cpu %.3f s)\n", round, appRun.seconds,
                    appRun.cpu, bareRun.seconds, bareRun.cpu);
    }
    const double a = median(ours), b = median(theirs);
    const double ac = median(oursCpu), bc = median(theirsCpu);
    std::printf("median cpu: lumbrevix %.3f s, bare Qt %.3f s\n", ac, bc);
    std::printf("startup_cpu_ratio_vs_bare_qt=%.2f\n", ac / bc);
    std::printf("median: lumbrevix %.3f s, bare Qt %.3f s\n", a, b);
    std::printf("startup_ratio_vs_bare_qt=%.2f\n", a / b);
    return 0;
}
