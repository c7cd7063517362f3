#include "core/capture/CaptureAudio.h"

#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace korvanto {
namespace {

// A recording session stand-in that keeps what the router hands over; recorded time runs from `origin`.
struct Recorder {
    double origin = 100;
    std::vector<std::pair<int, SampleBuffer>> delivered;
    std::vector<std::string> notes;
    std::vector<int> restarts;

    AudioRouterTarget target() {
        return {[this](int track, const SampleBuffer& b) { delivered.emplace_back(track, b); },
                [this](const std::string& text) { notes.push_back(text); },
                [this](const MediaTime& t) { return std::max(0.0, t.seconds() - origin); }};
    }
    double seconds(int track) const {
        double total = 0;
        for (const auto& [t, b] : delivered)
            if (t == track) total += double(b.sampleCount()) / b.audioData()->format.sampleRate;
        return total;
    }
    int notesStartingWith(const std::string& prefix) const {
        int n = 0;
        for (const auto& line : notes) n += line.rfind(prefix, 0) == 0;
        return n;
    }
};

SampleBuffer floats(std::vector<float> samples, int channels, double at, double rate = 48000) {
    auto data = std::make_shared<AudioData>(AudioData::fromFloat(samples, channels, rate));
    return SampleBuffer::audio(std::move(data), hostTimeFromSeconds(at));
}

SampleBuffer withFormat(AudioFormat format, std::int64_t frames, double at) {
    auto data = std::make_shared<AudioData>(AudioData::silence(format, frames));
    return SampleBuffer::audio(std::move(data), hostTimeFromSeconds(at));
}

std::vector<float> samplesOf(const SampleBuffer& b) {
    const auto& bytes = b.audioData()->buffers.at(0);
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

TEST(CaptureAudio, HelpersDescribeCutAndPlan) {
    EXPECT_EQ(CaptureAudio::describe(withFormat({48000, 2, 32, true, false}, 1024, 1)),
              "48000 Hz 2 ch 32-bit float planar, 1024 samples/buffer");
    EXPECT_EQ(CaptureAudio::describe(withFormat({44100, 1, 16, false, true}, 441, 1)),
              "44100 Hz 1 ch 16-bit int interleaved, 441 samples/buffer");
    EXPECT_EQ(CaptureAudio::describe(SampleBuffer{}), "?");

    auto pieces = CaptureAudio::silencePieces(10, 12.5, 48000);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0], std::make_pair(MediaTime(10'000'000'000, 1'000'000'000), std::int64_t(48000)));
    EXPECT_EQ(pieces[1].first, MediaTime(11'000'000'000, 1'000'000'000));
    EXPECT_EQ(pieces[2].second, 24000);
    EXPECT_TRUE(CaptureAudio::silencePieces(10, 10.015, 48000).empty());

    // Silence stands for the sound it replaces: its own rate and channels, one channel when none.
    auto zeros = CaptureAudio::silence({44100, 0, 32, true, true}, 441, MediaTime(5, 1));
    ASSERT_TRUE(zeros);
    EXPECT_EQ(zeros->audioData()->format.channels, 1);
    EXPECT_EQ(zeros->audioData()->format.sampleRate, 44100);
    EXPECT_DOUBLE_EQ(zeros->duration().seconds(), 0.01);

    using P = CaptureAudio::SystemAudioPlan;
    struct Case {
        std::vector<std::string> wanted, running;
        P plan;
    } cases[] = {
        {{"com.example.player"}, {"com.example.player"}, P::chosenApps},
        {{"com.example.player"}, {"com.example.player.helper"}, P::silenceOnly},  // prefix does not count
        {{}, {"com.example.player"}, P::silenceOnly},
        {{"a", "b"}, {}, P::silenceOnly},
    };
    for (const auto& c : cases) EXPECT_EQ(CaptureAudio::systemAudioPlan(c.wanted, c.running), c.plan);
    EXPECT_TRUE(CaptureAudio::appMatches("com.example.player.helper", {"com.example.player"}));
    EXPECT_FALSE(CaptureAudio::appMatches("com.example.playerx", {"com.example.player"}));
    EXPECT_FALSE(CaptureAudio::appMatches("", {""}));
}

