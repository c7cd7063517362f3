#include "core/session/LiveMix.h"

#include <cmath>
#include <functional>

#include <gtest/gtest.h>

namespace korvanto {
namespace live_mix_test {
namespace {

constexpr std::int64_t kWait = std::int64_t(LiveMix::kWaitSeconds * 48000);
// Lengths past the wait: a tenth of a second beyond it, and 0.7 s beyond it.
constexpr std::int64_t kShort = kWait + 9600, kLong = kWait + 33600;

// The mix as handed out so far: interleaved stereo from frame 0, each block where its time puts it.
struct Collected {
    std::vector<float> samples;
    std::vector<std::pair<std::int64_t, std::int64_t>> blocks;  // start, frames

    void add(const std::optional<SampleBuffer>& block) {
        if (!block) return;
        const AudioData& data = *block->audioData();
        const std::int64_t at = block->presentationTime().valueAt(48000).value_or(-1);
        ASSERT_EQ(at, blocks.empty() ? 0 : blocks.back().first + blocks.back().second) << "blocks join";
        ASSERT_EQ(data.format.channels, 2);
        blocks.emplace_back(at, data.frameCount);
        const auto* values = reinterpret_cast<const float*>(data.buffers[0].data());
        samples.insert(samples.end(), values, values + data.frameCount * 2);
    }
    std::int64_t end() const { return static_cast<std::int64_t>(samples.size()) / 2; }
    // Both channels of frame `frame`.
    std::pair<float, float> at(std::int64_t frame) const {
        return {samples.at(static_cast<std::size_t>(frame * 2)), samples.at(static_cast<std::size_t>(frame * 2 + 1))};
    }
};

void addConstant(LiveMix& mix, std::size_t source, int channels, std::int64_t at, std::int64_t frames, float value) {
    std::vector<float> samples(static_cast<std::size_t>(frames * channels), value);
    mix.add(source, at, samples.data(), frames);
}

TEST(LiveMix, HandsOutTheSumOnceEverySourceCameOrWasWaitedFor) {
    struct Expect {
        std::int64_t frame;
        float left, right;
    };
    struct Case {
        const char* what;
        std::vector<int> channels;
        double delay;
        std::function<void(LiveMix&, Collected&)> run;
        std::int64_t end;  // handed out up to here in the end
        std::vector<Expect> expected;
    };
    const Case cases[] = {
        {"both sources: nothing until the second came, then their sum on both channels", {2, 1}, 0,
         [](LiveMix& mix, Collected& out) {
             addConstant(mix, 0, 2, 0, 4800, 0.1f);
             out.add(mix.take());
             EXPECT_EQ(out.end(), 0) << "waits for the microphone";
             addConstant(mix, 1, 1, 0, 4800, 0.2f);
             out.add(mix.take());
         },
         4800, {{0, 0.3f, 0.3f}, {4799, 0.3f, 0.3f}}},
        {"a stereo source keeps its channels; less than an encoder frame waits for more or the end", {2}, 0,
         [](LiveMix& mix, Collected& out) {
             std::vector<float> samples;
             for (int i = 0; i < 480; ++i) samples.insert(samples.end(), {0.1f, -0.2f});
             mix.add(0, 0, samples.data(), 480);
             out.add(mix.take());
             EXPECT_EQ(out.end(), 0);
             out.add(mix.finish(std::nullopt));
         },
         480, {{0, 0.1f, -0.2f}, {479, 0.1f, -0.2f}}},
        {"a source later than the wait is silent there, and what it brings late is left out", {2, 1}, 0,
         [](LiveMix& mix, Collected& out) {
             addConstant(mix, 0, 2, 0, kShort, 0.1f);
             out.add(mix.take());
             EXPECT_EQ(out.end(), kShort - kWait);
             addConstant(mix, 1, 1, 0, kShort, 0.2f);
             out.add(mix.take());
         },
         kShort, {{0, 0.1f, 0.1f}, {kShort - kWait - 1, 0.1f, 0.1f}, {kShort - kWait, 0.3f, 0.3f}, {kShort - 1, 0.3f, 0.3f}}},
        {"a source that starts late: silent before its first samples", {2, 1}, 0,
         [](LiveMix& mix, Collected& out) {
             addConstant(mix, 1, 1, 0, kLong, 0.2f);
             out.add(mix.take());
             addConstant(mix, 0, 2, kLong - 8000, 8000, 0.1f);
             out.add(mix.take());
         },
         kLong, {{0, 0.2f, 0.2f}, {kLong - kWait - 1, 0.2f, 0.2f}, {kLong - 8000, 0.3f, 0.3f}}},
        {"silence delivered counts as delivered", {2, 1}, 0,
         [](LiveMix& mix, Collected& out) {
             addConstant(mix, 0, 2, 0, 4800, 0.1f);
             mix.add(1, 0, nullptr, 4800);
             out.add(mix.take());
         },
         4800, {{0, 0.1f, 0.1f}, {4799, 0.1f, 0.1f}}},
        {"the microphone is delayed, silence before it", {1}, 0.1,
         [](LiveMix& mix, Collected& out) {
             addConstant(mix, 0, 1, 0, 4800, 0.2f);
             out.add(mix.take());
         },
         9600, {{0, 0, 0}, {4799, 0, 0}, {4800, 0.2f, 0.2f}, {9599, 0.2f, 0.2f}}},
        {"the end: a delayed microphone is cut where the video ends", {2, 1}, 0.1,
         [](LiveMix& mix, Collected& out) {
             addConstant(mix, 0, 2, 0, 9600, 0.1f);
             addConstant(mix, 1, 1, 0, 9600, 0.2f);
             out.add(mix.take());
             out.add(mix.finish(9600));
         },
         9600, {{4799, 0.1f, 0.1f}, {4800, 0.3f, 0.3f}, {9599, 0.3f, 0.3f}}},
        {"the end: a source that never delivered does not lengthen the mix", {2, 1}, 0.1,
         [](LiveMix& mix, Collected& out) {
             addConstant(mix, 0, 2, 0, kLong, 0.1f);
             out.add(mix.take());
             EXPECT_EQ(out.end(), kLong - kWait);
             out.add(mix.finish(std::nullopt));
         },
         kLong, {{0, 0.1f, 0.1f}, {kLong - 1, 0.1f, 0.1f}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LiveMix mix(c.channels, c.delay);
        Collected out;
        c.run(mix, out);
        EXPECT_EQ(out.end(), c.end);
        EXPECT_EQ(mix.handedOut(), c.end);
        for (const auto& e : c.expected) {
            if (e.frame >= out.end()) {
                ADD_FAILURE() << "frame " << e.frame << " not handed out";
                continue;
            }
            auto [left, right] = out.at(e.frame);
            EXPECT_NEAR(left, e.left, 1e-6) << "frame " << e.frame;
            EXPECT_NEAR(right, e.right, 1e-6) << "frame " << e.frame;
        }
    }
}

TEST(LiveMix, LimitsTheSumAsTheMixedFileDoes) {
    LiveMix mix({2, 1}, 0);
    addConstant(mix, 0, 2, 0, 4800, 0.6f);
    addConstant(mix, 1, 1, 0, 4800, 0.6f);
    auto block = mix.take();
    ASSERT_TRUE(block);
    const auto* values = reinterpret_cast<const float*>(block->audioData()->buffers[0].data());
    for (int i = 0; i < 4800 * 2; ++i) ASSERT_LE(std::fabs(values[i]), PeakLimiter::ceiling + 1e-6f) << i;
    EXPECT_NEAR(values[4799 * 2], PeakLimiter::ceiling, 1e-4);
    EXPECT_NEAR(mix.inputPeak(), 1.2f, 1e-6);
    EXPECT_EQ(mix.limitedFrames(), 4800);
}

TEST(LiveMix, HandlerNameCarriesTheDelay) {
    EXPECT_EQ(liveMixHandlerName(0.25), "Lumbrevix mix, microphone delay 0.250000 s");
    EXPECT_EQ(liveMixDelay(liveMixHandlerName(0.25)), 0.25);
    EXPECT_EQ(liveMixDelay(liveMixHandlerName(0)), 0.0);
    for (const char* other : {"SoundHandler", "", "Lumbrevix mix, microphone delay  s",
                              "Lumbrevix mix, microphone delay 0.25x s", "Lumbrevix mix, microphone delay 0.25"})
        EXPECT_EQ(liveMixDelay(other), std::nullopt) << other;
}

}  // namespace
}  // namespace live_mix_test
}  // namespace korvanto
