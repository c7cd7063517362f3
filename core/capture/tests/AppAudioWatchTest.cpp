#include "core/capture/AppAudioWatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace korvanto {
namespace {

using namespace AppAudioFilterPlan;

TEST(AppAudioFilterPlan, MatchingAndUpdateRules) {
    struct Case {
        std::string id;
        std::vector<std::string> wanted;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"org.example.Player", {"org.example.Player"}, true},
        {"org.example.Player.helper", {"org.example.Player"}, true},
        {"org.example.PlayerHelper", {"org.example.Player"}, false},
        {"org.example.Player", {""}, false},
        {"", {"org.example.Player", ""}, false},
        {"firefox-esr", {"other", "firefox-esr"}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(matches(c.id, c.wanted), c.expected) << c.id;

    const std::vector<App> listed = {{"a", 10, 100, "A"}, {"a.helper", 11, 101, "A helper"}, {"b", 12, 102, "B"},
                                     {"", 13, 103, "nameless"}};
    EXPECT_EQ(desiredPIDs({"a"}, listed), (Ids{10, 11}));
    EXPECT_EQ(desiredStreams({"a", "b"}, listed), (Ids{100, 101, 102}));

    EXPECT_FALSE(needsUpdate({1, 2}, {}));
    EXPECT_FALSE(needsUpdate({1, 2, 99}, {1, 2})) << "names gone ones too, still no update";
    EXPECT_TRUE(needsUpdate({1}, {1, 2}));
    EXPECT_TRUE(needsUpdate({}, {3}));
    EXPECT_EQ(pending({1, 2, 3}, {2}), (Ids{1, 3}));
}

TEST(AppAudioFilterPlan, Schedule) {
    EXPECT_EQ(queryInterval(0), 1);
    EXPECT_EQ(queryInterval(14.9), 1);
    EXPECT_EQ(queryInterval(15), 5);
    EXPECT_EQ(queryInterval(59.9), 5);
    EXPECT_EQ(queryInterval(60), 30);
    struct Case {
        double pendingFor;
        std::optional<double> since;
        bool due;
    };
    const std::vector<Case> cases = {{0, std::nullopt, true}, {100, std::nullopt, true}, {10, 0.94, false},
                                     {10, 0.95, true},        {20, 4.9, false},          {20, 4.95, true},
                                     {70, 29.9, false},       {70, 29.95, true}};
    for (const Case& c : cases) EXPECT_EQ(queryDue(c.pendingFor, c.since), c.due) << c.pendingFor;
}

// A sound server's view of the chosen applications, for the watch.
struct FakeStreams {
    std::mutex mutex;
    std::vector<App> listed;
    std::string failure;  // what update answers
    std::vector<double> updatedAt;
    std::vector<std::vector<App>> updates;
    double now = 0;

    AppAudioWatch::Hooks hooks() {
        return {[this] {
                    std::lock_guard<std::mutex> lock(mutex);
                    return std::optional<std::vector<App>>(listed);
                },
                [this](const std::vector<App>& apps) {
                    std::lock_guard<std::mutex> lock(mutex);
                    updatedAt.push_back(now);
                    updates.push_back(apps);
                    return failure;
                }};
    }
};

TEST(AppAudioWatchTest, TakesAStreamOfARestartedAppAndNotesIt) {
    FakeStreams streams;
    streams.listed = {{"org.example.Player", 42, 7, "Player"}, {"other.app", 43, 8, "Other"}};
    std::vector<std::string> notes;
    AppAudioWatch watch({"org.example.Player"}, false, {5}, streams.hooks(),
                        [&](const std::string& n) { notes.push_back(n); });
    watch.tick(100);
    ASSERT_EQ(streams.updates.size(), 1u);
    EXPECT_EQ(streams.updates[0], (std::vector<App>{{"org.example.Player", 42, 7, "Player"}}));
    EXPECT_EQ(watch.inFilter(), (Ids{7}));
    EXPECT_EQ(notes, (std::vector<std::string>{
                         "system audio: chosen app started again, added to the audio filter: Player "
                         "(org.example.Player, pid 42)"}));
    watch.tick(101);
    EXPECT_EQ(streams.updates.size(), 1u) << "nothing pending any more";

    FakeStreams excluded;
    excluded.listed = {{"b", 9, 3, "B"}};
    notes.clear();
    AppAudioWatch excluding({"b"}, true, {}, excluded.hooks(), [&](const std::string& n) { notes.push_back(n); });
    excluding.tick(0);
    EXPECT_EQ(notes, (std::vector<std::string>{
                         "system audio: an app another file records started again, excluded again: B (b, pid 9)"}));
}

TEST(AppAudioWatchTest, FailingUpdatesFollowTheScheduleAndAreNotedOnce) {
    FakeStreams streams;
    streams.listed = {{"a", 1, 1, "A"}};
    streams.failure = "the sound server refused the command";
    std::vector<std::string> notes;
    AppAudioWatch watch({"a"}, false, {}, streams.hooks(), [&](const std::string& n) { notes.push_back(n); });
    for (int t = 0; t <= 100; ++t) {
        streams.now = t;
        watch.tick(t);
    }
    std::vector<double> expected;
    for (int t = 0; t <= 14; ++t) expected.push_back(t);
    for (int t = 19; t <= 59; t += 5) expected.push_back(t);
    expected.push_back(89);
    EXPECT_EQ(streams.updatedAt, expected);
    EXPECT_EQ(notes, (std::vector<std::string>{"system audio: adding a restarted chosen app failed (A (a, pid 1)): "
                                               "the sound server refused the command; retrying"}));
    EXPECT_TRUE(watch.inFilter().empty());

    // The stream goes away: the schedule starts over when one comes back.
    streams.listed.clear();
    streams.now = 101;
    watch.tick(101);
    streams.listed = {{"a", 1, 2, "A"}};
    streams.failure.clear();
    streams.now = 102;
    watch.tick(102);
    EXPECT_EQ(streams.updatedAt.back(), 102);
    EXPECT_EQ(watch.inFilter(), (Ids{2}));
    ASSERT_EQ(notes.size(), 2u);
}

TEST(AppAudioWatchTest, ThreadTicksWhenPokedAndStopsForGood) {
    FakeStreams streams;
    streams.listed = {{"a", 1, 1, "A"}};
    std::atomic<int> notes{0};
    AppAudioWatch watch({"a"}, false, {}, streams.hooks(), [&](const std::string&) { ++notes; });
    watch.start();
    watch.start();
    watch.poke();
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (notes == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(notes, 1);
    watch.stop();
    watch.stop();
    {
        std::lock_guard<std::mutex> lock(streams.mutex);
        streams.listed = {{"a", 1, 9, "A"}};
    }
    watch.tick(1000);
    watch.poke();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(notes, 1) << "a stopped watch looks no more";
    EXPECT_EQ(streams.updates.size(), 1u);
}

}  // namespace
}  // namespace korvanto
