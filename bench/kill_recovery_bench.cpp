// What a crash costs: the recorder helper records the display (1080p30, a window repainted 60 times a
// second), is killed with SIGKILL at a random instant 1–8 s after "started" (and once at exactly 1.0 s),
// and its session is recovered into the mixed file. For each run: the recorded seconds of the helper's
// last status line, the length of the recovered file, the loss between them, and whether every frame
// decodes. Needs DISPLAY: run under scripts/with-test-services.sh. Options: --runs N (20), --seed N.
// Baseline in the same run: the loss allowed (1.0 s). Last lines: recovered_runs=<n>/<runs>,
// worst_loss_s=<seconds>, loss_ratio_vs_allowed=<worst loss / 1.0 s>.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "core/assembly/Assembler.h"
#include "core/recorder/RecorderClient.h"

using namespace korvanto;
using namespace korvanto::bench;
namespace fs = std::filesystem;

namespace {

struct Run {
    double killAfter = 0;
    double elapsed = 0;    // the last status line's recorded seconds
    double recovered = -1;  // length of the recovered mixed file
    bool decodes = false;
    std::string decodeErrors;
};

Run killedRun(const fs::path& dir, double killAfter) {
    Run result;
    result.killAfter = killAfter;
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false, ended = false;
    double elapsed = 0;
    auto client = RecorderClient::make(RecorderClient::helperPath());
    client->setOnMessage([&](const RecorderMessage& m) {
        std::lock_guard lock(mutex);
        if (m.kind == "started" || m.kind == "startFailed") started = true;
        if (m.kind == "status" && m.elapsed) elapsed = *m.elapsed;
        changed.notify_all();
    });
    client->setOnExit([&](const std::string&) {
        std::lock_guard lock(mutex);
        ended = true;
        changed.notify_all();
    });
    if (client->launch() || !client->waitForHello()) return result;
    RecorderMessage start("start");
    start.dir = dir.string();
    CaptureOptions options;
    options.systemAudio = false;
    options.showsCursor = false;
    start.options = options;
    start.orphanGrace = 30;
    client->send(start);
    {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, std::chrono::seconds(30), [&] { return started; })) return result;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(killAfter));
    client->kill();
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return ended; });
        result.elapsed = elapsed;
    }
    auto mix = Assembler::recover(dir, true, true, 5);
    if (!mix) return result;
    const std::string length = runProgram({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                           "csv=p=0", mix->string()})
                                   .output;
    result.recovered = length.empty() ? -1 : std::atof(length.c_str());
    // Every frame decoded by ffprobe, which complains of any damage (the ffmpeg program would also
    // complain of frames closer than its own frame-rate grid, which is no damage).
    result.decodeErrors = runProgram({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                      "stream=nb_read_frames", "-of", "csv=p=0", mix->string()})
                              .errors;
    result.decodes = result.decodeErrors.empty();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 20;
    unsigned seed = std::random_device{}();
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--seed") == 0) seed = unsigned(std::atoll(argv[i + 1]));
    }
    if (!std::getenv("DISPLAY") || runs < 1) {
        std::fprintf(stderr, "usage: DISPLAY=:N kill_recovery_bench [--runs N] [--seed N]\n");
        return 2;
    }
    char pattern[] = "/tmp/lumbrevix-kill-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path temp = pattern;
    const pid_t painter = startColourPainter();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    std::mt19937 random(seed);
    std::uniform_real_distribution<double> instant(1.0, 8.0);
    const double allowed = 1.0;
    int recovered = 0;
    double worst = 0;
    std::printf("seed %u\n", seed);
    for (int i = 0; i < runs; ++i) {
        const double killAfter = i == 0 ? 1.0 : instant(random);
        const Run r = killedRun(temp / ("run-" + std::to_string(i)), killAfter);
        const bool ok = r.recovered > 0 && r.decodes;
        const double loss = ok ? std::max(0.0, r.elapsed - r.recovered) : r.elapsed;
        recovered += ok ? 1 : 0;
        worst = std::max(worst, loss);
        std::printf("run %2d: killed %.2f s after started, status elapsed %.2f s, recovered %.2f s, loss %.2f s%s\n",
                    i + 1, killAfter, r.elapsed, r.recovered, loss, ok ? "" : " (NOT recovered or not decodable)");
        if (!r.decodeErrors.empty()) std::printf("  decoder: %s", r.decodeErrors.substr(0, 300).c_str());
        std::fflush(stdout);
    }
    stopChild(painter);
    std::error_code ec;
    fs::remove_all(temp, ec);
    std::printf("recovered_runs=%d/%d\n", recovered, runs);
    std::printf("worst_loss_s=%.3f\n", worst);
    std::printf("loss_ratio_vs_allowed=%.3f\n", worst / allowed);
    return 0;
}
