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

class DesktopEntryIndex;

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
// The desktop entry ids of the meeting clients (compared without letter case; a client without an entry
// is known by its window class, the same word): the Zoom client, the Teams clients.
inline constexpr const char* zoomBundles[] = {"zoom", "us.zoom.Zoom"};
inline constexpr const char* teamsBundles[] = {"teams-for-linux", "com.github.IsmaelMartinez.teams_for_linux", "teams"};

// What the user typed or pasted as a link: an http(s) address with a dotted host, a meeting
// application's link (zoommtg:, zoomus:, msteams:), an existing file (a path, "~/…" or file:), or a bare
// host ("meet.google.com/abc") read as https. Nothing for anything else ("javascript:", a leading "-",
// text with spaces, a missing file). At most 4096 characters are read.
std::optional<std::string> parse(const std::string& text);
Kind kind(const ScheduleTarget& target);
// A Zoom web meeting link (/j/, /w/ or /s/ with a number of at least 9 digits) as the Zoom client's
// own link, keeping only "pwd", "tk" and "uname"; nothing for any other link.
std::optional<std::string> zoomAppURL(const std::string& url);
// A Teams work link (host exactly teams.microsoft.com, path under "/l/") as the Teams client's own
// "msteams:" link: the text after the host's first occurrence; nothing for any other link.
std::optional<std::string> teamsAppURL(const std::string& url);
inline constexpr double leads[] = {0, 30, 60, 120, 300};

// The target as the user reads it: "Zoomi koosolek", "Teamsi koosolek" or "Google Meeti koosolek" (in
// the user's language) for a meeting, a page's host without "www.", a file's name, an application's
// name from its desktop entry (in the user's language); control characters dropped, elided in the
// middle to at most 60 characters; plain text.
std::string name(const ScheduleTarget& target);
// The target for the log: its scheme and host (a file: its scheme only), never a path or a query.
std::string describe(const ScheduleTarget& target);
// The local help page about schedules that open a meeting link, installed with the program: the page of
// "et", "es" or (any other language) "en", as a file URL; nothing when no installed page is found.
std::optional<std::string> guideURL(const std::string& language);
// Where the help pages are looked for, in order: the folder of `KORVANTO_HELP_DIR` when set, then
// "share/lumbrevix/help" beside the program's folder (the build copies share/help of the source there).
std::vector<std::string> helpFolders();

// Finding the meeting's window among the windows listed about once a second after the opening.
inline constexpr double stableSeconds = 3;       // a window's size unchanged this long: it is stable
inline constexpr double preferNewerSeconds = 8;  // how long the best window is waited for to settle
inline constexpr int sizeTolerance = 8;          // points of a size change that count as none
inline constexpr int minimumWidth = 320, minimumHeight = 200;

// What the search knows of one window: when it was first listed, when its size last changed (beyond the
// tolerance, against the stored size), and when it was first seen new or re-titled against the windows
// listed before the opening.
struct Seen {
    std::chrono::system_clock::time_point first, since;
    int width = 0, height = 0;
    std::optional<std::chrono::system_clock::time_point> changed;
    bool operator==(const Seen&) const = default;
};
using SeenMap = std::map<std::uint32_t, Seen>;

// The windows with their application named by desktop entry id, as the opener names its handler: the
// entry that claims the window's class (StartupWMClass), else the one named after it, else the one
// starting a program of that name; a window no entry fits keeps its class.
std::vector<WindowInfo> namedByDesktopEntry(const std::vector<WindowInfo>& windows, const DesktopEntryIndex& entries);
// The applications that may own the window: the Teams or Zoom clients for their meetings, then the
// handler that took the target; no repeats. A page opened with no known handler has none.
std::vector<std::string> expectedApps(const ScheduleTarget& target, const std::optional<std::string>& handler);
// How long after opening the window search waits: 30 s plus the lead, at most 120 s (30 s for a
// negative lead).
double windowWait(double lead);
// The history of the windows listed now (others drop out; one that comes back starts afresh).
SeenMap track(const SeenMap& old, const std::vector<WindowInfo>& now, std::chrono::system_clock::time_point at,
              const std::map<std::uint32_t, std::string>& before);
bool isStable(const std::optional<Seen>& seen, std::chrono::system_clock::time_point at);
// The window to record: the best of `pickWindow` once stable; after it has been listed 8 s (or once
// the wait is over) the best of the stable ones instead; nothing while the best still settles. Never a
// rejected window.
std::optional<WindowInfo> choose(const std::map<std::uint32_t, std::string>& before, const std::vector<WindowInfo>& now,
                                 const SeenMap& seen, const std::set<std::uint32_t>& rejected,
                                 const std::vector<std::string>& apps, const ScheduleTarget& target,
                                 std::chrono::system_clock::time_point at, bool deadlinePassed);
// The best candidate: a window of an expected application (its id compared without letter case), at
// least 320 × 200, on a display, new (4) or re-titled (2) since the opening (an application target may
// take an unchanged window, 0), no health-check or loading window; −3 for an empty title; a Zoom
// meeting's title must hold a meeting word (+3, +3 more for the Zoom client); +3 for a Teams client on a
// Teams target; +3 for a title hint. Ties: the earlier change, then the larger area, then list order.
std::optional<WindowInfo> pickWindow(const std::map<std::uint32_t, std::string>& before,
                                     const std::vector<WindowInfo>& now, const std::vector<std::string>& apps,
                                     const ScheduleTarget& target,
                                     const std::map<std::uint32_t, std::chrono::system_clock::time_point>& changedAt);
// A splash or loading title: at most three words holding a loading word, or ending in "…" or "...".
bool isLoadingTitle(const std::string& title);
// Words of the target that a fitting window's title may hold: the page's host labels (the short YouTube
// host gives "youtube"), a file's name without its extension.
std::vector<std::string> titleHints(const ScheduleTarget& target);
// A window's label: its title, or its application's name when the title is empty; control characters
// dropped, elided in the middle to at most 80 characters.
std::string label(const WindowInfo& window);

}  // namespace ScheduleOpen

}  // namespace korvanto