TEST(CaptureAudio, SystemSoundIsConvertedMeteredAndCounted) {
    Recorder rec;
    AudioRouter router(rec.target(), 1, std::nullopt);

    // 16-bit stereo becomes float stereo on track 1; the format text tells what came in.
    std::vector<std::int16_t> s16(480 * 2, 16384);
    auto data = std::make_shared<AudioData>();
    data->format = {48000, 2, 16, false, true};
    data->frameCount = 480;
    data->buffers = {std::vector<std::uint8_t>(reinterpret_cast<std::uint8_t*>(s16.data()),
                                               reinterpret_cast<std::uint8_t*>(s16.data() + s16.size()))};
    router.systemAudioBuffer(SampleBuffer::audio(data, hostTimeFromSeconds(100.0)), false);
    ASSERT_EQ(rec.delivered.size(), 1u);
    EXPECT_EQ(rec.delivered[0].first, 1);
    EXPECT_EQ(rec.delivered[0].second.audioData()->format, AudioFormat::float32(2));
    EXPECT_FLOAT_EQ(samplesOf(rec.delivered[0].second)[0], 0.5f);
    EXPECT_EQ(router.formats().at("system"), "48000 Hz 2 ch 16-bit int interleaved, 480 samples/buffer");
    EXPECT_NEAR(*router.sysLastHost(), 100.01, 1e-9);
    // An earlier buffer does not move the end back.
    router.systemAudioBuffer(floats(std::vector<float>(96, 0.001f), 2, 99.0), false);
    EXPECT_NEAR(*router.sysLastHost(), 100.01, 1e-9);
    // A peak of exactly the floor counts, but not as loud.
    EXPECT_EQ(router.level(0).buffers, 2);
    EXPECT_EQ(router.level(0).loudBuffers, 1);

    // Buffers the engine cannot use: one note, all counted, nothing delivered.
    for (int i = 0; i < 3; ++i) router.systemAudioBuffer(withFormat({48000, 2, 24, false, true}, 480, 101), false);
    EXPECT_EQ(router.systemUnusable(), 3);
    EXPECT_EQ(rec.notesStartingWith("system audio: a buffer in a format the engine cannot use was DROPPED: 48000 Hz 2 ch "
                                    "24-bit int interleaved"),
              1);
    EXPECT_EQ(rec.delivered.size(), 2u);
}

TEST(CaptureAudio, WhileTheTapRunsOnlyItsSoundIsRecorded) {
    Recorder rec;
    AudioRouter router(rec.target(), 1, std::nullopt);
    router.setTapActive(true);
    router.systemAudioBuffer(floats(std::vector<float>(96, 0.2f), 2, 100), false);
    EXPECT_TRUE(rec.delivered.empty());
    router.systemAudioBuffer(floats(std::vector<float>(96, 0.2f), 2, 100), true);
    EXPECT_EQ(rec.delivered.size(), 1u);
    EXPECT_EQ(router.formats().at("system"), "48000 Hz 2 ch 32-bit float interleaved, 48 samples/buffer (process tap)");
}

TEST(CaptureAudio, MicrophoneIsMonoWithStartSilenceAndMetersOnlyWhileRecording) {
    Recorder rec;
    rec.origin = 100.45;
    AudioRouter router(rec.target(), std::nullopt, 2);
    // 44.1 kHz stereo buffers of 0.1 s from 100.0 s on.
    for (int i = 0; i < 6; ++i) router.microphoneBuffer(floats(std::vector<float>(4410 * 2, 0.4f), 2, 100.0 + 0.1 * i, 44100));
    ASSERT_EQ(rec.delivered.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        const SampleBuffer& b = rec.delivered[i].second;
        EXPECT_EQ(rec.delivered[i].first, 2);
        EXPECT_EQ(b.audioData()->format, AudioFormat::float32(1, 44100));
        EXPECT_EQ(b.sampleCount(), 4410);
        EXPECT_NEAR(b.presentationTime().seconds(), 100.0 + 0.1 * i, 1e-9);
        // The first 0.35 s (buffers at 100.0 ... 100.3) are zeros; then the sound.
        EXPECT_FLOAT_EQ(samplesOf(b)[0], i < 4 ? 0.0f : 0.4f) << i;
    }
    EXPECT_NEAR(router.prerollMicSeconds(), 0.6, 1e-9);
    EXPECT_NEAR(*router.micLastHost(), 100.6, 1e-9);
    EXPECT_EQ(router.formats().at("mic"), "44100 Hz 2 ch 32-bit float interleaved, 4410 samples/buffer");
    // Metered only once recording has begun (the buffer at 100.5 s): the pre-roll moves no meter.
    EXPECT_EQ(router.level(1).buffers, 1);
    EXPECT_FLOAT_EQ(router.level(1).peak, 0.4f);
}

