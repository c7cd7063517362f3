// How soon a scheduled recording's first picture comes after its set time, against a program that
// sleeps until the same instant and then starts `ffmpeg -f x11grab`.
//
// Each run sets a start --lead (3) seconds ahead. Ours: the schedule center, on the host clock, starts the
// recording controller on the live system (the recorder helper, prepared ahead as the application does,
// whole display, 30 fps, no countdown, no sound) and the recording is stopped once it runs; its first picture is where the recording's
// manifest puts its time line's origin (host clock, turned into wall-clock time). Theirs: a child forked
// before the schedule sleeps until the same wall-clock instant and runs ffmpeg grabbing the display with
// wall-clock timestamps; its first packet's timestamp is its first picture. Both run at once against
// a screen a painter keeps changing. --runs (10) of each; the lag is first picture minus set time, and
// the medians are compared. Run under scripts/with-test-services.sh.
//
// Last line: schedule_start_vs_timed_ffmpeg=<ffmpeg's median lag / ours>.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/KorvantoApp/controller/RecorderModel.h"
#include "app/KorvantoApp/engines/LiveEnvironment.h"
#include "app/KorvantoApp/schedule/ScheduleCenter.h"
#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "bench/support/BenchSupport.h"
#include "core/session/Manifest.h"
#include "platform/exec/Executor.h"

using namespace korvanto;
using namespace korvanto::bench;
namespace fs = std::filesystem;
using WallClock = std::chrono::system_clock;

