#include "core/activity/ActivityTimeline.h"

#include <gtest/gtest.h>

namespace korvanto {
namespace {

using ActivityLog::Event;

Manifest::HostTime hostSeconds(std::int64_t s) { return {s * 1'000'000'000, 1'000'000'000}; }

ActivityLog::ReadResult logWith(std::vector<Event> events, double hostT0 = 100.0) {
    ActivityLog::ReadResult r;
    r.header = ActivityLog::Header::make("id", "app", SystemTime{}, hostT0, 0, {}, false, false, {});
    r.events = std::move(events);
    return r;
}

TEST(ActivityTimeline, MapsHostInstantsThroughPauses) {
    // Origin 10 s, pauses 12-15 s and 20-21 s (the second at timescale 600), end at 40 s.
    Manifest m;
    m.hostOrigin = hostSeconds(10);
    m.pauses = std::vector<Manifest::PauseRecord>{{hostSeconds(12), hostSeconds(15)},
                                                  {Manifest::HostTime{12000, 600}, Manifest::HostTime{12600, 600}}};
    m.hostEnd = hostSeconds(40);
    auto timeline = ActivityTimeline::make(&m, nullptr);
    ASSERT_TRUE(timeline);
    EXPECT_EQ(timeline->source, ActivityTimeline::Source::manifest);
    struct Case {
        double host;
        std::optional<double> seconds;
    };
    const Case cases[] = {
        {9.999, std::nullopt},  // before the start
        {10, 0.0},
        {11.5, 1.5},
        {12, std::nullopt},     // a pause covers its start
        {13.5, std::nullopt},   // inside the first pause
        {15, 2.0},              // a pause's end maps to where it began
        {19.5, 6.5},
        {20.5, std::nullopt},   // inside the second pause
        {25, 11.0},             // after two pauses: 15 s less 3 s and 1 s
        {39.999, 25.999},
        {40, std::nullopt},     // the end instant itself
    };
    for (const Case& c : cases) {
        auto got = timeline->recordingSecondsAtHostSeconds(c.host);
        ASSERT_EQ(got.has_value(), c.seconds.has_value()) << c.host;
        if (got) {
            EXPECT_NEAR(*got, *c.seconds, 1e-9) << c.host;
        }
    }
}

TEST(ActivityTimeline, FromLogMarkers) {
    // hostT0 100 s; start at t 500 → origin 100.5 s.
    auto log = logWith({Event::pause(100, true), Event::end(200), Event::rec(500), Event::move(700, 1, 1),
                        Event::rec(900), Event::pause(2500, true), Event::pause(2600, true), Event::pause(4500, false),
                        Event::end(9000), Event::end(10500)});
    auto timeline = ActivityTimeline::make(nullptr, &log);
    ASSERT_TRUE(timeline);
    EXPECT_EQ(timeline->source, ActivityTimeline::Source::appMarkers);
    const ActivityLog::Header& h = *log.header;
    struct Case {
        std::int64_t t;
        std::optional<double> seconds;
    };
    const Case cases[] = {
        {400, std::nullopt},  // before the first start marker (the early pause is ignored)
        {1500, 1.0},
        {2499, 1.999},
        {3000, std::nullopt},  // inside the pause (the second pause marker is ignored)
        {4500, 2.0},
        {6500, 4.0},
        {10499, 7.999},        // the last end marker counts
        {10500, std::nullopt},
    };
    for (const Case& c : cases) {
        auto got = timeline->recordingSecondsOfEvent(c.t, h);
        ASSERT_EQ(got.has_value(), c.seconds.has_value()) << c.t;
        if (got) {
            EXPECT_NEAR(*got, *c.seconds, 1e-9) << c.t;
        }
    }
}

TEST(ActivityTimeline, ChoiceOfSourceAndMissingOrigins) {
    auto log = logWith({Event::rec(0)});
    Manifest withOrigin;
    withOrigin.hostOrigin = hostSeconds(50);
    auto fromManifest = ActivityTimeline::make(&withOrigin, &log);
    ASSERT_TRUE(fromManifest);
    EXPECT_EQ(fromManifest->source, ActivityTimeline::Source::manifest);
    EXPECT_EQ(fromManifest->recordingSecondsAtHostSeconds(51), 1.0);

    Manifest withoutOrigin;
    withoutOrigin.hostEnd = hostSeconds(1);
    auto fallback = ActivityTimeline::make(&withoutOrigin, &log);
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->source, ActivityTimeline::Source::appMarkers);
    EXPECT_FALSE(fallback->hostEnd);

    Manifest brokenOrigin;
    brokenOrigin.hostOrigin = Manifest::HostTime{5, 0};
    EXPECT_EQ(ActivityTimeline::make(&brokenOrigin, &log)->source, ActivityTimeline::Source::appMarkers);

    auto noRec = logWith({Event::move(1, 2, 3)});
    auto empty = logWith({});
    ActivityLog::ReadResult headerless = log;
    headerless.header.reset();
    EXPECT_FALSE(ActivityTimeline::make(nullptr, &noRec));
    EXPECT_FALSE(ActivityTimeline::make(nullptr, &empty));
    EXPECT_FALSE(ActivityTimeline::make(nullptr, &headerless));
    EXPECT_FALSE(ActivityTimeline::make(nullptr, nullptr));

    // A pause without an end followed by a record 20-25 s: one pause 12-25 s.
    Manifest open;
    open.hostOrigin = hostSeconds(10);
    open.pauses = std::vector<Manifest::PauseRecord>{{hostSeconds(12), std::nullopt}, {hostSeconds(20), hostSeconds(25)}};
    auto joined = ActivityTimeline::make(&open, nullptr);
    EXPECT_FALSE(joined->recordingSecondsAtHostSeconds(22));
    EXPECT_EQ(joined->recordingSecondsAtHostSeconds(26), 3.0);
    EXPECT_EQ(activitySourceFromName("appMarkers"), ActivityTimeline::Source::appMarkers);
    EXPECT_FALSE(activitySourceFromName("other"));
}

}  // namespace
}  // namespace korvanto
