#pragma once
// Helpers for tests: temporary folders and outside tools used as judges (ffprobe, ffmpeg).

#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <sched.h>

namespace korvanto::testing {

// A quiet NaN, for the cases that feed one where a finite number belongs.
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Asks `condition` every 20 ms until it holds or `limit` has passed: whether it held.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit);

// A fresh folder under the system's temporary folder, removed with everything in it at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Ends (SIGKILL) every other process of this user whose command line names a file inside `folder`: what
// a test's programs started in sessions of their own (a desktop bus's activated services start the
// accessibility bus that way) and left running with their sockets in the test's folder. How many it ended.
int endProcessesNaming(const std::filesystem::path& folder);

// A small tmpfs mounted on a folder (created when missing) for one test, unmounted at destruction.
// Mounting needs root (or CAP_SYS_ADMIN): check `mounted()` and skip with `why()` otherwise.
class ScratchMount {
public:
    ScratchMount(const std::filesystem::path& at, const std::string& size);
    ~ScratchMount();
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;

    bool mounted() const { return mounted_; }
    std::string why() const;
    bool makeReadOnly();

private:
    std::filesystem::path at_;
    bool mounted_ = false;
    int error_ = 0;
};

struct CommandResult {
    int exitCode = -1;    // -1 when the command could not run or died from a signal
    std::string output;   // standard output
    std::string errors;   // standard error
};

// Runs a program with arguments (no shell), its standard input read from `input`, and collects its output.
CommandResult runCommand(const std::vector<std::string>& argv, const std::filesystem::path& input = "/dev/null");

// How a child run by `killAfterReady` went.
struct KilledChild {
    bool spawned = false;  // the program could be started
    bool ready = false;    // it wrote its first line on standard output within 20 s
    bool waited = true;    // `until` held before the kill (true without `until`)
    int waitStatus = 0;    // as waitpid gives it
    // Every line it wrote on standard output before it died, the first one included.
    std::vector<std::string> lines;
};

// Starts a program (no shell), waits for the first line it writes on standard output (its sign that it
// is working), lets it run `afterReady` longer and kills it with SIGKILL. With `until`, a child whose
// lines so far do not yet satisfy it then runs on until they do (at most 60 s more): the kill comes at
// `afterReady` or, on a machine too slow for that, once the child has reported what the caller needs.
// A child that never gets ready is killed at once.
KilledChild killAfterReady(const std::vector<std::string>& argv, std::chrono::milliseconds afterReady,
                           const std::function<bool(const std::vector<std::string>&)>& until = {});

// ffprobe -show_streams -show_format -count_packets as JSON; nullopt when ffprobe fails.
std::optional<nlohmann::json> probeMedia(const std::filesystem::path& file);

// The MD5 of a file's video streams as they are stored (a stream copy into ffmpeg's md5 muxer, no
// decoding), without its "MD5=" mark; nullopt when ffmpeg cannot read the file.
std::optional<std::string> videoStreamMd5(const std::filesystem::path& file);

// The cores the calling thread may run on, and the first of them alone: for a test that makes the same
// file on one core and on every core (the threads a thread starts take its cores).
struct AllowedCores {
    cpu_set_t every{};
    cpu_set_t first{};
};
// nullopt when the thread's cores cannot be read.
std::optional<AllowedCores> allowedCores();

// The instant of a wall-clock time in the process's time zone (TZ), daylight saving decided by the zone.
std::chrono::system_clock::time_point localTime(int year, int month, int day, int hour, int minute, int second = 0);

// Writes bytes to a file (test fixtures).
void writeText(const std::filesystem::path& file, const std::string& bytes);
std::string readText(const std::filesystem::path& file);

}  // namespace korvanto::testing
