#include "platform/sound/ResponsibleProcess.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/system/Files.h"

namespace korvanto::ResponsibleProcess {
namespace {

constexpr std::size_t kMaxPath = 4096;

std::string procPath(std::int32_t pid, const char* leaf) { return "/proc/" + std::to_string(pid) + "/" + leaf; }

std::optional<std::string> executableOf(std::int32_t pid) {
    char buffer[kMaxPath];
    ssize_t n = readlink(procPath(pid, "exe").c_str(), buffer, sizeof buffer - 1);
    if (n <= 0) return std::nullopt;
    std::string path(buffer, static_cast<std::size_t>(n));
    // An executable replaced on disk (an update) still names the same program.
    constexpr std::string_view deleted = " (deleted)";
    if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
    return path;
}

std::optional<std::string> scopeOf(std::int32_t pid) {
    auto text = readFile(procPath(pid, "cgroup"), 1 << 16);
    if (!text) return std::nullopt;
    return appScope(*text);
}

bool readable(std::int32_t pid) { return readFile(procPath(pid, "stat"), 1 << 16).has_value(); }

}  // namespace

std::optional<std::int32_t> parentOf(std::int32_t pid) {
    if (pid < 1) return std::nullopt;
    auto text = readFile(procPath(pid, "stat"), 1 << 16);
    if (!text) return std::nullopt;
    // "pid (comm) state ppid …": comm may hold blanks and parentheses, so look after the last ')'.
    std::size_t close = text->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(text->substr(close + 1));
    std::string state;
    long long parent = -1;
    if (!(rest >> state >> parent) || parent < 0 || parent > 0x7FFFFFFF) return std::nullopt;
    return static_cast<std::int32_t>(parent);
}

std::optional<std::int32_t> pid(std::int32_t of) {
    if (of < 1 || !readable(of)) return std::nullopt;
    const auto scope = scopeOf(of);
    const auto executable = executableOf(of);
    std::int32_t current = of;
    // A bounded walk: a parent chain never loops, but /proc can change under us.
    for (int step = 0; step < 64; ++step) {
        auto parent = parentOf(current);
        if (!parent || *parent <= 1) break;
        bool same = scope ? scopeOf(*parent) == scope : (executable && executableOf(*parent) == executable);
        if (!same) break;
        current = *parent;
    }
    return current;
}

std::optional<std::string> bundleID(std::int32_t of) {
    if (of < 1) return std::nullopt;
    if (auto scope = scopeOf(of)) {
        if (auto id = appIdOfScope(*scope)) return id;
    }
    auto executable = executableOf(of);
    if (!executable) return std::nullopt;
    return bundleID(std::string_view(*executable));
}

std::optional<std::string> bundleID(std::string_view executablePath) {
    if (executablePath.empty() || executablePath.ends_with('/')) return std::nullopt;
    std::size_t slash = executablePath.rfind('/');
    std::string_view name = slash == std::string_view::npos ? executablePath : executablePath.substr(slash + 1);
    if (name.empty()) return std::nullopt;
    return std::string(name);
}

std::optional<std::string> appScope(std::string_view cgroupText) {
    // cgroup v2: one line "0::/path"; v1 has several "N:controllers:/path" lines, the systemd one names
    // the scope too. Any line whose path ends in an application scope counts.
    std::size_t start = 0;
    while (start < cgroupText.size()) {
        std::size_t end = cgroupText.find('\n', start);
        if (end == std::string_view::npos) end = cgroupText.size();
        std::string_view line = cgroupText.substr(start, end - start);
        start = end + 1;
        std::size_t slash = line.rfind('/');
        if (slash == std::string_view::npos) continue;
        std::string_view leaf = line.substr(slash + 1);
        if (leaf.starts_with("app-") && (leaf.ends_with(".scope") || leaf.ends_with(".service")))
            return std::string(leaf);
    }
    return std::nullopt;
}

std::optional<std::string> appIdOfScope(std::string_view scope) {
    if (!scope.starts_with("app-")) return std::nullopt;
    std::string_view body = scope.substr(4);
    if (body.ends_with(".scope")) {
        body.remove_suffix(6);
        // "<id>-<random>": the random part follows the last dash.
        std::size_t dash = body.rfind('-');
        if (dash == std::string_view::npos) return std::nullopt;
        body = body.substr(0, dash);
    } else if (body.ends_with(".service")) {
        body.remove_suffix(8);
        std::size_t at = body.find('@');
        if (at != std::string_view::npos) body = body.substr(0, at);
    } else {
        return std::nullopt;
    }
    // "<launcher>-<id>": dashes inside the id are escaped, so a remaining dash ends the launcher.
    std::size_t dash = body.find('-');
    if (dash != std::string_view::npos) body = body.substr(dash + 1);
    std::string id;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body.substr(i).starts_with("\\x2d")) {
            id.push_back('-');
            i += 3;
        } else {
            id.push_back(body[i]);
        }
    }
    if (id.empty()) return std::nullopt;
    return id;
}

}  // namespace korvanto::ResponsibleProcess
