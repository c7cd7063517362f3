#pragma once
// The decisions behind the warnings about recording chosen applications' sound only, and the live
// probes they need: which applications' windows cover a screen area, and which applications play sound
// right now.
//
// The decisions (`issue`, `unrecordedPlaying`, `visibleApps`, `windowSamples`, `playingIds`,
// `globalRect`) are pure and may run on any thread. The live probes block while the X server or the
// sound server answers; the controller runs them on a worker.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/KorvantoApp/settings/AutoStop.h"
#include "app/KorvantoApp/settings/SettingsTypes.h"
#include "core/capture/CaptureOptions.h"

namespace korvanto {

class ScreenSource;
class SoundServer;
struct ScreenWindow;
struct SoundApp;

// The problem with a chosen set of applications whose sound alone is recorded.
struct AppSoundIssue {
    enum class Kind { notRunning, otherAppRecorded };
    Kind kind = Kind::notRunning;
    std::vector<std::string> chosen;  // the chosen application ids
    std::string recorded;             // otherAppRecorded: the application shown in the recording

    static AppSoundIssue notRunning(std::vector<std::string> chosen) { return {Kind::notRunning, std::move(chosen), {}}; }
    static AppSoundIssue otherAppRecorded(std::vector<std::string> chosen, std::string recorded) {
        return {Kind::otherAppRecorded, std::move(chosen), std::move(recorded)};
    }
    bool operator==(const AppSoundIssue&) const = default;
};

// A window of an application with its frame in the global screen space (origin at the top left of the
// screen, y down, points = pixels on X11).
struct WindowSample {
    std::string bundleID;
    Rect frame;
    bool operator==(const WindowSample&) const = default;
};

// One display's bounds in the global screen space, for `globalRect`.
struct DisplayBounds {
    std::uint32_t id = 0;
    Rect bounds;
};

namespace AppSoundCheck {

// The least share of an area's sample points an application must cover to count as shown.
inline constexpr double visibleShare = 0.15;
// The grid of the live `appsShown`.
inline constexpr int liveGrid = 24;

// Whether an id is one of the wanted ones (equal, or beginning with it and "."); empty ids never match.
bool matches(const std::string& id, const std::vector<std::string>& wanted);

// No issue while the system sound is off or nothing is chosen; `notRunning` once the running list was
// read and nothing running matches; `otherAppRecorded` (with the first shown id) in area and window mode
// when something is shown and nothing shown matches.
std::optional<AppSoundIssue> issue(bool systemAudio, const std::vector<std::string>& chosen, bool appsLoaded,
                                   const std::vector<std::string>& running, RecordMode mode,
                                   const std::vector<std::string>& shown);

// The known applications playing sound that the recording does not record, in the order of first
// report: a playing id counts as the first known id it matches; unknown players and chosen ones are
// left out.
std::vector<std::string> unrecordedPlaying(const std::vector<std::string>& chosen, const std::vector<std::string>& playing,
                                           const std::vector<std::string>& known);

// The applications whose windows (front-most first) cover at least `visibleShare` of a grid × grid
// point sample of the area, most covering first; a point is claimed by the front-most window over it.
std::vector<std::string> visibleApps(const std::vector<WindowSample>& windows, const Rect& area, int grid);

// The samples of windows in stacking order (front-most first) that count: ordinary windows (layer 0),
// visible, more than 5 % opaque, of another process than `ownPid`, wider and higher than 40 points, whose
// application id (`idOf` of the window's process) is known.
std::vector<WindowSample> windowSamples(const std::vector<ScreenWindow>& frontToBack, std::int32_t ownPid,
                                        const std::function<std::string(std::int32_t)>& idOf);

// The ids of the streams that play now (not corked, of an application, not of `ownPid`): each stream's
// own id, and, when the process responsible for it is another one, that application's id too
// (`responsibleId` gives it, empty for none). Repeats possible.
std::vector<std::string> playingIds(const std::vector<SoundApp>& streams, std::int32_t ownPid,
                                    const std::function<std::string(std::int32_t)>& responsibleId);

// An area's rectangle (relative to its display's top left corner) in the global screen space; the
// rectangle unmoved when the display is not listed.
Rect globalRect(const SavedArea& area, const std::vector<DisplayBounds>& displays);

// The live probes: the windows of the screen source in stacking order, and the playing streams.
std::vector<WindowSample> liveWindows(ScreenSource& screen);
std::vector<std::string> livePlaying(SoundServer& sound);

}  // namespace AppSoundCheck
}  // namespace korvanto
