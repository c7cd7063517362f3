#include "platform/input/SecureInput.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>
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
    std::uint64_t tty = 0;         // the controlling terminal's device number; 0 without one
    std::int32_t foreground = -1;  // the process group in the foreground of that terminal
};

// /proc/<pid>/stat: the command name in parentheses may hold anything, spaces and ')' included; the
// fields after its last ')' are state, ppid, pgrp, session, tty_nr, tpgid.
std::optional<ProcessStat> readStat(std::string_view pid) {
    const std::string text = readWhole("/proc/" + std::string(pid) + "/stat");
    const auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 1));
    std::string state;
    long long parent = -1, group = 0, session = 0, tty = 0, foreground = -1;
    if (!(fields >> state >> parent >> group >> session >> tty >> foreground)) return std::nullopt;
    return ProcessStat{static_cast<std::int32_t>(parent), static_cast<std::uint64_t>(static_cast<std::uint32_t>(tty)),
                       static_cast<std::int32_t>(foreground)};
}

// The NUL-separated list of /proc/<pid>/cmdline or /proc/<pid>/environ.
std::vector<std::string> readList(const std::string& path) {
    std::vector<std::string> items;
    const std::string text = readWhole(path);
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\0', start);
        items.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return items;
}

std::string commandName(std::int32_t pid) {
    std::string name = readWhole("/proc/" + std::to_string(pid) + "/comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

std::optional<std::string> environmentValue(std::int32_t pid, const std::string& name) {
    for (const std::string& entry : readList("/proc/" + std::to_string(pid) + "/environ"))
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=')
            return entry.substr(name.size() + 1);
    return std::nullopt;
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

bool isPty(std::uint64_t device) {
    const unsigned major = ::major(device);
    return major >= kPtyMajorFirst && major <= kPtyMajorLast;
}

std::string ptyPath(std::uint64_t device) {
    return "/dev/pts/" + std::to_string((::major(device) - kPtyMajorFirst) * 256 + ::minor(device));
}

bool ptyReadsSecret(std::uint64_t device) {
    if (!isPty(device)) return false;
    // Never as our controlling terminal, never waiting for a carrier.
    const int fd = ::open(ptyPath(device).c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    termios settings{};
    const bool secret = ::fstat(fd, &info) == 0 && info.st_rdev == device && ::tcgetattr(fd, &settings) == 0 &&
                        readsSecret(settings);
    ::close(fd);
    return secret;
}

// Runs a program (an argument vector, this process's environment with `extra` set, no input) and gives
// the first line it writes, when it ends well within a second; nothing otherwise.
std::optional<std::string> firstLineOf(const std::vector<std::string>& args,
                                       const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view variable(*entry);
        bool replaced = false;
        for (const auto& [name, value] : extra)
            replaced = replaced || (variable.size() > name.size() && variable.compare(0, name.size(), name) == 0 &&
                                    variable[name.size()] == '=');
        if (!replaced) variables.emplace_back(variable);
    }
    for (const auto& [name, value] : extra) variables.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    pid_t child = -1;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return std::nullopt;
    }
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd fd{out[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[512];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    // A program closes its output a moment before it ends; on a busy machine that moment may be long.
    int status = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return std::nullopt;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    const auto end = text.find('\n');
    return text.substr(0, end);
}

std::optional<std::int32_t> toPid(std::string_view text) {
    if (!isNumber(text) || text.size() > 9) return std::nullopt;
    return static_cast<std::int32_t>(std::stol(std::string(text)));
}

// The shell of the tmux pane a client shows (its process id), asked of the client's server: the socket
// from the client's arguments (-S path, -L name) or tmux's default place for the client's user.
std::optional<std::int32_t> tmuxPane(std::int32_t client, const std::string& clientTty) {
    const auto args = readList("/proc/" + std::to_string(client) + "/cmdline");
    std::string socket, label = "default";
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.size() < 2 || arg[0] != '-') break;  // the command and its own options follow
        const std::string value = arg.size() > 2 ? arg.substr(2) : (i + 1 < args.size() ? args[i + 1] : "");
        if (arg[1] == 'S') socket = value;
        if (arg[1] == 'L') label = value;
        if ((arg[1] == 'S' || arg[1] == 'L' || arg[1] == 'f' || arg[1] == 'c' || arg[1] == 'T') && arg.size() == 2) ++i;
    }
    if (socket.empty()) {
        struct stat owner {};
        if (::stat(("/proc/" + std::to_string(client)).c_str(), &owner) != 0) return std::nullopt;
        const auto folder = environmentValue(client, "TMUX_TMPDIR");
        socket = (folder && !folder->empty() ? *folder : std::string("/tmp")) + "/tmux-" + std::to_string(owner.st_uid) +
                 "/" + label;
    }
    const auto line = firstLineOf({"tmux", "-S", socket, "display-message", "-c", clientTty, "-p", "#{pane_pid}"});
    return line ? toPid(*line) : std::nullopt;
}

// The shell of the GNU screen window a client shows: its server is the screen process that has the
// client's terminal open besides the client; the window is the one the session names current.
std::optional<std::int32_t> screenWindow(std::int32_t client, const std::string& clientTty) {
    std::optional<std::int32_t> server;
    if (DIR* dir = opendir("/proc")) {
        while (dirent* entry = readdir(dir)) {
            const auto pid = toPid(entry->d_name);
            if (!pid || *pid == client || commandName(*pid) != "screen") continue;
            const std::string fds = "/proc/" + std::string(entry->d_name) + "/fd";
            if (DIR* open = opendir(fds.c_str())) {
                while (dirent* fd = readdir(open)) {
                    char target[64] = {};
                    const auto n = ::readlink((fds + "/" + fd->d_name).c_str(), target, sizeof target - 1);
                    if (n > 0 && clientTty == std::string_view(target, static_cast<std::size_t>(n))) server = pid;
                }
                closedir(open);
            }
            if (server) break;
        }
        closedir(dir);
    }
    if (!server) return std::nullopt;
    // "2 (bash)": the current window's number and title.
    // The session's socket folder as the client knows it.
    std::vector<std::pair<std::string, std::string>> env;
    if (const auto folder = environmentValue(client, "SCREENDIR")) env.emplace_back("SCREENDIR", *folder);
    const auto line = firstLineOf({"screen", "-S", std::to_string(*server), "-Q", "number"}, env);
    if (!line) return std::nullopt;
    const std::string number = line->substr(0, line->find(' '));
    if (!isNumber(number)) return std::nullopt;
    for (const std::string& child : childrenOf(*server))
        if (environmentValue(std::stoi(child), "WINDOW") == number) return toPid(child);
    return std::nullopt;
}

// The pane a multiplexer client shows, asked of its server at most every half second per client (keys
// come faster than that; the echo flag itself is read afresh every time).
template <class Lookup>
std::optional<std::int32_t> recentPane(std::int32_t client, const std::string& clientTty, Lookup lookup) {
    struct Known {
        std::optional<std::int32_t> pane;
        std::chrono::steady_clock::time_point at;
    };
    static std::mutex lock;
    static std::map<std::pair<std::int32_t, std::string>, Known> known;
    const auto now = std::chrono::steady_clock::now();
    const auto key = std::pair{client, clientTty};
    {
        std::lock_guard guard(lock);
        std::erase_if(known, [&](const auto& entry) { return now - entry.second.at > std::chrono::milliseconds(500); });
        if (const auto it = known.find(key); it != known.end()) return it->second.pane;
    }
    const auto pane = lookup(client, clientTty);
    std::lock_guard guard(lock);
    known[key] = {pane, now};
    return pane;
}

enum class Secrecy : std::uint8_t { none, secret, unknown };

// Whether the terminal of `process` (one of the processes it controls) reads a secret where the typed
// keys go: its own line settings, or, when a multiplexer or a pty relay (tmux, GNU screen, script) is in
// its foreground with the terminal raw, the pane or inner terminal that program forwards the keys to.
// `unknown` when a multiplexer's pane cannot be found.
Secrecy terminalSecrecy(std::int32_t process, int depth) {
    const auto stat = readStat(std::to_string(process));
    if (!stat || !isPty(stat->tty)) return Secrecy::none;
    if (ptyReadsSecret(stat->tty)) return Secrecy::secret;
    if (depth >= 4 || stat->foreground <= 0) return Secrecy::none;
    const std::int32_t front = stat->foreground;
    const std::string name = commandName(front);
    std::optional<std::int32_t> pane;
    if (name.rfind("tmux", 0) == 0) {
        pane = recentPane(front, ptyPath(stat->tty), tmuxPane);
        if (!pane) return Secrecy::unknown;
        return terminalSecrecy(*pane, depth + 1);
    }
    if (name == "screen") {
        pane = recentPane(front, ptyPath(stat->tty), screenWindow);
        if (!pane) return Secrecy::unknown;
        return terminalSecrecy(*pane, depth + 1);
    }
    // A relay such as script(1) runs its program on a terminal of its own.
    Secrecy result = Secrecy::none;
    for (const std::string& child : childrenOf(front)) {
        const auto inner = readStat(child);
        if (!inner || inner->tty == stat->tty || !isPty(inner->tty)) continue;
        const Secrecy secrecy = terminalSecrecy(std::stoi(child), depth + 1);
        if (secrecy == Secrecy::secret) return secrecy;
        if (secrecy == Secrecy::unknown) result = secrecy;
    }
    return result;
}

struct OwnGrabTable {
    std::mutex lock;
    std::map<const void*, std::vector<OwnKeyGrab>> held;
    std::map<const void*, bool> active;
    std::map<const void*, std::uint8_t> pressed;
};

OwnGrabTable& ownGrabs() {
    static OwnGrabTable table;
    return table;
}

}  // namespace

namespace OwnKeyGrabs {

void set(const void* owner, std::vector<OwnKeyGrab> grabs) {
    auto& table = ownGrabs();
    std::lock_guard guard(table.lock);
    if (grabs.empty()) {
        table.held.erase(owner);
        table.pressed.erase(owner);
    } else {
        table.held[owner] = std::move(grabs);
    }
}

void setActive(const void* owner, bool active) {
    auto& table = ownGrabs();
    std::lock_guard guard(table.lock);
    if (active)
        table.active[owner] = true;
    else
        table.active.erase(owner);
}

void setPressed(const void* owner, std::uint8_t keycode) {
    auto& table = ownGrabs();
    std::lock_guard guard(table.lock);
    if (keycode != 0)
        table.pressed[owner] = keycode;
    else
        table.pressed.erase(owner);
}

std::vector<std::uint8_t> pressed() {
    auto& table = ownGrabs();
    std::lock_guard guard(table.lock);
    std::vector<std::uint8_t> keys;
    for (const auto& [owner, keycode] : table.pressed) keys.push_back(keycode);
    return keys;
}

std::vector<OwnKeyGrab> held() {
    auto& table = ownGrabs();
    std::lock_guard guard(table.lock);
    std::vector<OwnKeyGrab> all;
    for (const auto& [owner, grabs] : table.held) all.insert(all.end(), grabs.begin(), grabs.end());
    return all;
}

bool active() {
    auto& table = ownGrabs();
    std::lock_guard guard(table.lock);
    return !table.active.empty();
}

}  // namespace OwnKeyGrabs

bool readsSecret(const termios& settings) { return (settings.c_lflag & ECHO) == 0 && (settings.c_lflag & ICANON) != 0; }

bool terminalReadsSecret(std::int32_t terminalPid) {
    if (terminalPid <= 0) return false;
    std::set<std::uint64_t> terminals;
    for (const std::string& child : childrenOf(terminalPid)) {
        const auto stat = readStat(child);
        if (!stat || stat->tty == 0 || !terminals.insert(stat->tty).second) continue;
        if (terminalSecrecy(std::stoi(child), 0) != Secrecy::none) return true;
    }
    return false;
}

}  // namespace korvanto
