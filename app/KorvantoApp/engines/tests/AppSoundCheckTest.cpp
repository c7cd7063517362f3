#include "app/KorvantoApp/engines/AppSoundCheck.h"

#include <gtest/gtest.h>

#include "platform/screen/ScreenTypes.h"
#include "platform/sound/SoundServer.h"

namespace korvanto {
namespace {

using Ids = std::vector<std::string>;

TEST(AppSoundCheck, AnApplicationCountsAsShownFrom87Of576Points) {
    const Rect area{0, 0, 240, 240};
    // Two windows of one application: three full rows (72 points) and part of a fourth.
    auto shownWith = [&](double secondWidth) {
        return AppSoundCheck::visibleApps({{"a", {0, 0, 240, 30}}, {"a", {0, 30, secondWidth, 10}}}, area, 24);
    };
    EXPECT_EQ(shownWith(140), Ids{}) << "86 points";
    EXPECT_EQ(shownWith(150), Ids{"a"}) << "87 points";

    // The front window claims its points first: a larger window behind gets nothing inside it.
    const std::vector<WindowSample> stacked{{"front", {0, 0, 120, 240}}, {"back", {0, 0, 240, 240}}};
    EXPECT_EQ(AppSoundCheck::visibleApps(stacked, area, 24), (Ids{"front", "back"})) << "equal counts keep first claim";
    const std::vector<WindowSample> mostFirst{{"small", {0, 0, 60, 240}}, {"big", {0, 0, 240, 240}}};
    EXPECT_EQ(AppSoundCheck::visibleApps(mostFirst, area, 24), (Ids{"big", "small"}));
    EXPECT_EQ(AppSoundCheck::visibleApps({{"whole", {-50, -50, 400, 400}}}, area, 24), Ids{"whole"});

    // Nothing to sample: no width, no grid, windows without an id or outside.
    EXPECT_TRUE(AppSoundCheck::visibleApps({{"a", {0, 0, 240, 240}}}, {0, 0, 0, 240}, 24).empty());
    EXPECT_TRUE(AppSoundCheck::visibleApps({{"a", {0, 0, 240, 240}}}, area, 0).empty());
    EXPECT_TRUE(AppSoundCheck::visibleApps({{"", {0, 0, 240, 240}}, {"b", {300, 300, 50, 50}}}, area, 24).empty());
}

TEST(AppSoundCheck, OnlyOrdinaryVisibleWindowsOfOtherProcessesAreSampled) {
    auto window = [](std::uint32_t id, std::int32_t pid, ScreenRect frame) {
        ScreenWindow w;
        w.id = id;
        w.pid = pid;
        w.frame = frame;
        return w;
    };
    std::vector<ScreenWindow> stack;
    stack.push_back(window(1, 100, {0, 0, 500, 400}));
    stack.push_back(window(2, 7, {0, 0, 500, 400}));     // our own process
    stack.push_back(window(3, 100, {0, 0, 40, 400}));    // 40 points wide
    stack.push_back(window(4, 100, {0, 0, 400, 40}));    // 40 points high
    stack.push_back(window(5, 100, {0, 0, 41, 41}));
    stack.push_back(window(6, 200, {0, 0, 500, 400}));
    stack.back().layer = 1;                              // a panel or dock
    stack.push_back(window(7, 200, {0, 0, 500, 400}));
    stack.back().opacity = 0.05;
    stack.push_back(window(8, 200, {0, 0, 500, 400}));
    stack.back().visibility = WindowVisibility::offScreen;
    stack.push_back(window(9, 300, {0, 0, 500, 400}));  // a process whose application is unknown
    stack.push_back(window(10, 0, {0, 0, 500, 400}));   // no process id
    stack.push_back(window(11, 200, {10, 10, 500, 400}));
    stack.back().opacity = 0.06;
    int lookups = 0;
    const auto samples = AppSoundCheck::windowSamples(stack, 7, [&](std::int32_t pid) -> std::string {
        ++lookups;
        return pid == 100 ? "editor" : pid == 200 ? "player" : "";
    });
    const std::vector<WindowSample> expected{{"editor", {0, 0, 500, 400}}, {"editor", {0, 0, 41, 41}},
                                             {"player", {10, 10, 500, 400}}};
    EXPECT_EQ(samples, expected);
    EXPECT_EQ(lookups, 3) << "one lookup per process";
}

TEST(AppSoundCheck, IssueRules) {
    using Mode = RecordMode;
    struct Case {
        const char* what;
        bool systemAudio;
        Ids chosen;
        bool loaded;
        Ids running, shown;
        Mode mode;
        std::optional<AppSoundIssue> expected;
    };
    const Case cases[] = {
        {"all applications", true, {}, true, {}, {"x"}, Mode::area, std::nullopt},
        {"system sound off", false, {"a"}, true, {}, {"x"}, Mode::area, std::nullopt},
        {"not loaded yet", true, {"a"}, false, {}, {}, Mode::display, std::nullopt},
        {"nothing runs", true, {"a", "b"}, true, {}, {}, Mode::display, AppSoundIssue::notRunning({"a", "b"})},
        {"a helper runs", true, {"a"}, true, {"a.helper"}, {}, Mode::display, std::nullopt},
        {"a longer id is not a helper", true, {"a"}, true, {"ab"}, {}, Mode::display, AppSoundIssue::notRunning({"a"})},
        {"other app in the area", true, {"a"}, true, {"a"}, {"x", "y"}, Mode::area,
         AppSoundIssue::otherAppRecorded({"a"}, "x")},
        {"chosen app shown", true, {"a"}, true, {"a"}, {"a.helper"}, Mode::window, std::nullopt},
        {"chosen app shown behind another", true, {"a"}, true, {"a"}, {"x", "a"}, Mode::area, std::nullopt},
        {"display mode never", true, {"a"}, true, {"a"}, {"x"}, Mode::display, std::nullopt},
        {"nothing shown", true, {"a"}, true, {"a"}, {}, Mode::area, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppSoundCheck::issue(c.systemAudio, c.chosen, c.loaded, c.running, c.mode, c.shown), c.expected)
            << c.what;
}

TEST(AppSoundCheck, UnrecordedPlayersAreKnownApplicationsOnceInOrderOfReport) {
    const Ids known{"browser", "player", "chat"};
    EXPECT_EQ(AppSoundCheck::unrecordedPlaying({"chat"}, {"player.decoder", "unknown", "chat", "browser", "player"}, known),
              (Ids{"player", "browser"}));
    EXPECT_EQ(AppSoundCheck::unrecordedPlaying({"player"}, {"player.decoder"}, known), Ids{});
    EXPECT_EQ(AppSoundCheck::unrecordedPlaying({"chat"}, {"chatter"}, known), Ids{});
}

TEST(AppSoundCheck, PlayingStreamsCountTheirOwnAndTheirResponsibleApplication) {
    auto stream = [](std::string id, std::int32_t pid, bool corked = false, std::uint32_t client = 1) {
        SoundApp s;
        s.appId = std::move(id);
        s.pid = pid;
        s.corked = corked;
        s.client = client;
        return s;
    };
    const std::vector<SoundApp> streams{stream("decoder", 10), stream("paused", 11, true), stream("ours", 7),
                                        stream("loop", 0, false, 0xFFFFFFFFu), stream("player", 12)};
    const auto ids = AppSoundCheck::playingIds(streams, 7, [](std::int32_t pid) -> std::string {
        return pid == 10 ? "browser" : pid == 12 ? "player" : "";
    });
    EXPECT_EQ(ids, (Ids{"decoder", "browser", "player"}));
}

TEST(AppSoundCheck, AreasMoveByTheirDisplaysOrigin) {
    const SavedArea area{2, {10, 20, 300, 200}};
    EXPECT_EQ(AppSoundCheck::globalRect(area, {{1, {0, 0, 1920, 1080}}, {2, {1920, 0, 1280, 1024}}}),
              (Rect{1930, 20, 300, 200}));
    EXPECT_EQ(AppSoundCheck::globalRect(area, {}), (Rect{10, 20, 300, 200}));
}

}  // namespace
}  // namespace korvanto
