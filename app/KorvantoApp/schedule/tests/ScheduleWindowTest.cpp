// Finding the window a schedule's target opened: the applications that may own it, each window's history,
// the score and its tie-breaks, waiting for a window to settle; the Teams client's link, the names of
// targets and the installed guide.
#include <gtest/gtest.h>

#include <QUrl>

#include "app/KorvantoApp/schedule/ScheduleOpen.h"
#include "app/KorvantoApp/text/Localizer.h"
#include "platform/desktop/DesktopEntries.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

using Clock = std::chrono::system_clock;
const Clock::time_point t0 = Clock::time_point(std::chrono::seconds(1'800'000'000));
Clock::time_point sec(double seconds) {
    return t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

WindowInfo win(std::uint32_t id, std::string bundle, std::string title, std::int64_t width = 1280,
               std::int64_t height = 720, std::optional<bool> onDisplay = true) {
    WindowInfo w;
    w.id = id;
    w.app = bundle;
    w.title = std::move(title);
    w.width = width;
    w.height = height;
    w.bundleID = std::move(bundle);
    w.onDisplay = onDisplay;
    return w;
}

ScheduleTarget link(std::string url) { return {ScheduleTarget::Kind::link, std::move(url)}; }

TEST(ScheduleWindow, ExpectedAppsAndTheWait) {
    using ScheduleOpen::expectedApps;
    EXPECT_EQ(expectedApps(link("https://example.org/a"), std::nullopt), std::vector<std::string>{});
    EXPECT_EQ(expectedApps(link("https://example.org/a"), "firefox-esr"), std::vector<std::string>{"firefox-esr"});
    EXPECT_EQ(expectedApps(link("https://teams.microsoft.com/l/meetup-join/x"), "teams"),
              (std::vector<std::string>{"teams-for-linux", "com.github.IsmaelMartinez.teams_for_linux", "teams"}));
    EXPECT_EQ(expectedApps(link("https://zoom.us/j/123456789"), "firefox-esr"),
              (std::vector<std::string>{"zoom", "us.zoom.Zoom", "firefox-esr"}));
    EXPECT_EQ(ScheduleOpen::windowWait(-1), 30);
    EXPECT_EQ(ScheduleOpen::windowWait(0), 30);
    EXPECT_EQ(ScheduleOpen::windowWait(300), 120);
}

// Windows carry their class; the opener names its handler by desktop entry id. A browser whose entry
// starts a wrapper script, a Flatpak, an entry that claims its windows' class, and a program of no entry.
TEST(ScheduleWindow, WindowsAreNamedByTheirDesktopEntries) {
    auto entry = [](std::string id, std::string body) {
        return *parseDesktopEntry("[Desktop Entry]\nType=Application\nName=" + id + "\n" + body, id, "");
    };
    const DesktopEntryIndex entries({
        entry("google-chrome", "Exec=/usr/bin/google-chrome-stable %U\n"),
        entry("firefox", "Exec=firefox %u\n"),
        entry("org.mozilla.firefox", "Exec=/usr/bin/flatpak run org.mozilla.firefox @@u %u @@\nStartupWMClass=firefox\n"),
        entry("org.gnome.Evince", "Exec=evince %U\n"),
        entry("agenda-viewer", "Exec=/opt/viewer/start.sh %u\nStartupWMClass=Xmessage\n"),
        entry("Zoom", "Exec=/usr/bin/zoom %U\nStartupWMClass=zoom\n"),
    });
    const struct {
        std::optional<std::string> windowClass, named;
    } cases[] = {
        {"Google-chrome", "google-chrome"},        // named after the class, in another case
        {"firefox", "org.mozilla.firefox"},        // the class claimed beats an entry of that name
        {"Evince", "org.gnome.Evince"},            // the program of that name
        {"Xmessage", "agenda-viewer"},             // a wrapper's entry that claims the class
        {"XTerm", "XTerm"},                        // no entry: the class stays
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        WindowInfo w = win(7, "", "Agenda");
        w.bundleID = c.windowClass;
        EXPECT_EQ(ScheduleOpen::namedByDesktopEntry({w}, entries).front().bundleID, c.named)
            << c.windowClass.value_or("none");
    }
    // The handler of a page and a Zoom meeting's client, each taken by its entry.
    const auto windows = ScheduleOpen::namedByDesktopEntry(
        {win(5, "XTerm", "agenda"), win(6, "Google-chrome", "Agenda - Google Chrome"), win(8, "zoom", "Zoom Meeting")},
        entries);
    const std::map<std::uint32_t, Clock::time_point> changed = {{5, sec(1)}, {6, sec(2)}, {8, sec(3)}};
    const auto page = link("file:///tmp/agenda.html");
    const auto chrome = ScheduleOpen::expectedApps(page, "google-chrome");
    auto picked = ScheduleOpen::pickWindow({}, windows, chrome, page, changed);
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->id, 6u);
    const auto zoom = link("https://zoom.us/j/123456789");
    picked = ScheduleOpen::pickWindow({}, windows, ScheduleOpen::expectedApps(zoom, "google-chrome"), zoom, changed);
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->id, 8u);
}

TEST(ScheduleWindow, PickWindowFiltersScoresAndBreaksTies) {
    const std::map<std::uint32_t, std::string> before = {{1, "Old page"}, {2, "Inbox"}};
    const auto web = link("https://docs.example.org/agenda");
    const auto zoom = link("https://zoom.us/j/123456789");
    const auto app = ScheduleTarget{ScheduleTarget::Kind::app, "file:///usr/share/applications/viewer.desktop"};
    struct Case {
        std::string name;
        ScheduleTarget target;
        std::vector<std::string> apps;
        std::vector<WindowInfo> windows;
        std::map<std::uint32_t, double> changed;  // seconds
        std::optional<std::uint32_t> want;
    } cases[] = {
        {"an old window with its old title: never for a link", web, {"viewer"}, {win(1, "viewer", "Old page")}, {}, {}},
        {"... but for an application", app, {"viewer"}, {win(1, "viewer", "Old page")}, {}, 1},
        {"re-titled", web, {"viewer"}, {win(1, "viewer", "Agenda")}, {{1, 1}}, 1},
        {"another application", web, {"viewer"}, {win(5, "other", "Agenda")}, {{5, 1}}, {}},
        {"no application known", web, {}, {win(5, "viewer", "Agenda")}, {{5, 1}}, {}},
        {"the id in another case", web, {"Viewer"}, {win(5, "viewer", "Agenda")}, {{5, 1}}, 5},
        {"too narrow", web, {"viewer"}, {win(5, "viewer", "Agenda", 319, 600)}, {{5, 1}}, {}},
        {"too low", web, {"viewer"}, {win(5, "viewer", "Agenda", 800, 199)}, {{5, 1}}, {}},
        {"off the display", web, {"viewer"}, {win(5, "viewer", "Agenda", 800, 600, false)}, {{5, 1}}, {}},
        {"display unknown", web, {"viewer"}, {win(5, "viewer", "Agenda", 800, 600, std::nullopt)}, {{5, 1}}, 5},
        {"health check", web, {"viewer"}, {win(5, "viewer", "Service Health Check")}, {{5, 1}}, {}},
        {"loading", web, {"viewer"}, {win(5, "viewer", "Loading…")}, {{5, 1}}, {}},
        {"a zoom window without a meeting word", zoom, {"zoom"}, {win(5, "zoom", "Zoom Workplace")}, {{5, 1}}, {}},
        {"a zoom meeting beats a titled page", zoom, {"zoom", "firefox-esr"},
         {win(5, "firefox-esr", "Zoom – join"), win(6, "zoom", "Zoom Meeting")}, {{5, 1}, {6, 2}}, 6},
        {"a title hint beats an empty title", web, {"viewer"},
         {win(5, "viewer", ""), win(6, "viewer", "Example agenda")}, {{5, 1}, {6, 2}}, 6},
        {"equal scores: the earlier change", web, {"viewer"},
         {win(5, "viewer", "One", 800, 600), win(6, "viewer", "Two", 1280, 720)}, {{5, 1}, {6, 2}}, 5},
        {"equal scores and change: the larger", web, {"viewer"},
         {win(5, "viewer", "One", 800, 600), win(6, "viewer", "Two", 1280, 720)}, {{5, 1}, {6, 1}}, 6},
        {"a change beats none", web, {"viewer"},
         {win(5, "viewer", "One", 1280, 720), win(6, "viewer", "Two", 800, 600)}, {{6, 1}}, 6},
        {"new beats re-titled", web, {"viewer"}, {win(2, "viewer", "Mail"), win(6, "viewer", "Two")},
         {{2, 1}, {6, 2}}, 6},
    };
    for (const auto& c : cases) {
        std::map<std::uint32_t, Clock::time_point> changed;
        for (const auto& [id, s] : c.changed) changed[id] = sec(s);
        const auto got = ScheduleOpen::pickWindow(before, c.windows, c.apps, c.target, changed);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
        if (got) {
            EXPECT_EQ(got->id, *c.want) << c.name;
        }
    }
}

TEST(ScheduleWindow, TitlesHintsAndLabels) {
    struct Title {
        std::string text;
        bool loading;
    } titles[] = {
        {"Loading", true},          {"  loading…  ", true},        {"Palun oota", true},
        {"Mozilla Firefox", false}, {"Team meeting…", true},       {"Loading the quarterly review deck", false},
        {"", false},                {"Weekly review", false},      {"Connecting - Zoom", true},
        {"Agenda...", true},        {"A b c d…", false},
    };
    for (const auto& t : titles) EXPECT_EQ(ScheduleOpen::isLoadingTitle(t.text), t.loading) << t.text;
    EXPECT_EQ(ScheduleOpen::titleHints(link("https://www.youtube.com/watch?v=x")), std::vector<std::string>{"youtube"});
    EXPECT_EQ(ScheduleOpen::titleHints(link("https://youtu.be/abc")), std::vector<std::string>{"youtube"});
    EXPECT_EQ(ScheduleOpen::titleHints(link("https://docs.example.co.uk/a")),
              (std::vector<std::string>{"docs", "example"}));
    EXPECT_EQ(ScheduleOpen::titleHints(link("file:///tmp/Agenda%20notes.html")), std::vector<std::string>{"agenda notes"});
    EXPECT_EQ(ScheduleOpen::titleHints(link("file:///tmp/ab.pdf")), std::vector<std::string>{});
    EXPECT_EQ(ScheduleOpen::titleHints({ScheduleTarget::Kind::app, "file:///x.desktop"}), std::vector<std::string>{});
    EXPECT_EQ(ScheduleOpen::label(win(1, "viewer", "")), "viewer");
}

// The history of each window, and when the search takes the best window or settles for a stable one.
TEST(ScheduleWindow, TrackAndChooseWaitForAWindowToSettle) {
    const std::map<std::uint32_t, std::string> before = {{1, "Inbox"}};
    const auto target = link("https://example.org/m");
    const std::vector<std::string> apps = {"viewer"};
    ScheduleOpen::SeenMap seen;
    auto tick = [&](double s, std::vector<WindowInfo> now, bool deadline = false, std::set<std::uint32_t> rejected = {}) {
        seen = ScheduleOpen::track(seen, now, sec(s), before);
        const auto got = ScheduleOpen::choose(before, now, seen, rejected, apps, target, sec(s), deadline);
        return got ? std::optional<std::uint32_t>(got->id) : std::nullopt;
    };
    // Window 1 keeps its title: no change. Window 5 appears; 6 appears later and keeps resizing.
    EXPECT_EQ(tick(0, {win(1, "viewer", "Inbox"), win(5, "viewer", "Small", 800, 600)}), std::nullopt);
    EXPECT_FALSE(seen.at(1).changed);
    EXPECT_EQ(seen.at(5).changed, sec(0));
    EXPECT_EQ(tick(2, {win(1, "viewer", "Inbox"), win(5, "viewer", "Small", 808, 600)}), std::nullopt)
        << "8 points is no change, but 3 s have not passed";
    EXPECT_EQ(seen.at(5).since, sec(0));
    EXPECT_EQ(tick(3, {win(1, "viewer", "Inbox"), win(5, "viewer", "Small", 808, 600)}), 5u) << "stable after 3 s";

    seen.clear();
    // The best (earlier change) keeps resizing by 9 points: none until it has been listed 8 s, then the
    // best stable other window.
    std::int64_t width = 1280;
    std::optional<std::uint32_t> got;
    for (double s = 0; s <= 7; s += 1) {
        width += 9;
        got = tick(s, {win(5, "viewer", "Meeting", width, 720), win(6, "viewer", "Other", 800, 600)});
        EXPECT_EQ(got, std::nullopt) << s;
    }
    width += 9;
    EXPECT_EQ(tick(8, {win(5, "viewer", "Meeting", width, 720), win(6, "viewer", "Other", 800, 600)}), 6u);
    // Once the wait is over the stable one is taken at once; a rejected id never again.
    seen.clear();
    tick(0, {win(5, "viewer", "Meeting"), win(6, "viewer", "Other", 800, 600)});
    EXPECT_EQ(tick(1, {win(5, "viewer", "Meeting", 1400), win(6, "viewer", "Other", 800, 600)}, true), std::nullopt)
        << "nothing is stable yet";
    EXPECT_EQ(tick(3.5, {win(5, "viewer", "Meeting", 1400), win(6, "viewer", "Other", 800, 600)}, true), 6u);
    EXPECT_EQ(tick(9, {win(5, "viewer", "Meeting", 1400), win(6, "viewer", "Other", 800, 600)}, false, {5}), 6u);
    // A window that is gone and comes back starts afresh.
    tick(10, {win(6, "viewer", "Other", 800, 600)});
    tick(11, {win(5, "viewer", "Meeting", 1400), win(6, "viewer", "Other", 800, 600)});
    EXPECT_EQ(seen.at(5).first, sec(11));
}

TEST(ScheduleWindow, TeamsLinksNamesAndTheGuide) {
    EXPECT_EQ(ScheduleOpen::teamsAppURL("https://teams.microsoft.com/l/meetup-join/19%3ameeting_x%40thread.v2/0?context=%7b%7d"),
              "msteams:/l/meetup-join/19%3ameeting_x%40thread.v2/0?context=%7b%7d");
    EXPECT_EQ(ScheduleOpen::teamsAppURL("https://teams.live.com/l/meet/1"), std::nullopt);
    EXPECT_EQ(ScheduleOpen::teamsAppURL("https://eu.teams.microsoft.com/l/meet/1"), std::nullopt);
    EXPECT_EQ(ScheduleOpen::teamsAppURL("https://teams.microsoft.com/v2/"), std::nullopt);

    ASSERT_TRUE(Localizer::shared().loadBundledCatalog());
    for (const std::string language : {"et", "en"}) {
        Localizer::shared().setLanguage(language);
        const bool et = language == "et";
        EXPECT_EQ(ScheduleOpen::name(link("https://us02web.zoom.us/j/123456789")), et ? "Zoomi koosolek" : "Zoom meeting");
        EXPECT_EQ(ScheduleOpen::name(link("https://teams.microsoft.com/l/x")), et ? "Teamsi koosolek" : "Teams meeting");
        EXPECT_EQ(ScheduleOpen::name(link("https://meet.google.com/abc-defg-hij")),
                  et ? "Google Meeti koosolek" : "Google Meet meeting");
    }
    EXPECT_EQ(ScheduleOpen::name(link("https://www.example.org/page")), "example.org");

    // An application is named by its desktop entry, in the user's language.
    testing::TempDir dir;
    const auto entry = dir.path() / "viewer.desktop";
    testing::writeText(entry, "[Desktop Entry]\nType=Application\nName=Picture Viewer\nName[et]=Pildivaataja\nExec=viewer %U\n");
    const ScheduleTarget app{ScheduleTarget::Kind::app, QUrl::fromLocalFile(QString::fromStdString(entry.string())).toString().toStdString()};
    Localizer::shared().setLanguage("et");
    EXPECT_EQ(ScheduleOpen::name(app), "Pildivaataja");
    Localizer::shared().setLanguage("en");
    EXPECT_EQ(ScheduleOpen::name(app), "Picture Viewer");
    Localizer::shared().setLanguage("et");

    // The guide: the installed page of the language, English for any other.
    struct Guide {
        std::string language, page;
    } guides[] = {{"et", "et/ajastatud-salvestus-avab-koosoleku-lingi.html"},
                  {"es", "es/grabacion-programada-abre-enlace-de-reunion.html"},
                  {"en", "en/schedule-recording-open-meeting-link.html"},
                  {"de", "en/schedule-recording-open-meeting-link.html"}};
    for (const auto& g : guides) {
        const auto url = ScheduleOpen::guideURL(g.language);
        ASSERT_TRUE(url) << g.language;
        const QUrl parsed(QString::fromStdString(*url));
        ASSERT_TRUE(parsed.isLocalFile()) << *url;
        EXPECT_TRUE(parsed.toLocalFile().endsWith(QString::fromStdString("/" + g.page))) << *url;
        const std::string html = testing::readText(parsed.toLocalFile().toStdString());
        EXPECT_NE(html.find("lang=\"" + (g.language == "de" ? std::string("en") : g.language) + "\""), std::string::npos);
    }
    testing::ScopedEnvironment environment;
    environment.set("KORVANTO_HELP_DIR", dir.path().string());
    EXPECT_TRUE(ScheduleOpen::guideURL("et")) << "the build's copy is still found after an empty help folder";
}

}  // namespace
}  // namespace korvanto
