#include "core/capture/AudioTools.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace korvanto {
namespace {

template <typename T>
std::vector<std::uint8_t> bytesOf(const std::vector<T>& values) {
    std::vector<std::uint8_t> bytes(values.size() * sizeof(T));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

SampleBuffer pcm(AudioFormat format, std::int64_t frames, std::vector<std::vector<std::uint8_t>> buffers) {
    auto data = std::make_shared<AudioData>();
    data->format = format;
    data->frameCount = frames;
    data->buffers = std::move(buffers);
    return SampleBuffer::audio(std::move(data), MediaTime(480, 48000));
}

std::vector<float> floatsOf(const SampleBuffer& buffer) {
    const auto& bytes = buffer.audioData()->buffers.at(0);
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

TEST(AudioTools, NormalizesPcmLayouts) {
    // 16-bit interleaved stereo to stereo: each sample × 2^-15, 8 bytes per frame.
    std::vector<std::int16_t> s16 = {16384, -8192, 32767, -32768, 0, 1};
    auto r = AudioTools::normalized(pcm({48000, 2, 16, false, true}, 3, {bytesOf(s16)}), 2);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first.audioData()->buffers[0].size(), 8u * 3);
    EXPECT_EQ(r->first.presentationTime(), MediaTime(480, 48000));
    auto out = floatsOf(r->first);
    for (std::size_t i = 0; i < s16.size(); ++i) EXPECT_EQ(out[i], static_cast<float>(s16[i]) * 0x1p-15f);
    EXPECT_TRUE(AudioTools::formatCached("48000.0-2"));
    EXPECT_EQ(r->first.audioData()->format, AudioFormat::float32(2, 48000));

    // Planar stereo to mono: the average of the two channels.
    std::vector<float> left = {0.5f, -0.25f}, right = {0.25f, 0.25f};
    r = AudioTools::normalized(pcm({44100, 2, 32, true, false}, 2, {bytesOf(left), bytesOf(right)}), 1);
    ASSERT_TRUE(r);
    EXPECT_EQ(floatsOf(r->first), (std::vector<float>{0.375f, 0.0f}));
    EXPECT_FLOAT_EQ(r->second, 0.375f);
    EXPECT_TRUE(AudioTools::formatCached("44100.0-1"));

    // Mono to stereo duplicates; 32-bit integers × 2^-31; a float of 1.5 is written 1.0, peak 1.5.
    std::vector<float> mono = {1.5f, -0.5f};
    r = AudioTools::normalized(pcm(AudioFormat::float32(1), 2, {bytesOf(mono)}), 2);
    ASSERT_TRUE(r);
    EXPECT_EQ(floatsOf(r->first), (std::vector<float>{1.0f, 1.0f, -0.5f, -0.5f}));
    EXPECT_EQ(r->second, 1.5f);
    std::vector<std::int32_t> s32 = {1 << 30};
    r = AudioTools::normalized(pcm({48000, 1, 32, false, true}, 1, {bytesOf(s32)}), 1);
    ASSERT_TRUE(r);
    EXPECT_EQ(floatsOf(r->first)[0], 0.5f);

    // A short buffer reads what it holds and leaves the rest silent, never past its end.
    std::vector<std::int16_t> shortData = {16384, 16384, 16384};
    r = AudioTools::normalized(pcm({48000, 2, 16, false, true}, 4, {bytesOf(shortData)}), 2);
    ASSERT_TRUE(r);
    EXPECT_EQ(floatsOf(r->first), (std::vector<float>{0.5f, 0.5f, 0.5f, 0, 0, 0, 0, 0}));
}

TEST(AudioTools, RefusesUnusableInput) {
    std::vector<std::uint8_t> three(9, 0);
    struct Case {
        const char* what;
        SampleBuffer buffer;
        std::int64_t channelsOut;
    } cases[] = {
        {"24-bit integer", pcm({48000, 1, 24, false, true}, 3, {three}), 1},
        {"8-bit integer", pcm({48000, 1, 8, false, true}, 3, {three}), 1},
        {"64-bit float", pcm({48000, 1, 64, true, true}, 1, {three}), 1},
        {"no frames", pcm(AudioFormat::float32(1), 0, {{}}), 1},
        {"video", SampleBuffer::video(std::make_shared<VideoFrame>(), MediaTime(0, 1)), 1},
        {"zero channels out", pcm(AudioFormat::float32(1), 1, {std::vector<std::uint8_t>(4)}), 0},
    };
    for (const auto& c : cases) EXPECT_FALSE(AudioTools::normalized(c.buffer, c.channelsOut)) << c.what;
    EXPECT_EQ(AudioTools::format(0, 2), nullptr);
    EXPECT_EQ(AudioTools::format(48000, 0), nullptr);
    EXPECT_EQ(AudioTools::format(48000, 2), AudioTools::format(48000, 2));
    EXPECT_EQ(AudioTools::formatKey(44100.5, 1), "44100.5-1");
}

TEST(PeakLimiter, LimitsWithInstantAttackAndCountsFrames) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(PeakLimiter::ceiling), 0x3F4B4396u);
    PeakLimiter limiter;
    std::vector<float> frames = {1.0f, 1.0f, 0, 0, 0, 0};
    limiter.process(frames.data(), 3, 2, 48000);
    EXPECT_EQ(frames[0], PeakLimiter::ceiling);
    EXPECT_EQ(frames[1], PeakLimiter::ceiling);
    EXPECT_EQ(frames[2], 0.0f);
    EXPECT_EQ(limiter.inputPeak, 1.0f);
    EXPECT_EQ(limiter.limitedFrames, 3);  // silent frames at reduced gain count too
    EXPECT_GT(limiter.gain, PeakLimiter::ceiling);
    EXPECT_LT(limiter.gain, 1.0f);
    // The gain comes back to 1 within a second of silence, and then nothing counts as limited.
    std::vector<float> silence(2 * 96000, 0.0f);
    limiter.process(silence.data(), 96000, 2, 48000);
    EXPECT_EQ(limiter.gain, 1.0f);
    EXPECT_LT(limiter.limitedFrames, 48000);

