// How soon a recording's first picture comes after the start is asked for, and how soon the recorder
// helper is gone after the application was killed; against ffmpeg started the same way.
//
// Each run of ours forks a stand-in for the application that does what the application's helper engine
// does: it starts the recorder helper (lumbrevix-recorder, next to this program) ahead, as the
// application does at launch and after each start, waits for its "hello", and 1.5 s later (the request)
// sends "start" (whole display, 30 fps, orphan grace 0, the application's own sound left out) and waits
// for "started". The first picture is the recording's origin as its manifest gives it (the picture
// written at the start of the time line). A second later the stand-in is killed (SIGKILL) and the
// helper's exit is timed from the kill. The same again with the helper started at the request (the
// earlier way, and a start that finds no helper ready). Theirs: ffmpeg started at the request, grabbing the display (and opening the sound server when
// ours records sound) with wall-clock stamps: its first packet's stamp is its first picture.
//
// Four settings, --runs (8) each of ours and theirs: quiet and busy (--busy-loops N per core, 2 by
// default, started by the benchmark), each without sound and with system sound and microphone (a 440 Hz tone plays on the
// test output meanwhile). A painter keeps the screen changing. Run under scripts/with-test-services.sh.
//
// --helper PATH runs another build's helper (an earlier one, to compare); --quiet-only leaves out the
// busy settings.
//
// Last line: start_lag_vs_ffmpeg=<ffmpeg's p95 lag / ours>, busy with sound.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "core/recorder/RecorderClient.h"
#include "core/session/Manifest.h"

using namespace korvanto;
using namespace korvanto::bench;
namespace fs = std::filesystem;

namespace {

constexpr const char* kMicrophone = "lumbrevix_test_out.monitor";

double hostSeconds() { return RecorderIPC::hostSeconds(); }

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t at = std::min(values.size() - 1, std::size_t(std::ceil(p * double(values.size())) - 1));
    return values[at];
}

// What the application stand-in reports through its pipe once the helper answered the start.
struct StartReport {
    double requested = 0;  // host seconds before the helper was started
    double hello = 0;
    double started = 0;    // "started" arrived (0: the start failed or timed out)
    pid_t helper = -1;
};

// Child process: the application's start of a recording through the helper, then waits to be killed.
[[noreturn]] void runApplication(int reportFd, const fs::path& helper, const fs::path& dir, bool sound, bool standby) {
    StartReport report;
    report.requested = hostSeconds();
    auto client = RecorderClient::make(helper);
    std::mutex lock;
    std::condition_variable changed;
    std::optional<std::string> answer;
    client->setOnMessage([&](const RecorderMessage& message) {
        if (message.kind != "started" && message.kind != "startFailed") return;
        std::lock_guard guard(lock);
        if (!answer) answer = message.kind == "started" ? "started" : message.error.value_or(RemoteError{}).message;
        changed.notify_all();
    });
    if (!client->launch()) {
        report.helper = client->pid();
        if (client->waitForHello()) {
            report.hello = hostSeconds();
            if (standby) {
                // The helper was started ahead, as the application does at its launch and after each
                // start: the user's request comes a while later.
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                report.requested = hostSeconds();
            }
            RecorderMessage start("start");
            start.dir = dir.string();
            CaptureOptions options;
            options.fps = 30;
            options.systemAudio = sound;
            if (sound) options.microphoneUID = kMicrophone;
            options.excludeAudioOfPID = static_cast<std::int32_t>(::getpid());
            start.options = options;
            start.orphanGrace = 0;
            client->send(start);
            std::unique_lock guard(lock);
            changed.wait_for(guard, std::chrono::seconds(30), [&] { return answer.has_value(); });
            if (answer == std::optional<std::string>("started")) report.started = hostSeconds();
            else std::fprintf(stderr, "start_latency_bench: the start failed: %s\n", answer.value_or("no answer").c_str());
        }
    }
    (void)::write(reportFd, &report, sizeof report);
    for (;;) ::pause();
}

struct Setting {
    bool busy = false;
    bool sound = false;
    std::string name() const { return std::string(busy ? "busy" : "quiet") + (sound ? ", sound" : ", no sound"); }
};

struct Figures {
    std::vector<double> ours, oursStarted, launched, theirs, exits;
};

// The first picture of one of our recordings, after the request; the helper's exit after the kill.
struct OurRun {
    std::optional<double> firstPicture;
    std::optional<double> started;
    std::optional<double> exit;
};

