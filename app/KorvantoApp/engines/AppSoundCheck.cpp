#include "app/KorvantoApp/engines/AppSoundCheck.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "app/KorvantoApp/engines/RecordableApps.h"
#include "platform/screen/ScreenSource.h"
#include "platform/sound/ResponsibleProcess.h"
#include "platform/sound/SoundServer.h"

namespace korvanto::AppSoundCheck {

bool matches(const std::string& id, const std::vector<std::string>& wanted) { return appIdMatches(id, wanted); }

std::optional<AppSoundIssue> issue(bool systemAudio, const std::vector<std::string>& chosen, bool appsLoaded,
                                   const std::vector<std::string>& running, RecordMode mode,
                                   const std::vector<std::string>& shown) {
    if (!systemAudio || chosen.empty()) return std::nullopt;
    if (appsLoaded && std::none_of(running.begin(), running.end(), [&](const std::string& r) { return matches(r, chosen); }))
        return AppSoundIssue::notRunning(chosen);
    if ((mode == RecordMode::area || mode == RecordMode::window) && !shown.empty() &&
        std::none_of(shown.begin(), shown.end(), [&](const std::string& s) { return matches(s, chosen); }))
        return AppSoundIssue::otherAppRecorded(chosen, shown.front());
    return std::nullopt;
}

std::vector<std::string> unrecordedPlaying(const std::vector<std::string>& chosen, const std::vector<std::string>& playing,
                                           const std::vector<std::string>& known) {
    std::vector<std::string> result;
    for (const std::string& p : playing) {
        if (matches(p, chosen)) continue;
        const auto k = std::find_if(known.begin(), known.end(), [&](const std::string& id) { return matches(p, {id}); });
        if (k == known.end() || matches(*k, chosen)) continue;
        if (std::find(result.begin(), result.end(), *k) == result.end()) result.push_back(*k);
    }
    return result;
}

std::vector<std::string> visibleApps(const std::vector<WindowSample>& windows, const Rect& area, int grid) {
    if (!(area.absWidth() > 0) || !(area.absHeight() > 0) || grid <= 0) return {};
    const std::size_t n = std::size_t(grid);
    std::vector<bool> claimed(n * n, false);
    std::map<std::string, int> counts;
    std::vector<std::string> firstClaim;
    auto pointX = [&](std::size_t c) { return area.minX() + area.absWidth() * (double(c) + 0.5) / double(n); };
    auto pointY = [&](std::size_t r) { return area.minY() + area.absHeight() * (double(r) + 0.5) / double(n); };
    for (const WindowSample& w : windows) {
        if (w.bundleID.empty()) continue;
        const auto visible = w.frame.intersection(area);
        if (!visible || !(visible->absWidth() > 0) || !(visible->absHeight() > 0)) continue;
        for (std::size_t r = 0; r < n; ++r) {
            const double y = pointY(r);
            if (y < visible->minY() || y >= visible->maxY()) continue;
            for (std::size_t c = 0; c < n; ++c) {
                const double x = pointX(c);
                if (claimed[r * n + c] || x < visible->minX() || x >= visible->maxX()) continue;
                claimed[r * n + c] = true;
                if (counts[w.bundleID]++ == 0) firstClaim.push_back(w.bundleID);
            }
        }
    }
    const int threshold = int(std::ceil(double(n * n) * visibleShare - 1e-9));
    std::vector<std::string> result;
    for (const std::string& id : firstClaim)
        if (counts[id] >= threshold) result.push_back(id);
    std::stable_sort(result.begin(), result.end(),
                     [&](const std::string& a, const std::string& b) { return counts[a] > counts[b]; });
    return result;
}

std::vector<WindowSample> windowSamples(const std::vector<ScreenWindow>& frontToBack, std::int32_t ownPid,
                                        const std::function<std::string(std::int32_t)>& idOf) {
    std::vector<WindowSample> out;
    std::map<std::int32_t, std::string> ids;
    for (const ScreenWindow& w : frontToBack) {
        if (w.layer != 0 || w.visibility != WindowVisibility::visible) continue;
        if (!(w.opacity > 0.05)) continue;
        if (w.pid < 1 || w.pid == ownPid) continue;
        if (!(w.frame.width > 40) || !(w.frame.height > 40)) continue;
        auto found = ids.find(w.pid);
        if (found == ids.end()) found = ids.emplace(w.pid, idOf(w.pid)).first;
        if (found->second.empty()) continue;
        out.push_back({found->second, Rect{double(w.frame.x), double(w.frame.y), double(w.frame.width), double(w.frame.height)}});
    }
    return out;
}

std::vector<std::string> playingIds(const std::vector<SoundApp>& streams, std::int32_t ownPid,
                                    const std::function<std::string(std::int32_t)>& responsibleId) {
    std::vector<std::string> out;
    for (const SoundApp& s : streams) {
        if (s.corked || s.client == 0xFFFFFFFFu || (s.pid > 0 && s.pid == ownPid)) continue;
        if (!s.appId.empty()) out.push_back(s.appId);
        if (s.pid > 0) {
            if (std::string owner = responsibleId(s.pid); !owner.empty() && owner != s.appId) out.push_back(owner);
        }
    }
    return out;
}

Rect globalRect(const SavedArea& area, const std::vector<DisplayBounds>& displays) {
    Rect r{area.rect.x, area.rect.y, area.rect.width, area.rect.height};
    for (const DisplayBounds& d : displays) {
        if (d.id != area.displayID) continue;
        r.x += d.bounds.minX();
        r.y += d.bounds.minY();
        break;
    }
    return r;
}

std::vector<WindowSample> liveWindows(ScreenSource& screen) {
    auto stacked = screen.windowsFrontToBack();
    if (!stacked) return {};
    return windowSamples(*stacked, std::int32_t(getpid()), RecordableApps::appIdOfProcess);
}

std::vector<std::string> livePlaying(SoundServer& sound) {
    auto streams = sound.playingApps();
    if (!streams) return {};
    return playingIds(*streams, std::int32_t(getpid()), [](std::int32_t pid) -> std::string {
        // The application responsible for a helper process that plays on its behalf.
        const auto responsible = ResponsibleProcess::pid(pid);
        if (!responsible || *responsible == pid) return {};
        return RecordableApps::appIdOfProcess(*responsible);
    });
}

}  // namespace korvanto::AppSoundCheck