    // Linked channels: a loud left channel lowers the right one by the same gain.
    PeakLimiter linked;
    std::vector<float> pair = {2.0f, 0.5f};
    linked.process(pair.data(), 1, 2, 48000);
    EXPECT_FLOAT_EQ(pair[0], PeakLimiter::ceiling);
    EXPECT_FLOAT_EQ(pair[1], 0.5f * PeakLimiter::ceiling / 2.0f);

    // Peaks at or under the ceiling pass bit for bit.
    PeakLimiter quiet;
    std::vector<float> soft(960);
    for (std::size_t i = 0; i < soft.size(); ++i) soft[i] = 0.794f * std::sin(static_cast<float>(i) * 0.1f);
    auto before = soft;
    quiet.process(soft.data(), 480, 2, 48000);
    EXPECT_EQ(soft, before);
    EXPECT_EQ(quiet.limitedFrames, 0);

    // A NaN sample neither loops nor poisons the gain.
    PeakLimiter odd;
    std::vector<float> nan = {std::nanf(""), 0.1f};
    odd.process(nan.data(), 2, 1, 48000);
    EXPECT_EQ(odd.gain, 1.0f);
}

TEST(PeakLimiter, ProcessesOnlyInterleavedFloatBuffers) {
    PeakLimiter limiter;
    std::vector<float> loud = {1.0f, -1.0f};
    SampleBuffer input = SampleBuffer::audio(std::make_shared<AudioData>(AudioData::fromFloat(loud, 2)),
                                             MediaTime(7, 48000));
    SampleBuffer output = limiter.process(input);
    EXPECT_EQ(floatsOf(output), (std::vector<float>{0.794f, -0.794f}));
    EXPECT_EQ(floatsOf(input), loud);  // the shared payload stays as it was
    EXPECT_EQ(output.presentationTime(), MediaTime(7, 48000));

    std::vector<std::int16_t> s16 = {32767, 32767};
    SampleBuffer integer = pcm({48000, 2, 16, false, true}, 1, {bytesOf(s16)});
    PeakLimiter untouched;
    EXPECT_EQ(untouched.process(integer).audioData(), integer.audioData());
    EXPECT_EQ(untouched, PeakLimiter{});
}

TEST(LevelMeter, CountsLoudBuffersAndCodesJson) {
    LevelMeter fresh;
    EXPECT_EQ(fresh.peakDB(), -120.0);
    EXPECT_EQ(fresh.loudFraction(), 0.0);
    LevelMeter meter;
    meter.update(0.0005f, 1.0);
    meter.update(0.2f, 2.0);
    EXPECT_EQ(meter.buffers, 2);
    EXPECT_EQ(meter.loudBuffers, 1);
    EXPECT_EQ(meter.loudFraction(), 0.5);
    EXPECT_TRUE(meter.hasSignal());
    EXPECT_NEAR(meter.peakDB(), -13.98, 0.01);
    EXPECT_EQ(meter.lastLoudHostSeconds, 2.0);

    auto back = levelMeterFromJson(toJson(meter));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->peak, meter.peak);
    EXPECT_EQ(back->buffers, 2);
    EXPECT_EQ(back->lastPeak, 0.0f);
    EXPECT_FALSE(levelMeterFromJson(Json::parse(R"({"peak":0.1,"buffers":1,"loudBuffers":1})")));
    EXPECT_FALSE(levelMeterFromJson(Json::parse(R"({"peak":0.1,"buffers":1.5,"loudBuffers":1,"lastLoudHostSeconds":0})")));
}

}  // namespace
}  // namespace korvanto