OurRun runOurs(const fs::path& helper, const fs::path& dir, bool sound, bool standby, int run) {
    OurRun result;
    int fds[2];
    if (::pipe(fds) != 0) return result;
    const pid_t app = ::fork();
    if (app == 0) {
        ::close(fds[0]);
        runApplication(fds[1], helper, dir, sound, standby);
    }
    ::close(fds[1]);
    StartReport report;
    const bool read = ::read(fds[0], &report, sizeof report) == static_cast<ssize_t>(sizeof report);
    ::close(fds[0]);
    if (read && report.started > 0) {
        result.started = report.started - report.requested;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    // The application is killed; the helper (ours again once its parent is gone) closes by itself.
    const double killed = hostSeconds();
    ::kill(app, SIGKILL);
    ::waitpid(app, nullptr, 0);
    if (read && report.helper > 0) {
        int status = 0;
        pid_t waited = -1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
        while ((waited = ::waitpid(report.helper, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (waited == report.helper) result.exit = hostSeconds() - killed;
        else {
            std::fprintf(stderr, "run %d: the helper did not exit within 40 s of the kill\n", run);
            ::kill(report.helper, SIGKILL);
            ::waitpid(report.helper, nullptr, 0);
        }
    }
    if (auto manifest = Manifest::load(dir); manifest && manifest->hostOrigin && manifest->hostOrigin->timescale > 0) {
        const double first = manifest->parts.empty() ? 0.0 : manifest->parts.front().startSeconds;
        result.firstPicture = manifest->hostOrigin->seconds() + first - report.requested;
        for (const auto& note : manifest->notes)
            if (note.rfind("start timing", 0) == 0 || note.rfind("start trace", 0) == 0 || note.rfind("sound joined", 0) == 0)
                std::printf("  run %d: %s\n", run, note.c_str());
        for (const auto& note : manifest->notes)
            if (note.rfind("closed by the recorder helper", 0) == 0 || note.rfind("finish timing", 0) == 0 || note.find("for the finish") != std::string::npos ||
                note.rfind("stop trace", 0) == 0)
                std::printf("  run %d: %s\n", run, note.c_str());
    }
    return result;
}

// ffmpeg started now: its first picture's wall-clock stamp, after now, in seconds.
std::optional<double> runTheirs(const std::string& ffmpeg, const fs::path& list, bool sound) {
    std::vector<std::string> args = {ffmpeg, "-hide_banner", "-loglevel", "error", "-nostdin",
                                     "-use_wallclock_as_timestamps", "1", "-f", "x11grab", "-framerate", "30",
                                     "-i", std::getenv("DISPLAY")};
    if (sound) args.insert(args.end(), {"-f", "pulse", "-i", "default"});
    args.insert(args.end(), {"-map", "0:v", "-frames:v", "1", "-c:v", "copy", "-copyts", "-f", "framecrc", "-y",
                             list.string()});
    const double offset = wallMinusHost();
    const double requested = hostSeconds();
    const pid_t pid = startProgram(args);
    if (pid < 0) return std::nullopt;
    ::waitpid(pid, nullptr, 0);
    const auto first = firstPacketSeconds(list);
    if (!first) return std::nullopt;
    return *first - offset - requested;
}

std::vector<pid_t> startBusyLoops(int count) {
    std::vector<pid_t> loops;
    for (int i = 0; i < count; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            volatile unsigned long spin = 0;
            for (;;) spin = spin + 1;
        }
        if (pid > 0) loops.push_back(pid);
    }
    return loops;
}

std::string summary(const std::vector<double>& values) {
    if (values.empty()) return "no result";
    char text[128];
    std::snprintf(text, sizeof text, "p50 %.3f s, p95 %.3f s, max %.3f s (%zu runs)", percentile(values, 0.5),
                  percentile(values, 0.95), percentile(values, 1.0), values.size());
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 8;
    bool quietOnly = false;
    int loopsPerCore = 2;
    fs::path helper = RecorderClient::helperPath();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--quiet-only") == 0) quietOnly = true;
        else if (std::strcmp(argv[i], "--busy-loops") == 0 && i + 1 < argc) loopsPerCore = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--helper") == 0 && i + 1 < argc) helper = argv[++i];
    }
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "start_latency_bench: no DISPLAY (run under scripts/with-test-services.sh)\n");
        return 1;
    }
    const auto ffmpeg = onPath("ffmpeg");
    if (!ffmpeg) {
        std::fprintf(stderr, "start_latency_bench: ffmpeg not found\n");
        return 1;
    }
    if (!fs::exists(helper)) {
        std::fprintf(stderr, "start_latency_bench: %s not found\n", helper.c_str());
        return 1;
    }
    // A helper whose application was killed becomes this process's child, so its exit can be waited for.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const fs::path temp = fs::temp_directory_path() / ("start-latency-bench-" + std::to_string(getpid()));
    fs::create_directories(temp);
    const pid_t painter = startColourPainter();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));

    std::vector<Setting> settings = {{false, false}, {false, true}};
    if (!quietOnly) settings.insert(settings.end(), {{true, false}, {true, true}});
    std::vector<Figures> figures(settings.size());
    int counter = 0;
    for (std::size_t s = 0; s < settings.size(); ++s) {
        const Setting setting = settings[s];
        std::printf("== %s%s\n", setting.name().c_str(),
                    setting.busy ? (" (" + std::to_string(loopsPerCore * cores) + " busy loops)").c_str() : "");
        std::fflush(stdout);
        pid_t tone = -1;
        if (setting.sound)
            tone = startProgram({*ffmpeg, "-hide_banner", "-loglevel", "error", "-nostdin", "-re", "-f", "lavfi", "-i",
                                 "sine=frequency=440:sample_rate=48000", "-f", "pulse", "-stream_name", "tone",
                                 "default"});
        std::vector<pid_t> loops = setting.busy ? startBusyLoops(loopsPerCore * cores) : std::vector<pid_t>{};
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        for (int run = 1; run <= runs; ++run) {
            ++counter;
            const OurRun ours = runOurs(helper, temp / ("rec-" + std::to_string(counter)), setting.sound, true, run);
            const OurRun launched = runOurs(helper, temp / ("launched-" + std::to_string(counter)), setting.sound, false, run);
            const auto theirs = runTheirs(*ffmpeg, temp / ("grab-" + std::to_string(counter) + ".crc"), setting.sound);
            const auto text = [](const std::optional<double>& v) { return v ? std::to_string(*v) : std::string("none"); };
            std::printf("run %d: first picture after the request: ours %s (\"started\" %s), helper launched at the "
                        "request %s, ffmpeg %s; helper gone %s and %s after the app was killed\n",
                        run, text(ours.firstPicture).c_str(), text(ours.started).c_str(),
                        text(launched.firstPicture).c_str(), text(theirs).c_str(), text(ours.exit).c_str(),
                        text(launched.exit).c_str());
            std::fflush(stdout);
            if (ours.firstPicture) figures[s].ours.push_back(*ours.firstPicture);
            if (ours.started) figures[s].oursStarted.push_back(*ours.started);
            if (launched.firstPicture) figures[s].launched.push_back(*launched.firstPicture);
            if (theirs) figures[s].theirs.push_back(*theirs);
            for (const OurRun* r : {&ours, &launched})
                if (r->exit) figures[s].exits.push_back(*r->exit);
        }
        for (pid_t loop : loops) stopChild(loop);
        if (tone > 0) stopChild(tone);
    }
    stopChild(painter);
    std::error_code ec;
    fs::remove_all(temp, ec);

    std::printf("\nlag from the request to the first picture:\n");
    for (std::size_t s = 0; s < settings.size(); ++s) {
        std::printf("%s:\n  ours (helper ready)         %s\n  ours, \"started\" arrives    %s\n  ours, helper launched then  "
                    "%s\n  ffmpeg                      %s\n  helper exit after the app was killed: %s\n",
                    settings[s].name().c_str(), summary(figures[s].ours).c_str(), summary(figures[s].oursStarted).c_str(),
                    summary(figures[s].launched).c_str(), summary(figures[s].theirs).c_str(),
                    summary(figures[s].exits).c_str());
    }
    const Figures& last = figures.back();
    if (last.ours.empty() || last.theirs.empty()) {
        std::fprintf(stderr, "start_latency_bench: no result for %s\n", settings.back().name().c_str());
        return 1;
    }
    const double oursP95 = percentile(last.ours, 0.95), theirsP95 = percentile(last.theirs, 0.95);
    std::printf("ours p95 within 0.5 s (%s): %s\n", settings.back().name().c_str(), oursP95 <= 0.5 ? "yes" : "no");
    std::printf("start_lag_vs_ffmpeg=%.3f\n", theirsP95 / std::max(oursP95, 1.0 / 30));
    return 0;
}
