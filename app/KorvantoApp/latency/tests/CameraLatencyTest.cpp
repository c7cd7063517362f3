// The camera-latency arithmetic: the outlier rule and its limits, the flash estimator on synthetic luma
// traces, audio onsets in level envelopes, the clap's visual contact, and the failure texts.
#include "app/KorvantoApp/latency/CameraLatency.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/KorvantoApp/text/Localizer.h"

namespace korvanto {
namespace {

LatencyEstimate estimateOf(const LatencyResult& result) {
    if (auto* failure = std::get_if<LatencyFailure>(&result)) {
        ADD_FAILURE() << "failed: " << failure->description();
        return {};
    }
    return std::get<LatencyEstimate>(result);
}

std::optional<LatencyFailure> failureOf(const LatencyResult& result) {
    if (auto* failure = std::get_if<LatencyFailure>(&result)) return *failure;
    return std::nullopt;
}

TEST(CameraLatency, MedianOfOddEvenAndEmptyLists) {
    EXPECT_EQ(CameraLatency::median({}), 0);
    EXPECT_EQ(CameraLatency::median({3, 1, 2}), 2);
    EXPECT_EQ(CameraLatency::median({4, 1, 3, 2}), 2.5);
}

TEST(CameraLatency, FinishDropsOutliersAndChecksSpreadAndRange) {
    const LatencyEstimate e = estimateOf(CameraLatency::finish({100, 102, 104, 300}, 7, 25));
    EXPECT_EQ(e, (LatencyEstimate{102, 2, 3, 7, {100, 102, 104, 300}}));

    using Kind = LatencyFailure::Kind;
    struct Case {
        std::vector<double> delays;
        std::optional<Kind> failure;
        long long shown;  // the number the failure's text shows
    };
    // Spread: a median absolute deviation of exactly 25 passes, 25.001 fails and shows 25.
    // Range: -40 and 600 pass, -40.5 fails and shows -41.
    const Case cases[] = {
        {{75, 100, 125}, std::nullopt, 0},
        {{74.999, 100, 125.001}, Kind::inconsistent, 25},
        {{-40, -40}, std::nullopt, 0},
        {{600, 600}, std::nullopt, 0},
        {{-40.5, -40.5}, Kind::outOfRange, -41},
        {{601, 601, 601}, Kind::outOfRange, 601},
    };
    for (const Case& c : cases) {
        const auto failure = failureOf(CameraLatency::finish(c.delays, 3, 25));
        ASSERT_EQ(failure.has_value(), c.failure.has_value()) << c.delays.front();
        if (!failure) continue;
        EXPECT_EQ(failure->kind, *c.failure) << c.delays.front();
        EXPECT_EQ(failure->shownNumber(), c.shown) << c.delays.front();
    }
    EXPECT_EQ(LatencyFailure::inconsistent(25.001).shownNumber(), 25);
    EXPECT_EQ(LatencyFailure::outOfRange(-40.5).shownNumber(), -41);
    EXPECT_EQ(LatencyFailure::outOfRange(40.5).shownNumber(), 41);
}

// A camera at 30 frames a second whose luma rises linearly from `base` to `base + step` over `ramp`
// seconds, starting `delay` seconds after each flash and falling back 1 s after it; the flashes are 2 s
// apart. `noise` alternates around the unlit level.
struct FlashTrace {
    std::vector<double> flashes;
    std::vector<FrameSample> luma;
};

FlashTrace flashTrace(int flashCount, double delay, double step, double base = 40, double noise = 0,
                      double ramp = 0.1) {
    FlashTrace trace;
    for (int f = 0; f < flashCount; ++f) trace.flashes.push_back(10.0 + 2.0 * f);
    for (int i = 0; i < 30 * (2 * flashCount + 12); ++i) {
        const double t = 9.0 + i / 30.0 + 0.004;
        double value = base + ((i % 2 == 0) ? noise : -noise);
        for (double flash : trace.flashes) {
            const double on = flash + delay;
            if (t >= on && t < flash + 1.0) value = base + step * std::min(1.0, (t - on) / ramp);
        }
        trace.luma.push_back({t, value});
    }
    return trace;
}

TEST(CameraLatency, FlashEstimatorFindsTheHalfwayCrossing) {
    for (double delay : {0.05, 0.1234, 0.3}) {
        FlashTrace trace = flashTrace(6, delay, 80, 40, 0.5);
        std::reverse(trace.luma.begin(), trace.luma.end());  // any order in, sorted inside
        const LatencyEstimate e = estimateOf(CameraLatency::estimateFlash(trace.flashes, trace.luma, 2, 25));
        EXPECT_NEAR(e.ms, delay * 1000 + 50, 1e-6) << delay;  // the ramp's middle
        EXPECT_EQ(e.tried, 6);
        EXPECT_EQ(e.perEvent.size(), 6u);
    }
}

TEST(CameraLatency, FlashEstimatorRefusesWhatItCannotSee) {
    // A rise below the smallest step, even on a steady baseline, is never a flash.
    FlashTrace dim = flashTrace(6, 0.1, 1.9);
    EXPECT_EQ(failureOf(CameraLatency::estimateFlash(dim.flashes, dim.luma, 2, 25)),
              LatencyFailure::flashNotVisible());

    // Only two samples before each flash: no baseline, whatever the step.
    FlashTrace sparse = flashTrace(6, 0.1, 80);
    std::vector<FrameSample> kept;
    for (const FrameSample& s : sparse.luma) {
        bool drop = false;
        for (double flash : sparse.flashes) drop = drop || (s.t >= flash - 0.4 && s.t < flash - 0.07);
        if (!drop) kept.push_back(s);
    }
    EXPECT_EQ(failureOf(CameraLatency::estimateFlash(sparse.flashes, kept, 2, 25)),
              LatencyFailure::flashNotVisible());

    // A crossing interpolated before the flash counts as 0 ms.
    FlashTrace early = flashTrace(4, 0.0, 80, 40, 0, 0.001);  // lit from the first frame after a flash
    for (FrameSample& s : early.luma)
        for (double flash : early.flashes)
            if (s.t >= flash - 0.04 && s.t < flash) s.value = 100;  // already half lit before the flash
    const LatencyEstimate e = estimateOf(CameraLatency::estimateFlash(early.flashes, early.luma, 2, 25));
    EXPECT_EQ(e.ms, 0);
}

// A level envelope at the floor with loud hops where given.
std::vector<float> envelope(int count, std::vector<std::pair<int, int>> loud, float floor = -60, float level = -20) {
    std::vector<float> db(count, floor);
    for (auto [from, to] : loud)
        for (int i = from; i < to && i < count; ++i) db[i] = level;
    return db;
}

TEST(CameraLatency, AudioOnsetsWalkBackRefineAndRespectTheRefractoryTime) {
    EXPECT_TRUE(CameraLatency::audioOnsets(0, 0.01, std::vector<float>(10, 0), 20).empty());

    // Eleven levels: the floor is the level at index 2 of the sorted list.
    std::vector<float> eleven = {-80, -90, -70, -70, -70, -70, -70, -70, -70, -70, -45};
    EXPECT_EQ(CameraLatency::audioOnsets(0, 0.01, eleven, 20), std::vector<double>{0.10});

    // A step from the floor: the onset is at the first loud hop, exactly.
    EXPECT_EQ(CameraLatency::audioOnsets(5.0, 0.01, envelope(200, {{50, 60}}), 20),
              std::vector<double>{5.0 + 0.5});

    // Retriggers within 25 hops are ignored; the walk resumes 25 hops after the trigger.
    const auto retrigger = CameraLatency::audioOnsets(0, 0.01, envelope(300, {{50, 52}, {60, 62}, {76, 78}}), 20);
    ASSERT_EQ(retrigger.size(), 2u);
    EXPECT_NEAR(retrigger[0], 0.50, 1e-9);
    EXPECT_NEAR(retrigger[1], 0.76, 1e-9);

    // A sound that stays 10 dB above the floor from one trigger to the next: the same onset twice.
    std::vector<float> held = envelope(300, {{50, 52}, {80, 82}});
    for (int i = 52; i < 80; ++i) held[i] = -45;
    EXPECT_EQ(CameraLatency::audioOnsets(0, 0.01, held, 20), (std::vector<double>{0.50, 0.50}));

    // A softer first hop before the loud one moves the onset within the hop, towards its end.
    std::vector<float> ramp = envelope(200, {{51, 60}});
    ramp[50] = -45;
    const auto refined = CameraLatency::audioOnsets(0, 0.01, ramp, 20);
    ASSERT_EQ(refined.size(), 1u);
    EXPECT_GT(refined[0], 0.50);
    EXPECT_LT(refined[0], 0.51);
}

// Motion at 30 frames a second: quiet, a burst of hand motion ending at `contact`, quiet again.
std::vector<FrameSample> clapMotion(const std::vector<double>& contacts, double seconds = 10) {
    std::vector<FrameSample> motion;
    for (int i = 0; i < seconds * 30; ++i) {
        const double t = i / 30.0;
        double value = 0.5;
        for (double c : contacts) {
            if (t > c - 0.2 && t <= c) value = 20;
        }
        motion.push_back({t, value});
    }
    return motion;
}

TEST(CameraLatency, VisualContactIsWhereMotionFallsAfterItsPeak) {
    const auto motion = clapMotion({2.0});
    const auto contact = CameraLatency::visualContact(1.95, motion);
    ASSERT_TRUE(contact.has_value());
    EXPECT_NEAR(*contact, 2.0, 1.0 / 30 + 1e-9);

    // A still picture never gives a contact.
    std::vector<FrameSample> still;
    for (int i = 0; i < 100; ++i) still.push_back({i / 30.0, 0});
    EXPECT_FALSE(CameraLatency::visualContact(1.0, still).has_value());
    // No motion sample near the onset.
    EXPECT_FALSE(CameraLatency::visualContact(20.0, motion).has_value());
}

TEST(CameraLatency, ClapsHeardAndSeenGiveTheDelayAndTooFewFail) {
    // Claps heard at 2, 4 and 6 s; the camera shows each contact 120 ms later.
    std::vector<float> db = envelope(800, {{200, 205}, {400, 405}, {600, 605}});
    const LatencyEstimate e = estimateOf(CameraLatency::estimateClaps(0, 0.01, db, clapMotion({2.12, 4.12, 6.12}), 25));
    EXPECT_NEAR(e.ms, 120, 1000.0 / 30);
    EXPECT_EQ(e.tried, 3);
    EXPECT_EQ(e.used, 3);

    // Only one clap is also seen.
    EXPECT_EQ(failureOf(CameraLatency::estimateClaps(0, 0.01, db, clapMotion({2.12}), 25)),
              LatencyFailure::tooFewClaps(1));
}

TEST(CameraLatency, FailureTextsCarryTheRoundedNumber) {
    ASSERT_TRUE(Localizer::shared().loadBundledCatalog());
    Localizer::shared().setLanguage("et");
    EXPECT_EQ(LatencyFailure::tooFewClaps(1).description(),
              "Kuulsin ja nägin ainult 1 plaksu. Plaksuta 3 korda selgelt kaamera ees.");
    EXPECT_EQ(LatencyFailure::outOfRange(-40.5).description(), "Tulemus -41 ms ei ole usutav. Proovi uuesti.");
    Localizer::shared().setLanguage("en");
    EXPECT_EQ(LatencyFailure::inconsistent(25.001).description(),
              "The measurements differed too much (±25 ms). Try again.");
    Localizer::shared().setLanguage("et");
}

}  // namespace
}  // namespace korvanto
