#include "platform/desktop/FileViewer.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/desktop/DBusConnection.h"

extern char** environ;

namespace korvanto::FileViewer {
namespace {

// Runs a program with arguments (no shell); its standard output when `capture`. Reaps it.
std::optional<std::string> runProgram(const std::vector<std::string>& argv, bool capture) {
    int out[2] = {-1, -1};
    if (capture && ::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (capture) posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (capture) ::close(out[1]);
    if (spawned != 0) {
        if (capture) ::close(out[0]);
        return std::nullopt;
    }
    if (!capture) {
        // An opener that finds no program for the folder ends at once with an error; one that found it
        // may wait for the file manager it starts: that one is reaped on the side.
        for (int tenth = 0; tenth < 30; ++tenth) {
            int status = 0;
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid) {
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
                return std::string();
            }
            if (done < 0) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
        return std::string();
    }
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text;
}

std::vector<std::filesystem::path> applicationFolders() {
    std::vector<std::filesystem::path> folders;
    const char* home = std::getenv("XDG_DATA_HOME");
    if (home && home[0] == '/')
        folders.emplace_back(std::filesystem::path(home) / "applications");
    else if (const char* user = std::getenv("HOME"))
        folders.emplace_back(std::filesystem::path(user) / ".local/share/applications");
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::stringstream list(dirs && *dirs ? dirs : "/usr/local/share:/usr/share");
    std::string dir;
    while (std::getline(list, dir, ':'))
        if (!dir.empty() && dir[0] == '/') folders.emplace_back(std::filesystem::path(dir) / "applications");
    return folders;
}

}  // namespace

std::string appName(const std::string& desktopId) {
    std::string fallback = desktopId;
    if (fallback.size() > 8 && fallback.ends_with(".desktop")) fallback.resize(fallback.size() - 8);
    if (desktopId.empty() || desktopId.find('/') != std::string::npos) return fallback;
    for (const auto& folder : applicationFolders()) {
        std::ifstream entry(folder / desktopId);
        if (!entry) continue;
        std::string line;
        bool inEntry = false;
        while (std::getline(entry, line)) {
            if (!line.empty() && line[0] == '[') inEntry = line == "[Desktop Entry]";
            else if (inEntry && line.rfind("Name=", 0) == 0) return line.substr(5);
        }
    }
    return fallback;
}

FileViewerApp current() {
    auto answer = runProgram({"xdg-mime", "query", "default", "inode/directory"}, true);
    std::string id = answer.value_or("");
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    if (id.find('\n') != std::string::npos) id = id.substr(0, id.find('\n'));
    return {id, id.empty() ? std::string() : appName(id)};
}

std::filesystem::path folderOf(const std::filesystem::path& item) {
    std::error_code error;
    if (std::filesystem::is_directory(item, error)) return item;
    return item.parent_path();
}

std::string fileUri(const std::filesystem::path& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : path.string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            uri.push_back(static_cast<char>(c));
        } else {
            uri.push_back('%');
            uri.push_back(hex[c >> 4]);
            uri.push_back(hex[c & 15]);
        }
    }
    return uri;
}

Revealed reveal(const std::vector<std::filesystem::path>& items, DBusConnection* bus) {
    if (items.empty()) return Revealed::nothing;
    std::unique_ptr<DBusConnection> own;
    if (!bus) {
        own = DBusConnection::open(DBusBus::session);
        bus = own.get();
    }
    if (bus) {
        std::vector<std::string> uris;
        for (const auto& item : items) uris.push_back(fileUri(item));
        const DBusReply reply = bus->call({"org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                           "org.freedesktop.FileManager1", "ShowItems", {uris, std::string()}});
        if (reply.ok()) return Revealed::selected;
        std::fprintf(stderr, "Lumbrevix: no file manager service (%s); opening the folder\n", reply.errorName.c_str());
    } else {
        std::fprintf(stderr, "Lumbrevix: no session bus; opening the folder\n");
    }
    return runProgram({"xdg-open", folderOf(items.front()).string()}, false) ? Revealed::folderOpened : Revealed::failed;
}

}  // namespace korvanto::FileViewer
