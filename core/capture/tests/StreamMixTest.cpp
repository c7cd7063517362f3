// Mixing streams recorded one by one into one track: where their samples land, what arrives too late,
// and the summary's silence runs and peak.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/capture/StreamMix.h"
#include "platform/media/MediaTime.h"

namespace korvanto {
namespace {

constexpr std::int64_t kOrigin = 5'000'000'000;  // host ns

// `frames` stereo frames of `value` (both channels) stamped `atNs` after the origin.
SampleBuffer constant(float value, std::int64_t frames, std::int64_t atNs) {
    std::vector<float> samples(std::size_t(frames) * 2, value);
    return SampleBuffer::audio(std::make_shared<const AudioData>(AudioData::fromFloat(samples, 2)),
                               MediaTime(kOrigin + atNs, kHostTimescale));
}

std::vector<float> left(const SampleBuffer& b) {
    const AudioData* a = b.audioData();
    const auto* f = reinterpret_cast<const float*>(a->buffers[0].data());
    std::vector<float> out;
    for (std::int64_t i = 0; i < a->frameCount; ++i) out.push_back(f[i * 2]);
    return out;
}

TEST(StreamMix, StreamsLandWhereTheirStampsSayAndAddUp) {
    StreamMix mix(kOrigin);
    // Stream 1: 480 frames (10 ms) at 10 ms, then its next buffer stamped 0.3 ms late: it continues.
    mix.add(1, constant(0.25f, 480, 10'000'000));
    mix.add(1, constant(0.25f, 480, 20'300'000));
    // Stream 2 overlaps the second half of stream 1's first buffer.
    mix.add(2, constant(0.5f, 240, 15'000'000));
    auto out = mix.take(kOrigin + 40'000'000);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->presentationTime(), MediaTime(kOrigin, kHostTimescale));
    const std::vector<float> l = left(*out);
    ASSERT_EQ(l.size(), 1920u);
    EXPECT_EQ(l[479], 0.0f);
    EXPECT_EQ(l[480], 0.25f);
    EXPECT_EQ(l[719], 0.25f);
    EXPECT_EQ(l[720], 0.75f);   // both streams
    EXPECT_EQ(l[959], 0.75f);
    EXPECT_EQ(l[960], 0.25f);   // the continued buffer, no gap and no overlap
    EXPECT_EQ(l[1439], 0.25f);
    EXPECT_EQ(l[1440], 0.0f);

    // The next piece starts exactly where the last ended; nothing below one sample.
    EXPECT_FALSE(mix.take(kOrigin + 40'000'000));
    auto next = mix.take(kOrigin + 50'000'000);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->presentationTime(), MediaTime(kOrigin + 40'000'000, kHostTimescale));
    EXPECT_EQ(next->sampleCount(), 480);
    EXPECT_EQ(mix.counters().lateFrames, 0);
    // The silence stands where no stream had sound: before 10 ms and from 30 ms on, merged.
    using Stretch = std::pair<std::int64_t, std::int64_t>;
    EXPECT_EQ(mix.silentStretches(), (std::vector<Stretch>{{kOrigin, kOrigin + 10'000'000},
                                                           {kOrigin + 30'000'000, kOrigin + 50'000'000}}));
}

