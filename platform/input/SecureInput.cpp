#include "platform/input/SecureInput.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <vector>

namespace korvanto {
namespace {

// UNIX 98 pty slaves: majors 136 to 143, /dev/pts/<n> with n = (major − 136) · 256 + minor.
constexpr unsigned kPtyMajorFirst = 136, kPtyMajorLast = 143;

std::string readWhole(const std::string& path) {
    std::ifstream in(path);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct ProcessStat {
    std::int32_t parent = -1;
    std::uint64_t tty = 0;  // the controlling terminal's device number; 0 without one
};

// /proc/<pid>/stat: the command name in parentheses may hold anything, spaces and ')' included; the
// fields after its last ')' are state, ppid, pgrp, session, tty_nr.
std::optional<ProcessStat> readStat(std::string_view pid) {
    const std::string text = readWhole("/proc/" + std::string(pid) + "/stat");
    const auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 1));
    std::string state;
    long long parent = -1, group = 0, session = 0, tty = 0;
    if (!(fields >> state >> parent >> group >> session >> tty)) return std::nullopt;
    return ProcessStat{static_cast<std::int32_t>(parent), static_cast<std::uint64_t>(static_cast<std::uint32_t>(tty))};
}

bool isNumber(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// The direct children of `pid`: from the kernel's per-thread child lists, else from a walk over /proc.
std::vector<std::string> childrenOf(std::int32_t pid) {
    std::vector<std::string> children;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    bool listed = false;
    if (DIR* dir = opendir(tasks.c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (!isNumber(entry->d_name)) continue;
            std::ifstream in(tasks + "/" + entry->d_name + "/children");
            if (!in) continue;
            listed = true;
            std::string child;
            while (in >> child) children.push_back(child);
        }
        closedir(dir);
    }
    if (listed) return children;
    if (DIR* dir = opendir("/proc")) {
        while (dirent* entry = readdir(dir)) {
            if (!isNumber(entry->d_name)) continue;
            if (auto stat = readStat(entry->d_name); stat && stat->parent == pid) children.emplace_back(entry->d_name);
        }
        closedir(dir);
    }
    return children;
}

bool ptyReadsSecret(std::uint64_t device) {
    const unsigned major = ::major(device), minor = ::minor(device);
    if (major < kPtyMajorFirst || major > kPtyMajorLast) return false;
    const std::string path = "/dev/pts/" + std::to_string((major - kPtyMajorFirst) * 256 + minor);
    // Never as our controlling terminal, never waiting for a carrier.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    termios settings{};
    const bool secret = ::fstat(fd, &info) == 0 && info.st_rdev == device && ::tcgetattr(fd, &settings) == 0 &&
                        readsSecret(settings);
    ::close(fd);
    return secret;
}

}  // namespace

bool readsSecret(const termios& settings) { return (settings.c_lflag & ECHO) == 0 && (settings.c_lflag & ICANON) != 0; }

bool terminalReadsSecret(std::int32_t terminalPid) {
    if (terminalPid <= 0) return false;
    std::set<std::uint64_t> terminals;
    for (const std::string& child : childrenOf(terminalPid))
        if (auto stat = readStat(child); stat && stat->tty != 0) terminals.insert(stat->tty);
    for (std::uint64_t device : terminals)
        if (ptyReadsSecret(device)) return true;
    return false;
}

}  // namespace korvanto