namespace {

double wallSeconds(WallClock::time_point t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

// A child that sleeps until `at` on the wall clock, then becomes ffmpeg grabbing the display: one
// packet, copied with its wall-clock timestamp into a frame checksum list at `out`.
pid_t startTimedGrab(const std::string& ffmpeg, WallClock::time_point at, const fs::path& out) {
    const std::vector<std::string> args = {
        ffmpeg, "-hide_banner", "-loglevel", "error", "-nostdin", "-use_wallclock_as_timestamps", "1", "-f", "x11grab",
        "-framerate", "30", "-draw_mouse", "0", "-i", std::getenv("DISPLAY"), "-frames:v", "1", "-c:v", "copy",
        "-copyts", "-f", "framecrc", "-y", out.string()};
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto since = at.time_since_epoch();
    timespec wake{};
    wake.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    wake.tv_nsec = long(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() % 1'000'000'000);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &wake, nullptr) == EINTR) {
    }
    execv(argv[0], argv.data());
    _exit(127);
}

// The host-clock instant of the first picture a session folder's manifest states (the origin of its
// time line plus where its first part starts), or nullopt.
std::optional<double> firstPictureHostSeconds(const fs::path& dir) {
    const auto manifest = Manifest::load(dir);
    if (!manifest || !manifest->hostOrigin || manifest->hostOrigin->timescale <= 0) return std::nullopt;
    const double first = manifest->parts.empty() ? 0.0 : manifest->parts.front().startSeconds;
    return manifest->hostOrigin->seconds() + first;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 10;
    double lead = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--lead") == 0) lead = std::max(1.0, std::atof(argv[i + 1]));
    }
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "schedule_start_bench: no DISPLAY (run under scripts/with-test-services.sh)\n");
        return 1;
    }
    const auto ffmpeg = onPath("ffmpeg");
    if (!ffmpeg) {
        std::fprintf(stderr, "schedule_start_bench: ffmpeg not found\n");
        return 1;
    }
    const fs::path temp = fs::temp_directory_path() / ("schedule-start-bench-" + std::to_string(getpid()));
    fs::create_directories(temp / "save");
    fs::create_directories(temp / "sessions");
    const pid_t painter = startColourPainter();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    std::vector<double> ours, theirs;
    int failures = 0;
    {
        // The main queue runs on the host clock: the center's ticks and the controller's waits are real.
        auto main = ManualExecutor::make(std::make_shared<SystemClock>());
        MainExecutor::Scope scope{main};
        MemoryDefaultsStore defaults;
        AppSettings settings{defaults};
        settings.countdown.set(0);
        settings.saveFolder.set(temp / "save");
        settings.mode.set(RecordMode::display);
        settings.fps.set(30);
        auto environment = std::make_shared<LiveEnvironment>();
        environment->prepareRecorder();  // as the application does once it has shown itself
        auto model = RecorderModel::make(environment, Storage(temp / "save", temp / "sessions"), &settings, false);
        model->refreshDisplays();
        if (model->displays().empty()) {
            std::fprintf(stderr, "schedule_start_bench: no display listed\n");
            stopChild(painter);
            return 1;
        }
        model->micChoice.set(MicChoice::none());
        model->systemAudio.set(false);
        ScheduleCenter center;
        center.attach(model);
        std::set<fs::path> seenSessions;

        for (int run = 1; run <= runs; ++run) {
            const auto at = WallClock::now() + std::chrono::milliseconds(std::llround(lead * 1000));
            const fs::path grabList = temp / ("grab-" + std::to_string(run) + ".crc");
            const pid_t grab = startTimedGrab(*ffmpeg, at, grabList);
            if (!center.schedule(at, std::nullopt, std::nullopt)) {
                std::fprintf(stderr, "schedule_start_bench: the schedule was refused\n");
                stopChild(grab);
                stopChild(painter);
                return 1;
            }
            const auto phaseIs = [&](Phase::Kind kind) { return model->phase().kind == kind; };
            // When the controller was asked to start (the center's tick on the set time).
            main->runUntil([&] { return !phaseIs(Phase::Kind::idle) || (!center.at() && !center.busy()); },
                           std::chrono::milliseconds(std::llround(lead * 1000) + 5'000));
            const double asked = wallSeconds(WallClock::now()) - wallSeconds(at);
            main->runUntil([&] { return phaseIs(Phase::Kind::recording) || (!center.at() && !center.busy() && phaseIs(Phase::Kind::idle) && center.note()); },
                           std::chrono::milliseconds(std::llround(lead * 1000) + 30'000));
            const bool recorded = phaseIs(Phase::Kind::recording);
            if (!recorded)
                std::fprintf(stderr, "run %d: our recording did not start: %s\n", run,
                             center.note().value_or(model->errorMessage().value_or("(no note)")).c_str());
            else {
                // A moment of recording, then stop.
                const auto began = std::chrono::steady_clock::now();
                main->runUntil([&] { return secondsSince(began) >= 0.5; }, std::chrono::milliseconds(600));
                auto stopping = spawn(model->stop(), whileAlive(model->weak()));
                main->runUntil([&] { return stopping.isDone(); }, std::chrono::milliseconds(60'000));
            }
            center.cancel(true);
            center.dismissNote();
            if (!phaseIs(Phase::Kind::idle)) model->newRecording();

            int status = 0;
            waitpid(grab, &status, 0);
            const auto theirFirst = firstPacketSeconds(grabList);
            std::optional<double> ourFirst;
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(temp / "sessions", ec)) {
                if (!entry.is_directory() || seenSessions.count(entry.path())) continue;
                seenSessions.insert(entry.path());
                if (auto host = firstPictureHostSeconds(entry.path())) ourFirst = *host + wallMinusHost();
                if (auto manifest = Manifest::load(entry.path()))
                    for (const auto& note : manifest->notes)
                        if (note.rfind("start timing", 0) == 0) std::printf("run %d: recorder %s\n", run, note.c_str());
            }
            const double set = wallSeconds(at);
            if (!recorded || !ourFirst || !theirFirst) {
                std::printf("run %d: ours %s, ffmpeg %s\n", run, ourFirst ? "ok" : "no first picture",
                            theirFirst ? "ok" : "no first picture");
                ++failures;
                continue;
            }
            ours.push_back(*ourFirst - set);
            theirs.push_back(*theirFirst - set);
            std::printf("run %d: first picture after the set time: ours %.3f s (controller asked at %.3f s), ffmpeg %.3f s\n",
                        run, ours.back(), asked, theirs.back());
            std::fflush(stdout);
        }
    }
    stopChild(painter);
    std::error_code ec;
    fs::remove_all(temp, ec);
    if (ours.empty()) {
        std::fprintf(stderr, "schedule_start_bench: no run gave both first pictures\n");
        return 1;
    }
    const double oursMedian = median(ours), theirMedian = median(theirs);
    std::printf("ours: median lag %.3f s (min %.3f, max %.3f) over %zu runs\n", oursMedian,
                *std::min_element(ours.begin(), ours.end()), *std::max_element(ours.begin(), ours.end()), ours.size());
    std::printf("ffmpeg x11grab: median lag %.3f s (min %.3f, max %.3f)\n", theirMedian,
                *std::min_element(theirs.begin(), theirs.end()), *std::max_element(theirs.begin(), theirs.end()));
    if (failures) std::printf("runs without a result: %d\n", failures);
    std::printf("our median lag within 0.5 s: %s\n", oursMedian <= 0.5 ? "yes" : "no");
    // A lag of ours below one picture (33 ms at 30 fps) counts as one picture's time.
    std::printf("schedule_start_vs_timed_ffmpeg=%.3f\n", theirMedian / std::max(oursMedian, 1.0 / 30));
    return 0;
}