TEST(StreamMix, LateSamplesAreDroppedAndBrokenBuffersRefused) {
    StreamMix mix(kOrigin);
    ASSERT_TRUE(mix.take(kOrigin + 10'000'000));  // 480 frames handed out
    // Half of this buffer lies in the stretch already handed out.
    mix.add(3, constant(0.5f, 480, 5'000'000));
    EXPECT_EQ(mix.counters().lateFrames, 240);
    auto out = mix.take(kOrigin + 20'000'000);
    ASSERT_TRUE(out);
    EXPECT_EQ(left(*out)[0], 0.5f);
    EXPECT_EQ(left(*out)[239], 0.5f);
    EXPECT_EQ(left(*out)[240], 0.0f);

    // A stream that ended starts afresh: a buffer 10 ms after its last one is placed by its stamp.
    mix.end(3);
    // Mono, a stamp 21 s ahead, an invalid stamp: refused.
    mix.add(4, SampleBuffer::audio(std::make_shared<const AudioData>(AudioData::silence(AudioFormat::float32(1), 10)),
                                   MediaTime(kOrigin, kHostTimescale)));
    mix.add(4, constant(0.1f, 10, 21'000'000'000));
    mix.add(4, SampleBuffer::audio(std::make_shared<const AudioData>(AudioData::silence(AudioFormat::float32(2), 10)),
                                   MediaTime::invalid()));
    EXPECT_EQ(mix.counters().refused, 3);
    EXPECT_EQ(mix.counters().buffers, 1);
}

// A stream's stamps corrected slowly, as a recording's clock is nudged towards its measurements: the
// stream continues without gaps while within 2 ms of its stamps, then comes back to them at once. It
// would otherwise keep the first placement for good, and two streams playing the same sound (before and
// after a move) would overlap.
TEST(StreamMix, AContinuingStreamStaysWithinTwoMillisecondsOfItsStamps) {
    struct Case {
        const char* name;
        std::int64_t stepNs;  // how much later than a plain continuation each buffer is stamped
        std::int64_t realigned;
    };
    for (const Case& c : {Case{"stamps moving later", 250'000, 108}, Case{"stamps moving earlier", -250'000, 108}}) {
        SCOPED_TRACE(c.name);
        StreamMix mix(kOrigin);
        // Twelve buffers of 10 ms from 10 ms on, each stamped 0.25 ms further off: 2.25 ms off at the tenth.
        std::int64_t stamp = 10'000'000;
        for (int i = 0; i < 12; ++i) {
            mix.add(1, constant(0.25f, 480, stamp));
            stamp += 10'000'000 + c.stepNs;
        }
        auto out = mix.take(kOrigin + 200'000'000);
        ASSERT_TRUE(out);
        const std::vector<float> l = left(*out);
        EXPECT_EQ(mix.counters().realignedFrames, c.realigned);
        // The first nine followed each other exactly; the tenth lies where its stamp says, after a gap
        // or with the frames over the ninth dropped; the last two follow it. Never louder than the stream.
        const std::size_t tenth = std::size_t((10'000'000 + 9 * (10'000'000 + c.stepNs)) * 48 / 1'000'000);
        EXPECT_EQ(std::count(l.begin() + 480, l.begin() + 480 + 9 * 480, 0.25f), 9 * 480);
        EXPECT_EQ(l[tenth - 1], c.stepNs > 0 ? 0.0f : 0.25f);
        EXPECT_EQ(std::count(l.begin() + std::ptrdiff_t(tenth), l.end(), 0.25f), 3 * 480);
        EXPECT_EQ(l[tenth + 3 * 480], 0.0f);
        EXPECT_LE(*std::max_element(l.begin(), l.end()), 0.25f);
    }
    // Stamps that jump back 100 ms (a clock corrected after a stall): the frames over the stream's own
    // sound go, the rest lies at its stamps.
    // A buffer wholly over it goes and leaves the stream's end where it was, so the buffers after it,
    // stamped on from there, do not lie over it either.
    StreamMix mix(kOrigin);
    mix.add(1, constant(0.25f, 9600, 0));
    mix.add(1, constant(0.25f, 9600, 100'000'000));
    mix.add(1, constant(0.25f, 480, 150'000'000));
    mix.add(1, constant(0.25f, 480, 160'000'000));
    auto out = mix.take(kOrigin + 400'000'000);
    ASSERT_TRUE(out);
    const std::vector<float> l = left(*out);
    EXPECT_EQ(std::count(l.begin(), l.end(), 0.25f), 14400);
    EXPECT_EQ(l[14400], 0.0f);
    EXPECT_EQ(mix.counters().realignedFrames, 4800 + 2 * 480);
}

// A stream moved onto a sink recorded as a whole gives up its sound from the move on: what of it is not
// handed out yet is taken back out of the mix (the other stream stays), later buffers of it are refused,
// and what was handed out before stays as it was.
TEST(StreamMix, ACutStreamGivesUpItsSoundFromTheCutOn) {
    StreamMix mix(kOrigin, true);
    mix.add(1, constant(0.25f, 960, 0));           // 0–20 ms
    mix.add(2, constant(0.5f, 960, 0));            // the other stream, 0–20 ms
    auto first = mix.take(kOrigin + 5'000'000);    // 0–5 ms handed out
    ASSERT_TRUE(first);
    mix.cutAt(1, kOrigin + 2'000'000);             // before the handed-out end: only the rest goes
    mix.add(1, constant(0.25f, 480, 20'000'000));  // after the cut: refused
    auto rest = mix.take(kOrigin + 30'000'000);
    ASSERT_TRUE(rest);
    const std::vector<float> a = left(*first), b = left(*rest);
    EXPECT_EQ(a[0], 0.75f);
    EXPECT_EQ(a[239], 0.75f);
    EXPECT_EQ(b[0], 0.5f);        // 5 ms: stream 2 alone
    EXPECT_EQ(b[719], 0.5f);
    EXPECT_EQ(b[720], 0.0f);      // 20 ms on: nothing
    EXPECT_EQ(b[1199], 0.0f);
    EXPECT_EQ(mix.counters().withdrawnFrames, 720);

    // Without `withdrawable` nothing can be taken back; only later buffers are refused.
    StreamMix plain(kOrigin);
    plain.add(1, constant(0.25f, 480, 0));
    plain.cutAt(1, kOrigin);
    plain.add(1, constant(0.25f, 480, 10'000'000));
    auto out = plain.take(kOrigin + 20'000'000);
    ASSERT_TRUE(out);
    EXPECT_EQ(left(*out)[0], 0.25f);
    EXPECT_EQ(left(*out)[480], 0.0f);
}

// The pacer's loop as the recorder runs it: every 10 ms of host time, the mix handed out as far as it is
// ready. Stream 1 delivers each 10 ms on time; stream 2 does too, but from 1 s on its delivery stalls for
// `stall`, and what it captured meanwhile arrives at once, as on a machine too busy to run the sound
// thread. Up to the mix's wait nothing is lost and the late sound lies at its stamps; a stall longer
// than that loses what was handed out before it came, which is counted and kept as lost (not as silence
// nobody sent).
TEST(StreamMix, BuffersSecondsLateAreMixedAtTheirStampsUpToTheWait) {
    constexpr std::int64_t kStep = 10'000'000, kHoldback = 100'000'000, kSecond = 1'000'000'000;
    struct Case {
        const char* name;
        std::int64_t stall;
        bool lost;
    };
    for (const Case& c : {Case{"3 s late", 3 * kSecond, false}, Case{"5.5 s late", 5'500'000'000, false},
                          Case{"8 s late, past the wait", 8 * kSecond, true}}) {
        SCOPED_TRACE(c.name);
        StreamMix mix(kOrigin);
        std::vector<SampleBuffer> held;
        std::vector<float> out;
        for (std::int64_t now = kStep; now <= 10 * kSecond; now += kStep) {
            const std::int64_t at = now - kStep;
            mix.add(1, constant(0.25f, 480, at));
            held.push_back(constant(0.5f, 480, at));
            if (now <= kSecond || now >= kSecond + c.stall) {
                for (const auto& b : held) mix.add(2, b);
                held.clear();
            }
            if (auto piece = mix.take(mix.readyUntilNs(kOrigin + now, kHoldback))) {
                EXPECT_EQ(piece->presentationTime(),
                          MediaTime(kOrigin + std::int64_t(out.size()) * kSecond / 48000, kHostTimescale));
                const auto l = left(*piece);
                out.insert(out.end(), l.begin(), l.end());
            }
        }
        ASSERT_GE(out.size(), std::size_t(9 * 48000));
        // Lost: from the stall's start up to where the mix stood when the stalled sound came.
        const std::int64_t lostEnd = c.lost ? (kSecond + c.stall - kStep - kHoldback) * 48 / 1'000'000 : 48000;
        EXPECT_EQ(mix.counters().lateFrames, lostEnd - 48000);
        EXPECT_EQ(mix.counters().wentQuiet, c.lost ? 1 : 0);
        // Every frame of stream 2 that was not lost lies at its stamp, over stream 1.
        EXPECT_EQ(std::count(out.begin(), out.begin() + 9 * 48000, 0.75f), 9 * 48000 - (lostEnd - 48000));
        EXPECT_EQ(std::count(out.begin() + 48000, out.begin() + lostEnd, 0.25f), lostEnd - 48000);
        using Stretch = std::pair<std::int64_t, std::int64_t>;
        const std::vector<Stretch> lost =
            c.lost ? std::vector<Stretch>{{kOrigin + kSecond, kOrigin + lostEnd * kSecond / 48000}} : std::vector<Stretch>{};
        EXPECT_EQ(mix.lostStretches(), lost);
        // Stream 1 sounded everywhere: no stretch is silence nobody sent.
        EXPECT_TRUE(mix.silentStretches().empty());
    }
}

// A stream that stops sending without ending (its player stopped, or died) holds the mix for the wait,
// then counts as gone quiet and the silence after its sound is noted as sent by nobody; a stream its
// application paused holds the mix only up to its pause. Either plays again where its stamps say.
TEST(StreamMix, AStreamThatSendsNothingIsWaitedForOnceThenNotedSilent) {
    constexpr std::int64_t kHoldback = 100'000'000, kSecond = 1'000'000'000;
    for (bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused by its application" : "silent without a word");
        StreamMix mix(kOrigin);
        for (std::int64_t at = 0; at < kSecond; at += 10'000'000) mix.add(1, constant(0.25f, 480, at));
        if (paused) mix.setQuiet(1, kOrigin + kSecond);
        // Two seconds on: a silent stream still holds the mix at its last sound; a paused one does not.
        EXPECT_EQ(mix.readyUntilNs(kOrigin + 2 * kSecond, kHoldback), paused ? kOrigin + 2 * kSecond - kHoldback
                                                                             : kOrigin + kSecond);
        ASSERT_TRUE(mix.take(mix.readyUntilNs(kOrigin + 2 * kSecond, kHoldback)));
        EXPECT_EQ(mix.counters().wentQuiet, 0);
        // Past the end of the wait the mix goes on without it.
        const std::int64_t now = kOrigin + kSecond + StreamMix::kWaitNs + 10'000'000;
        EXPECT_EQ(mix.readyUntilNs(now, kHoldback), paused ? now - kHoldback : now - StreamMix::kWaitNs);
        ASSERT_TRUE(mix.take(mix.readyUntilNs(now, kHoldback)));
        EXPECT_EQ(mix.counters().wentQuiet, paused ? 0 : 1);
        EXPECT_EQ(mix.readyUntilNs(now + 10'000'000, kHoldback), now + 10'000'000 - kHoldback);
        ASSERT_TRUE(mix.take(now + 10'000'000 - kHoldback));
        using Stretch = std::pair<std::int64_t, std::int64_t>;
        EXPECT_EQ(mix.silentStretches(), (std::vector<Stretch>{{kOrigin + kSecond, now + 10'000'000 - kHoldback}}));
        // It plays again: it holds the mix again, and nothing was lost.
        mix.setQuiet(1, std::nullopt);
        mix.add(1, constant(0.25f, 480, now - kOrigin));
        EXPECT_EQ(mix.readyUntilNs(now + 2 * kSecond, kHoldback), now + 10'000'000);
        EXPECT_EQ(mix.counters().lateFrames, 0);
        EXPECT_TRUE(mix.lostStretches().empty());
    }
}

TEST(TapSilenceRuns, CountsRunsAfterSoundFromATenthOfASecond) {
    TapSilenceRuns runs;
    runs.feed(true, 1.0, 0.5);   // before any sound: not counted
    runs.feed(false, 1.5, 0.01);
    runs.feed(true, 1.51, 0.05);  // too short
    runs.feed(false, 1.56, 0.01);
    EXPECT_EQ(runs.note(), "zero stretches after sound: none");
    for (int i = 0; i < 9; ++i) {
        runs.feed(true, 2.0 + i, 0.15);
        runs.feed(true, 2.15 + i, 0.15);
        runs.feed(false, 2.3 + i, 0.01);
    }
    EXPECT_EQ(runs.count, 9);
    EXPECT_EQ(runs.runs.size(), 8u);
    EXPECT_TRUE(runs.note().starts_with("zero stretches after sound: 9 (0.30 s at host 2.000, 0.30 s at host 3.000"));
    EXPECT_TRUE(runs.note().ends_with(", …)"));
    EXPECT_EQ(peakText(0.5f), "-6.0 dBFS");
    EXPECT_EQ(peakText(0.0f), "silence (0)");
}

}  // namespace
}  // namespace korvanto
