#include "platform/system/XdgFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/system/Files.h"

namespace korvanto {
namespace {

std::optional<std::filesystem::path> absoluteFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (!value || value[0] != '/') return std::nullopt;  // relative values are invalid by the XDG rules
    return std::filesystem::path(value);
}

std::filesystem::path homeFromPasswd() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/') {
        return found->pw_dir;
    }
    return "/";
}

// The value of one `XDG_<NAME>_DIR="..."` line, with "$HOME" expanded and the shell's backslash escapes
// inside double quotes undone; nullopt for any other form.
std::optional<std::filesystem::path> userDirValue(std::string_view line, std::string_view name,
                                                  const std::filesystem::path& home) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    std::string prefix = "XDG_" + std::string(name) + "_DIR=";
    if (line.substr(0, prefix.size()) != prefix) return std::nullopt;
    line.remove_prefix(prefix.size());
    if (line.size() < 2 || line.front() != '"') return std::nullopt;
    std::size_t close = line.rfind('"');
    if (close == 0) return std::nullopt;
    std::string_view quoted = line.substr(1, close - 1);
    std::string value;
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        if (quoted[i] == '\\' && i + 1 < quoted.size()) ++i;
        value += quoted[i];
    }
    if (value.rfind("$HOME", 0) == 0) {
        std::string rest = value.substr(5);
        if (!rest.empty() && rest.front() != '/') return std::nullopt;
        while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
        return rest.empty() ? home : home / rest;
    }
    if (!value.empty() && value.front() == '/') return std::filesystem::path(value);
    return std::nullopt;
}

}  // namespace

std::filesystem::path userHomeFolder() {
    if (auto home = absoluteFromEnvironment("HOME")) return *home;
    return homeFromPasswd();
}

std::filesystem::path xdgConfigHome() {
    if (auto folder = absoluteFromEnvironment("XDG_CONFIG_HOME")) return *folder;
    return userHomeFolder() / ".config";
}

std::filesystem::path xdgDataHome() {
    if (auto folder = absoluteFromEnvironment("XDG_DATA_HOME")) return *folder;
    return userHomeFolder() / ".local" / "share";
}

std::filesystem::path xdgStateHome() {
    if (auto folder = absoluteFromEnvironment("XDG_STATE_HOME")) return *folder;
    return userHomeFolder() / ".local" / "state";
}

std::filesystem::path xdgUserFolder(std::string_view name, std::string_view fallbackName) {
    const std::filesystem::path home = userHomeFolder();
    const std::filesystem::path fallback = home / std::string(fallbackName);
    auto text = readFile(xdgConfigHome() / "user-dirs.dirs", 1 << 20);
    if (!text) return fallback;
    std::optional<std::filesystem::path> found;
    std::size_t start = 0;
    while (start <= text->size()) {
        std::size_t end = text->find('\n', start);
        if (end == std::string::npos) end = text->size();
        std::string_view line(text->data() + start, end - start);
        if (auto value = userDirValue(line, name, home)) found = value;  // the last line wins, as in the shell
        start = end + 1;
    }
    if (!found || found->lexically_normal() == home.lexically_normal()) return fallback;
    return *found;
}

}  // namespace korvanto
