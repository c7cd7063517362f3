#include "core/session/PauseLedger.h"

#include <gtest/gtest.h>

namespace korvanto {
namespace {

MediaTime s(double seconds) { return hostTimeFromSeconds(seconds); }
using Range = PauseLedger::Range;

PauseLedger startedAt(double origin) {
    PauseLedger ledger;
    ledger.start(s(origin));
    return ledger;
}

TEST(PauseLedger, NewLedgerRecordsNothing) {
    PauseLedger ledger;
    ledger.pause(s(1));
    EXPECT_TRUE(ledger.intervals().empty());
    for (double t : {-5.0, 0.0, 10.0, 1e6}) {
        EXPECT_FALSE(ledger.recordingTime(s(t))) << t;
        EXPECT_TRUE(ledger.isExcluded(s(t))) << t;
        EXPECT_EQ(ledger.recordedSeconds(s(t)), 0) << t;
    }
    EXPECT_TRUE(ledger.includedRanges(s(0), s(100)).empty());
}

TEST(PauseLedger, MapsHostInstantsAroundAPause) {
    PauseLedger ledger = startedAt(10);
    ledger.pause(s(12));
    ledger.resume(s(15));

    struct Case {
        double host;
        std::optional<double> recording;
        double recorded;
        double pausedBefore;
    };
    const Case cases[] = {
        {9, std::nullopt, 0, 0},  {10, 0, 0, 0},           {12, std::nullopt, 2, 0},
        {13, std::nullopt, 2, 0}, {14, std::nullopt, 2, 0}, {15, 2, 2, 3},
        {20, 7, 7, 3},
    };
    for (const Case& c : cases) {
        auto t = ledger.recordingTime(s(c.host));
        EXPECT_EQ(t.has_value(), c.recording.has_value()) << c.host;
        if (t && c.recording) {
            EXPECT_EQ(*t, s(*c.recording)) << c.host;
        }
        EXPECT_EQ(ledger.isExcluded(s(c.host)), !t.has_value()) << c.host;
        EXPECT_DOUBLE_EQ(ledger.recordedSeconds(s(c.host)), c.recorded) << c.host;
        EXPECT_EQ(ledger.pausedBefore(s(c.host)), s(c.pausedBefore)) << c.host;
    }
}

TEST(PauseLedger, StateChangesInTheWrongStateAreIgnored) {
    PauseLedger ledger = startedAt(10);
    EXPECT_FALSE(ledger.start(s(50)));  // a second start changes nothing
    EXPECT_EQ(ledger.origin(), s(10));

    ledger.resume(s(11));  // nothing open
    EXPECT_TRUE(ledger.intervals().empty());

    ledger.pause(s(12));
    ledger.pause(s(13));  // the first pause instant stays
    ASSERT_EQ(ledger.intervals().size(), 1u);
    EXPECT_EQ(ledger.intervals()[0].start, s(12));
    EXPECT_TRUE(ledger.isPaused());

    ledger.resume(s(11));  // earlier than its pause: closed with zero length
    EXPECT_EQ(ledger.intervals()[0].end, s(12));
    EXPECT_FALSE(ledger.isPaused());
    EXPECT_EQ(ledger.recordingTime(s(12)), s(2));
    EXPECT_EQ(ledger.pausedBefore(s(20)), MediaTime::zero());
}

TEST(PauseLedger, OpenPauseEndsTheRecording) {
    PauseLedger ledger = startedAt(10);
    ledger.pause(s(12));
    EXPECT_FALSE(ledger.recordingTime(s(12)));
    EXPECT_FALSE(ledger.recordingTime(s(1000)));
    EXPECT_DOUBLE_EQ(ledger.recordedSeconds(s(30)), 2);
    EXPECT_EQ(ledger.includedRanges(s(5), s(30)), (std::vector<Range>{{s(10), s(12)}}));
}

TEST(PauseLedger, IncludedRangesCutPausesOutOfASpan) {
    PauseLedger ledger = startedAt(10);
    ledger.pause(s(12));
    ledger.resume(s(15));
    ledger.pause(s(17));
    ledger.resume(s(18));

    struct Case {
        double from, to;
        std::vector<std::pair<double, double>> expected;
    };
    const Case cases[] = {
        {11, 16, {{11, 12}, {15, 16}}},
        {12, 15, {}},
        {9, 12, {{10, 12}}},
        {11, 12, {{11, 12}}},              // touching the pause start stays whole
        {15, 16, {{15, 16}}},              // touching the pause end stays whole
        {11, 19, {{11, 12}, {15, 17}, {18, 19}}},
        {16, 11, {}},                      // reversed
        {13, 13, {}},                      // empty
        {1, 5, {}},                        // before the origin
    };
    for (const Case& c : cases) {
        std::vector<Range> expected;
        for (auto [a, b] : c.expected) expected.push_back({s(a), s(b)});
        EXPECT_EQ(ledger.includedRanges(s(c.from), s(c.to)), expected) << c.from << "-" << c.to;
    }
}

TEST(PauseLedger, MixesTimescalesExactly) {
    PauseLedger ledger;
    ledger.start(MediaTime(6000, 600));            // 10 s
    ledger.pause(MediaTime(12'000'000'000, kHostTimescale));
    ledger.resume(MediaTime(9000, 600));           // 15 s
    EXPECT_EQ(ledger.recordingTime(MediaTime(7800, 600)), std::nullopt);
    EXPECT_EQ(ledger.recordingTime(MediaTime(9000, 600)), MediaTime(2, 1));
    // One nanosecond before the resume is still paused; the resume instant itself is recorded.
    EXPECT_TRUE(ledger.isExcluded(MediaTime(14'999'999'999, kHostTimescale)));
    EXPECT_EQ(ledger.recordingTime(MediaTime(15'000'000'001, kHostTimescale)),
              MediaTime(2'000'000'001, kHostTimescale));
    EXPECT_EQ(ledger.pausedBefore(MediaTime(9000, 600)), MediaTime(3, 1));
    EXPECT_EQ(ledger.includedRanges(MediaTime(6600, 600), MediaTime(9600, 600)),
              (std::vector<Range>{{MediaTime(6600, 600), MediaTime(12'000'000'000, kHostTimescale)},
                                  {MediaTime(9000, 600), MediaTime(9600, 600)}}));
}

}  // namespace
}  // namespace korvanto
