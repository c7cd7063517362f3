#include "core/assembly/Assembler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "core/capture/AudioTools.h"
#include "core/session/tests/SessionFixture.h"

namespace korvanto {
namespace {

using namespace korvanto::testing;

double videoSeconds(const std::filesystem::path& file) {
    auto tracks = movieTracks(file);
    EXPECT_TRUE(tracks);
    for (const auto& t : *tracks)
        if (t.kind == StreamKind::video) return (t.start + t.duration).seconds();
    return 0;
}

// Magnitude of one frequency in a stretch of one channel (Goertzel), normalised to the tone's amplitude.
double toneLevel(const std::vector<float>& samples, int channels, int channel, double hz, double from, double to) {
    const std::size_t a = static_cast<std::size_t>(from * 48000), b = static_cast<std::size_t>(to * 48000);
    const double w = 2 * M_PI * hz / 48000, coefficient = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    std::size_t n = 0;
    for (std::size_t i = a; i < b && i * channels + channel < samples.size(); ++i, ++n) {
        double s = samples[i * channels + channel] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    if (n == 0) return 0;
    return 2 * std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - coefficient * s1 * s2)) / static_cast<double>(n);
}

TEST(Assembler, ThreePartSessionMakesFinalAndMixedFiles) {
    TempDir root;
    PartKind kind{.seconds = 2};
    const double length = videoSeconds(partFile(kind));
    auto dir = makeSession(root.path(), {{kind, 0}, {kind, length}, {kind, 2 * length}});

    auto final = Assembler::assemble(dir, "final.mp4");
    ASSERT_TRUE(final);
    EXPECT_EQ(*final, dir / "final.mp4");
    EXPECT_EQ(decodeErrors(*final), "");
    auto probe = probeMedia(*final);
    ASSERT_TRUE(probe);
    auto& streams = (*probe)["streams"];
    ASSERT_EQ(streams.size(), 3u);
    EXPECT_EQ(streams[0]["codec_type"], "video");
    EXPECT_EQ(streams[1]["channels"], 2);
    EXPECT_EQ(streams[2]["channels"], 1);
    EXPECT_NEAR(std::stod(streams[0]["duration"].get<std::string>()), 3 * length, 1.0 / 30);
    // Pass-through: the video packets are the parts' packets, byte for byte.
    auto partPackets = videoPackets(partFile(kind));
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), partPackets.begin(), partPackets.end());
    EXPECT_EQ(videoPackets(*final), expected);
    EXPECT_EQ(Manifest::load(dir)->finalFile, "final.mp4");

    double lastProgress = 0;
    int progressCalls = 0;
    auto mix = Assembler::assembleMixed(dir, "mix.mp4", Assembler::FastStart::undecided, 0,
                                        [&](double fraction) {
                                            EXPECT_GE(fraction, lastProgress);
                                            lastProgress = fraction;
                                            ++progressCalls;
                                        });
    ASSERT_TRUE(mix);
    EXPECT_EQ(decodeErrors(*mix), "");
    probe = probeMedia(*mix);
    ASSERT_TRUE(probe);
    auto& mixStreams = (*probe)["streams"];
    ASSERT_EQ(mixStreams.size(), 2u);
    EXPECT_EQ(mixStreams[0]["codec_type"], "video");
    EXPECT_EQ(mixStreams[1]["codec_name"], "aac");
    EXPECT_EQ(mixStreams[1]["channels"], 2);
    EXPECT_EQ(mixStreams[1]["sample_rate"], "48000");
    EXPECT_NEAR(std::stod(mixStreams[0]["duration"].get<std::string>()), 3 * length, 1.0 / 30);
    EXPECT_EQ(videoPackets(*mix), expected);
    EXPECT_EQ(lastProgress, 1.0);
    EXPECT_GT(progressCalls, 10);

    // Running again replaces the file and leaves no temporaries behind.
    ASSERT_TRUE(Assembler::assembleMixed(dir, "mix.mp4", Assembler::FastStart::yes, 0));
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().find(".sb-"), std::string::npos) << entry.path();
    EXPECT_NEAR(*Assembler::timelineSeconds(dir), 3 * length, 0.05);
}

