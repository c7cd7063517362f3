#include "app/KorvantoApp/engines/RecordableApps.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>

#include "platform/desktop/DesktopEntries.h"
#include "platform/screen/ScreenSource.h"
#include "platform/sound/ResponsibleProcess.h"
#include "platform/sound/SoundServer.h"
#include "platform/system/Files.h"
#include "platform/system/Utf8Text.h"

namespace korvanto::RecordableApps {
namespace {

bool isOwn(std::string_view id, std::string_view ownID) {
    if (ownID.empty()) return false;
    return id == ownID || (id.size() > ownID.size() && id.starts_with(ownID) && id[ownID.size()] == '.');
}

// The Flatpak application id in a process's environment; empty outside a sandbox.
std::string flatpakIdOf(std::int32_t pid) {
    auto environ = readFile("/proc/" + std::to_string(pid) + "/environ", 1 << 20);
    if (!environ) return {};
    std::string_view rest = *environ;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\0');
        const std::string_view entry = rest.substr(0, end);
        if (entry.starts_with("FLATPAK_ID=")) return plainName(entry.substr(11));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return {};
}

std::string executableOf(std::int32_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/exe", int(pid));
    char target[4096];
    const ssize_t n = readlink(path, target, sizeof target - 1);
    if (n <= 0) return {};
    std::string_view full(target, std::size_t(n));
    if (full.ends_with(" (deleted)")) full.remove_suffix(10);
    return ResponsibleProcess::bundleID(full).value_or("");
}

}  // namespace

std::string plainName(std::string_view bytes) { return validUtf8(bytes, ControlCharacters::drop); }

bool nameLess(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
        if (std::isdigit(ca) && std::isdigit(cb)) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
            // Compare by value: leading zeros aside, the longer run is the larger number.
            std::string_view na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
            while (na.size() > 1 && na.front() == '0') na.remove_prefix(1);
            while (nb.size() > 1 && nb.front() == '0') nb.remove_prefix(1);
            if (na.size() != nb.size()) return na.size() < nb.size();
            if (na != nb) return na < nb;
            i = ei, j = ej;
            continue;
        }
        const int fa = std::tolower(ca), fb = std::tolower(cb);
        if (fa != fb) return fa < fb;
        ++i, ++j;
    }
    if ((a.size() - i) != (b.size() - j)) return (a.size() - i) < (b.size() - j);
    return a < b;
}

std::vector<AudioApp> disambiguate(std::vector<AudioApp> apps, const std::map<std::string, std::string>& fileNames) {
    std::map<std::string, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < apps.size(); ++i) groups[apps[i].name].push_back(i);
    for (const auto& [name, members] : groups) {
        if (members.size() < 2) continue;
        std::vector<std::size_t> undistinguished;
        for (std::size_t i : members) {
            auto file = fileNames.find(apps[i].bundleID);
            if (file != fileNames.end() && !file->second.empty() && file->second != name)
                apps[i].name = name + " (" + file->second + ")";
            else
                undistinguished.push_back(i);
        }
        if (undistinguished.size() >= 2)
            for (std::size_t i : undistinguished) apps[i].name = name + " (" + apps[i].bundleID + ")";
    }
    return apps;
}

std::vector<AudioApp> regularApps(const std::vector<AppCandidate>& candidates, std::string_view ownID) {
    std::vector<AudioApp> apps;
    std::map<std::string, std::string> fileNames;
    std::set<std::string> taken;
    for (const AppCandidate& c : candidates) {
        if (c.bundleID.empty() || isOwn(c.bundleID, ownID) || !c.regular) continue;
        if (!taken.insert(c.bundleID).second) continue;
        apps.push_back({c.bundleID, c.name.empty() ? c.bundleID : c.name, c.pid});
        if (!c.fileName.empty()) fileNames[c.bundleID] = c.fileName;
        else fileNames.erase(c.bundleID);
    }
    apps = disambiguate(std::move(apps), fileNames);
    std::stable_sort(apps.begin(), apps.end(), [](const AudioApp& a, const AudioApp& b) { return nameLess(a.name, b.name); });
    return apps;
}

std::string appIdOfProcess(std::int32_t pid) {
    if (pid < 1) return {};
    const std::int32_t responsible = ResponsibleProcess::pid(pid).value_or(pid);
    if (std::string flatpak = flatpakIdOf(responsible); !flatpak.empty()) return flatpak;
    return executableOf(responsible);
}

std::vector<AppCandidate> candidates(const std::vector<ScreenWindow>& windows, const std::vector<SoundApp>& streams,
                                     const DesktopEntryIndex& entries, std::int32_t ownPid) {
    std::vector<AppCandidate> out;
    for (const ScreenWindow& w : windows) {
        // Managed top-level windows a user works in; the desktop's own windows do not make an application.
        if (w.layer != 0 || w.pid < 1 || w.pid == ownPid || w.visibility == WindowVisibility::gone) continue;
        AppCandidate c;
        c.bundleID = appIdOfProcess(w.pid);
        if (c.bundleID.empty()) continue;
        c.pid = w.pid;
        const DesktopEntry* entry = entries.find(c.bundleID, w.appID, c.bundleID);
        c.name = plainName(entry ? entry->name : !w.appID.empty() ? w.appID : c.bundleID);
        if (entry) c.fileName = entry->id;
        out.push_back(std::move(c));
    }
    for (const SoundApp& s : streams) {
        // Streams of modules (loopbacks) belong to no application.
        if (s.client == 0xFFFFFFFFu || (ownPid > 0 && s.pid == ownPid)) continue;
        AppCandidate c;
        c.bundleID = plainName(s.appId);
        if (c.bundleID.empty()) continue;
        c.pid = s.pid;
        const DesktopEntry* entry = entries.find(c.bundleID, {}, s.binary);
        c.name = plainName(entry ? entry->name : !s.name.empty() ? s.name : c.bundleID);
        if (entry) c.fileName = entry->id;
        out.push_back(std::move(c));
    }
    return out;
}

std::vector<AudioApp> liveAudioApps(ScreenSource* screen, SoundServer* sound, const DesktopEntryIndex& entries) {
    std::vector<ScreenWindow> windows;
    if (screen) {
        if (auto listed = screen->windows()) windows = std::move(*listed);
    }
    std::vector<SoundApp> streams;
    if (sound) {
        if (auto playing = sound->playingApps()) streams = std::move(*playing);
    }
    return regularApps(candidates(windows, streams, entries, std::int32_t(getpid())));
}

std::optional<std::string> installedAppName(const DesktopEntryIndex& entries, std::string_view bundleID) {
    const DesktopEntry* entry = entries.find(bundleID, {}, bundleID);
    if (!entry) return std::nullopt;
    return plainName(entry->name);
}

}  // namespace korvanto::RecordableApps
