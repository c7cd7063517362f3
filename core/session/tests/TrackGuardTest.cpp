#include "core/session/TrackGuard.h"

#include <vector>

#include <gtest/gtest.h>

namespace korvanto {
namespace {

TEST(TrackGuard, VideoStaysStrictlyIncreasingOnTheTickGrid) {
    struct Step {
        MediaTime time;
        std::optional<std::int64_t> tick;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::int64_t bumped, droppedLate;
    };
    const Case cases[] = {
        {"first at 1 s, then the same time", {{{1, 1}, 90000}, {{1, 1}, 90001}}, 1, 0},
        {"179 ticks behind is bumped", {{{90000, 90000}, 90000}, {{90000 - 179, 90000}, 90001}}, 1, 0},
        {"180 ticks behind is dropped", {{{90000, 90000}, 90000}, {{90000 - 180, 90000}, std::nullopt},
                                         {{90001, 90000}, 90001}}, 0, 1},
        {"later frames pass untouched", {{{0, 1}, 0}, {{1, 60}, 1500}, {{2, 60}, 3000}}, 0, 0},
        // 1/180000 s is half a tick: rounds away from zero in both directions.
        {"half tick rounds away from zero", {{{1, 180000}, 1}}, 0, 0},
        {"negative half tick", {{{-1, 180000}, -1}}, 0, 0},
        {"not a number is dropped", {{MediaTime::invalid(), std::nullopt}, {MediaTime::positiveInfinity(),
                                                                           std::nullopt}}, 0, 2},
    };
    for (const Case& c : cases) {
        TrackGuard guard(false, 48000);
        for (const Step& step : c.steps) EXPECT_EQ(guard.admitVideo(step.time), step.tick) << c.name;
        EXPECT_EQ(guard.stats.bumped, c.bumped) << c.name;
        EXPECT_EQ(guard.stats.droppedLate, c.droppedLate) << c.name;
    }
    TrackGuard guard(false, 48000);
    guard.admitVideo({2, 1});
    guard.admitVideo({1, 1});
    EXPECT_EQ(guard.lastVideoTick, 180000);  // a dropped frame leaves the last tick alone
}

TEST(TrackGuard, AudioStaysSampleContinuous) {
    using A = TrackGuard::AudioAdmission;
    struct Step {
        std::int64_t start, count;
        std::optional<A> admission;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        TrackStats stats;
        std::optional<std::int64_t> end;
    };
    auto stats = [](std::int64_t droppedLate, std::int64_t trimmed, std::int64_t gap) {
        TrackStats s;
        s.droppedLate = droppedLate;
        s.trimmedSamples = trimmed;
        s.gapFilledSamples = gap;
        return s;
    };
    const Case cases[] = {
        {"first buffer lands where it says", {{5000, 1024, A{0, 5000, 0}}}, {}, 6024},
        {"480 late snaps", {{0, 1024, A{0, 0, 0}}, {1024 + 480, 1024, A{0, 1024, 0}}}, {}, 2048},
        {"480 early snaps", {{0, 1024, A{0, 0, 0}}, {1024 - 480, 1024, A{0, 1024, 0}}}, {}, 2048},
        {"481 late is a gap", {{0, 1024, A{0, 0, 0}}, {1024 + 481, 1024, A{0, 1024, 481}}},
         stats(0, 0, 481), 1024 + 481 + 1024},
        {"overlap of 600 is trimmed", {{0, 1024, A{0, 0, 0}}, {1024 - 600, 1024, A{600, 1024, 0}}},
         stats(0, 600, 0), 1024 - 600 + 1024},
        {"overlap of the whole buffer drops it", {{0, 1024, A{0, 0, 0}}, {0, 1024, std::nullopt}},
         stats(1, 1024, 0), 1024},
        {"overlap of more than the buffer drops it", {{0, 4096, A{0, 0, 0}}, {100, 1024, std::nullopt}},
         stats(1, 1024, 0), 4096},
        {"empty buffers are ignored", {{0, 0, std::nullopt}, {0, -5, std::nullopt}, {0, 10, A{0, 0, 0}},
                                       {50, 0, std::nullopt}}, {}, 10},
        {"gap of 300 ms at 48 kHz", {{0, 480, A{0, 0, 0}}, {480 + 14400, 480, A{0, 480, 14400}}},
         stats(0, 0, 14400), 480 + 14400 + 480},
    };
    for (const Case& c : cases) {
        TrackGuard guard(true, 48000);
        for (const Step& step : c.steps)
            EXPECT_EQ(guard.admitAudio(step.start, step.count), step.admission) << c.name << " @" << step.start;
        EXPECT_EQ(guard.stats, c.stats) << c.name;
        EXPECT_EQ(guard.audioEnd, c.end) << c.name;
    }
}

TEST(TrackGuard, ExtremePositionsDoNotWrap) {
    TrackGuard guard(true, 48000);
    constexpr std::int64_t big = std::numeric_limits<std::int64_t>::max() - 10;
    ASSERT_TRUE(guard.admitAudio(-big, 5));
    // Far ahead: a gap, not an overlap from a wrapped difference.
    auto far = guard.admitAudio(big, 5);
    ASSERT_TRUE(far);
    EXPECT_GT(far->fill, 0);
    // Far behind: dropped, not filled.
    EXPECT_FALSE(guard.admitAudio(-big, 5));
}

}  // namespace
}  // namespace korvanto
