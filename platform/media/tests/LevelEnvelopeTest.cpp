#include "platform/media/LevelEnvelope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace korvanto {
namespace {

TEST(LevelEnvelopeTest, SamplesPerHopRoundAndNeverFallBelowOne) {
    struct Case {
        double hop, rate;
        int perHop;
    };
    for (const Case& c : {Case{0.01, 48000, 480}, Case{0.0001, 1000, 1}, Case{0.01, 16000, 160}, Case{0.0105, 100, 1},
                          Case{0.015, 100, 2}})
        EXPECT_EQ(LevelEnvelope(c.hop, c.rate).perHop(), c.perHop) << c.hop << " × " << c.rate;
}

TEST(LevelEnvelopeTest, HopsRunAcrossBuffersAndFinishAveragesTheRestOnly) {
    LevelEnvelope env(0.01, 48000);
    // 1000 samples in uneven buffers: 480 of 1.0, 480 of 0.5, then 40 of 0.1.
    std::vector<float> samples(1000, 1.0f);
    std::fill(samples.begin() + 480, samples.begin() + 960, 0.5f);
    std::fill(samples.begin() + 960, samples.end(), 0.1f);
    env.add(samples.data(), 300);
    env.add(nullptr, 5);
    env.add(samples.data() + 300, 0);
    env.add(samples.data() + 300, 700);
    ASSERT_EQ(env.db().size(), 2u);
    EXPECT_NEAR(env.db()[0], 0.0, 1e-6);
    EXPECT_NEAR(env.db()[1], 20 * std::log10(0.5), 1e-4);
    env.finish();
    ASSERT_EQ(env.db().size(), 3u);
    EXPECT_NEAR(env.db()[2], -20.0, 1e-4);  // over its own 40 samples, not 480
    env.finish();
    EXPECT_EQ(env.db().size(), 3u);
}

TEST(LevelEnvelopeTest, SilenceSitsOnTheFloor) {
    LevelEnvelope env(0.01, 1000);
    std::vector<float> zeros(30, 0.0f);
    env.add(zeros.data(), zeros.size());
    EXPECT_EQ(env.db(), (std::vector<float>{-140.0f, -140.0f, -140.0f}));
}

}  // namespace
}  // namespace korvanto
