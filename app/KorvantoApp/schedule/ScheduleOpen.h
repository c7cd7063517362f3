#pragma once
// What a schedule may open before its start: a link (a web page, a meeting application's own link or a
// file) or an application (its desktop entry file), how long before the start, and whether only the
// window it opens is recorded; the opener's answer; and the target's names for the user and the log.
//
// Any thread (no state).

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/capture/CaptureOptions.h"

namespace korvanto {

struct ScheduleTarget {
    enum class Kind { link, app };
    Kind kind = Kind::link;
    std::string url;  // a URI: http(s), a meeting scheme, or file:// (for an application its desktop entry)
    bool operator==(const ScheduleTarget&) const = default;
};

struct SchedulePlan {
    ScheduleTarget target;
    double lead = 0;  // seconds before the start; a negative or not-a-number lead is stored as 0
    bool recordWindow = true;

    SchedulePlan() = default;
    SchedulePlan(ScheduleTarget target, double lead, bool recordWindow);
    bool operator==(const SchedulePlan&) const = default;
};

struct ScheduleOpened {
    bool ok = false;
    std::optional<std::string> handler;  // the id of the application that took the target, when known
    bool operator==(const ScheduleOpened&) const = default;
};

namespace ScheduleOpen {

enum class Kind { zoom, teams, meet, youtube, web, file, app };

inline constexpr double defaultLead = 60;
// The ids the meeting clients' sound and windows carry here: the Zoom client, the Teams clients.
inline constexpr const char* zoomBundle = "zoom";
inline constexpr const char* teamsBundles[] = {"teams-for-linux", "teams"};

// What the user typed or pasted as a link: an http(s) address with a dotted host, a meeting
// application's link (zoommtg:, zoomus:, msteams:), an existing file (a path, "~/…" or file:), or a bare
// host ("meet.google.com/abc") read as https. Nothing for anything else ("javascript:", a leading "-",
// text with spaces, a missing file). At most 4096 characters are read.
std::optional<std::string> parse(const std::string& text);
Kind kind(const ScheduleTarget& target);
// A Zoom web meeting link (/j/, /w/ or /s/ with a number of at least 9 digits) as the Zoom client's
// own link, keeping only "pwd", "tk" and "uname"; nothing for any other link.
std::optional<std::string> zoomAppURL(const std::string& url);
inline constexpr double leads[] = {0, 30, 60, 120, 300};

// The target as the user reads it: a file's or application's name, else the link's host (or the link
// itself), elided in the middle to at most 60 characters; plain text.
std::string name(const ScheduleTarget& target);
// The target for the log: its scheme and host (a file: its scheme only), never a path or a query.
std::string describe(const ScheduleTarget& target);
// How long after opening the window search waits: 30 s plus the lead, at most 120 s (30 s for a
// negative lead).
double windowWait(double lead);
// A window's label: its title, or its application's name when the title is empty; control characters
// dropped, elided in the middle to at most 80 characters.
std::string label(const WindowInfo& window);
// The window a start records, from the windows listed now: one that appeared after the opening (or,
// once the wait is over, an old window of the opening application whose title changed), never a
// rejected one, one off screen or one smaller than 200 × 150; the opening application's windows
// first (its id compared without letter case), then the largest. Before the wait is over a window of another application is taken only when
// the handler is unknown, and only after it has been listed for 2 s.
std::optional<WindowInfo> choose(const std::map<std::uint32_t, std::string>& before, const std::vector<WindowInfo>& now,
                                 const std::map<std::uint32_t, std::chrono::system_clock::time_point>& firstSeen,
                                 const std::set<std::uint32_t>& rejected, const std::optional<std::string>& handler,
                                 std::chrono::system_clock::time_point at, bool deadlinePassed);

}  // namespace ScheduleOpen

}  // namespace korvanto