TEST(CaptureAudio, WatchdogFillsSilenceAndRestartsTheMicrophoneThreeTimes) {
    Recorder rec;
    AudioRouter router(rec.target(), 1, 2);
    router.setMicRestart([&](int n) { rec.restarts.push_back(n); });
    router.check(101.9);  // off until the origin is known
    router.setWatchFrom(100);
    router.check(101.9);
    EXPECT_TRUE(rec.delivered.empty());
    EXPECT_TRUE(rec.notes.empty());

    router.check(102.0);
    EXPECT_EQ(rec.notesStartingWith("microphone: no buffer for 2.0 s — silence written in its place, restarting its "
                                    "output"),
              1);
    EXPECT_EQ(rec.notesStartingWith("system audio: no buffer for 2.0 s (the chosen apps make no sound) — silence "
                                    "written in its place"),
              1);
    EXPECT_NEAR(rec.seconds(2), 1.5, 1e-9);
    EXPECT_NEAR(rec.seconds(1), 1.5, 1e-9);
    EXPECT_EQ(rec.restarts, std::vector<int>{1});
    EXPECT_TRUE(router.micStalled());

    for (double now = 102.5; now <= 120; now += 0.5) router.check(now);
    EXPECT_EQ(rec.restarts, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(rec.notesStartingWith("microphone restart "), 3);
    EXPECT_EQ(rec.notesStartingWith("microphone: no buffer"), 1);
    EXPECT_NEAR(rec.seconds(2), 19.5, 1e-6);
    EXPECT_NEAR(router.micSilenceFilledSeconds(), 19.5, 1e-6);
    for (const auto& [track, b] : rec.delivered) EXPECT_LE(b.sampleCount(), 48000);

    // Sound comes back: one note each, later buffers none.
    router.microphoneBuffer(floats(std::vector<float>(480, 0.3f), 1, 119.6));
    router.microphoneBuffer(floats(std::vector<float>(480, 0.3f), 1, 119.61));
    router.systemAudioBuffer(floats(std::vector<float>(960, 0.3f), 2, 119.6));
    router.systemAudioBuffer(floats(std::vector<float>(960, 0.3f), 2, 119.61));
    EXPECT_EQ(rec.notesStartingWith("microphone delivers again (after 3 restart(s))"), 1);
    EXPECT_EQ(rec.notesStartingWith("system audio delivers again"), 1);
    EXPECT_FALSE(router.micStalled());
    EXPECT_FALSE(router.sysSilent());

    // A gap below 0.02 s is not filled; the stop fills nothing while both deliver.
    const auto before = rec.delivered.size();
    router.toCut(119.63);
    EXPECT_EQ(rec.delivered.size(), before);
}

TEST(CaptureAudio, StopFillsANeverHeardSourceToTheCut) {
    Recorder rec;
    AudioRouter router(rec.target(), 1, 2);
    router.setWatchFrom(100);
    router.toCut(101.25);
    EXPECT_NEAR(rec.seconds(1), 1.25, 1e-9);
    EXPECT_NEAR(rec.seconds(2), 1.25, 1e-9);
    EXPECT_EQ(rec.delivered.front().second.presentationTime(), MediaTime(100'000'000'000, 1'000'000'000));
}

}  // namespace
}  // namespace korvanto