TEST(Assembler, MixesDelaysAndLimitsAudio) {
    TempDir root;
    PartKind kind{.seconds = 1.5};
    auto dir = makeSession(root.path(), {{kind, 0}}, "finished", 0.25);
    auto mix = Assembler::assembleMixed(dir, "mix.mp4", Assembler::FastStart::no, 0.25);
    ASSERT_TRUE(mix);
    EXPECT_EQ(decodeErrors(*mix), "");
    auto samples = decodeAudio(*mix, 2);
    ASSERT_GT(samples.size(), 48000u * 2);

    // Before the delayed microphone: only the system tone; afterwards both, in both channels.
    EXPECT_GT(toneLevel(samples, 2, 0, 440, 0.05, 0.20), 0.3);
    EXPECT_LT(toneLevel(samples, 2, 0, 1000, 0.05, 0.20), 0.02);
    for (int channel : {0, 1}) {
        EXPECT_GT(toneLevel(samples, 2, channel, 440, 0.6, 1.2), 0.2) << channel;
        EXPECT_GT(toneLevel(samples, 2, channel, 1000, 0.6, 1.2), 0.2) << channel;
    }
    // Microphone onset: the first 10 ms window in which the 1 kHz tone is present.
    double onset = -1;
    for (double t = 0; t < 1.0; t += 0.005) {
        if (toneLevel(samples, 2, 0, 1000, t, t + 0.01) > 0.15) {
            onset = t;
            break;
        }
    }
    EXPECT_NEAR(onset, 0.25, 0.02);
    // Two -6 dBFS tones sum to full scale; the limiter holds them at its ceiling (the AAC round trip
    // may wander by a little).
    float peak = 0;
    for (float s : samples) peak = std::max(peak, std::fabs(s));
    EXPECT_LT(peak, PeakLimiter::ceiling * 1.03f);
    EXPECT_GT(peak, 0.7f);
    auto notes = Manifest::load(dir)->notes;
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.back().rfind("mix: sum peaked at ", 0), 0u) << notes.back();
}

// The mixed audio is encoded in stretches side by side (a 40 s mix in two or three, as the assembler lays
// them out for the machine's cores). Across the joins a steady tone stays steady: no click (the tone's curvature stays that of a sine)
// and no sample lost or doubled (the tone keeps its phase to the end).
TEST(Assembler, ALongMixIsOneSteadySignalAcrossItsEncodingStretches) {
    TempDir root;
    PartKind kind{.seconds = 40, .video = false, .systemHz = 440, .micHz = 0};
    auto dir = makeSession(root.path(), {{kind, 0}});
    MixStats stats;
    auto mix = Assembler::assembleMixed(dir, "mix.mp4", Assembler::FastStart::yes, 0, {}, &stats);
    ASSERT_TRUE(mix);
    EXPECT_GE(stats.stretches, 2);
    EXPECT_EQ(decodeErrors(*mix), "");
    // Fast start: the movie box lies before the media data (written once, in room kept for it).
    {
        const std::string bytes = readText(*mix);
        std::vector<std::string> boxes;
        for (std::size_t at = 0; at + 8 <= bytes.size() && boxes.size() < 16;) {
            std::uint64_t size = 0;
            for (int i = 0; i < 4; ++i) size = size << 8 | static_cast<unsigned char>(bytes[at + i]);
            boxes.push_back(bytes.substr(at + 4, 4));
            if (size < 8) break;
            at += size;
        }
        auto moov = std::find(boxes.begin(), boxes.end(), "moov");
        auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
        EXPECT_TRUE(moov < mdat && mdat != boxes.end()) << ::testing::PrintToString(boxes);
    }
    auto samples = decodeAudio(*mix, 1);
    ASSERT_NEAR(static_cast<double>(samples.size()) / 48000, 40.0, 0.03);

    // A sine of amplitude 0.5 at 440 Hz bends by at most 0.5 (2 pi 440 / 48000)^2 = 0.0017 per sample;
    // a join that loses, doubles or garbles a packet jumps by a large part of the amplitude.
    float bend = 0;
    for (std::size_t n = 4096; n + 4096 < samples.size(); ++n)
        bend = std::max(bend, std::fabs(samples[n + 1] - 2 * samples[n] + samples[n - 1]));
    EXPECT_LT(bend, 0.02f);

    // The lag (within one period) at which the tone lines up with a sine from time 0: the same at the
    // start and at the end.
    auto lagAt = [&](double from) {
        int best = 0;
        double bestScore = -1e9;
        const std::size_t begin = static_cast<std::size_t>(from * 48000);
        for (int lag = 0; lag < 109; ++lag) {
            double score = 0;
            for (std::size_t n = begin; n < begin + 4800; ++n)
                score += samples[n] * std::sin(2 * M_PI * 440 * (static_cast<double>(n) - lag) / 48000);
            if (score > bestScore) {
                bestScore = score;
                best = lag;
            }
        }
        return best;
    };
    EXPECT_NEAR(lagAt(1.0), lagAt(38.5), 1);
    EXPECT_NEAR(lagAt(1.0), lagAt(20.0), 1);
}

}  // namespace
}  // namespace korvanto
