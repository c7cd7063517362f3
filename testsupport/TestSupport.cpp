#include "testsupport/TestSupport.h"

#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace korvanto::testing {

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

ScratchMount::ScratchMount(const std::filesystem::path& at, const std::string& size) : at_(at) {
    std::error_code ignored;
    std::filesystem::create_directories(at, ignored);
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    error_ = mounted_ ? 0 : errno;
}

ScratchMount::~ScratchMount() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
}

std::string ScratchMount::why() const {
    return "cannot mount a tmpfs here (" + std::string(std::strerror(error_)) + "); needs root";
}

bool ScratchMount::makeReadOnly() {
    return ::mount("tmpfs", at_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lumbrevix-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

int endProcessesNaming(const std::filesystem::path& folder) {
    const std::string inside = folder.string() + "/";
    int ended = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::filesystem::directory_entry& entry = *it;
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid == ::getpid()) continue;
        std::ifstream file(entry.path() / "cmdline", std::ios::binary);
        const std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (line.find(inside) == std::string::npos) continue;
        if (::kill(pid, SIGKILL) == 0) ++ended;
    }
    return ended;
}

CommandResult runCommand(const std::vector<std::string>& argv, const std::filesystem::path& input) {
    CommandResult result;
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return result;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0) {
        ::close(out[0]);
        ::close(err[0]);
        return result;
    }
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.output, &result.errors};
    int open = 2;
    char buffer[65536];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

KilledChild killAfterReady(const std::vector<std::string>& argv, std::chrono::milliseconds afterReady,
                           const std::function<bool(const std::vector<std::string>&)>& until) {
    using Clock = std::chrono::steady_clock;
    KilledChild result;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    result.spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (!result.spawned) {
        ::close(out[0]);
        return result;
    }
    // Reads what the child wrote, waiting at most until `deadline`: 1 when it read, 0 when nothing came
    // in time, -1 at the end of the child's output.
    std::string pending;
    auto readUntil = [&](Clock::time_point deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd readable{out[0], POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(std::max<long long>(0, left))) != 1) return 0;
        char buffer[4096];
        auto n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) return -1;
        pending.append(buffer, static_cast<std::size_t>(n));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            result.lines.push_back(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
        return 1;
    };
    auto readyBy = Clock::now() + std::chrono::seconds(20);
    while (result.lines.empty() && Clock::now() < readyBy && readUntil(readyBy) >= 0) {
    }
    result.ready = !result.lines.empty();
    if (result.ready) {
        auto killAt = Clock::now() + afterReady;
        bool open = true;
        while (open && Clock::now() < killAt) open = readUntil(killAt) >= 0;
        if (until) {
            auto latest = Clock::now() + std::chrono::seconds(60);
            while (open && !until(result.lines) && Clock::now() < latest) open = readUntil(latest) >= 0;
            result.waited = until(result.lines);
        }
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &result.waitStatus, 0);
    // What it wrote before it died is still in the pipe.
    while (readUntil(Clock::now() + std::chrono::seconds(5)) > 0) {
    }
    ::close(out[0]);
    return result;
}

std::optional<nlohmann::json> probeMedia(const std::filesystem::path& file) {
    auto r = runCommand({"ffprobe", "-v", "error", "-print_format", "json", "-show_streams", "-show_format",
                         "-count_packets", file.string()});
    if (r.exitCode != 0) return std::nullopt;
    auto parsed = nlohmann::json::parse(r.output, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

std::optional<std::string> videoStreamMd5(const std::filesystem::path& file) {
    const auto r = runCommand({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:v", "-c", "copy", "-f", "md5", "-"});
    const std::string mark = "MD5=";
    if (r.exitCode != 0 || r.output.rfind(mark, 0) != 0) return std::nullopt;
    std::string digest = r.output.substr(mark.size());
    while (!digest.empty() && (digest.back() == '\n' || digest.back() == '\r')) digest.pop_back();
    return digest;
}

std::optional<AllowedCores> allowedCores() {
    AllowedCores cores;
    if (::sched_getaffinity(0, sizeof cores.every, &cores.every) != 0) return std::nullopt;
    CPU_ZERO(&cores.first);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &cores.every)) {
            CPU_SET(cpu, &cores.first);
            break;
        }
    return cores;
}

void writeText(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream << bytes;
}

std::string readText(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    std::stringstream buffer;
    buffer << stream.rdbuf();
    return buffer.str();
}

std::chrono::system_clock::time_point localTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    parts.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&parts));
}

}  // namespace korvanto::testing
