#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/media/Composition.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

using testing::TempDir;

constexpr int kRate = 48000;

// An AAC movie made by ffmpeg from a lavfi source, cut in 1 s fragments like a part file.
std::filesystem::path makeAudioMovie(const std::filesystem::path& file, const std::string& source, int channels,
                                     double seconds) {
    auto result = testing::runCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source, "-t",
                                       std::to_string(seconds), "-ac", std::to_string(channels), "-c:a", "aac", "-b:a",
                                       "160k", "-f", "mov", "-frag_duration", "1000000", "-movflags",
                                       "empty_moov+default_base_moof+delay_moov", file.string()});
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    return file;
}

// ffmpeg's decoding of a file's first audio stream: interleaved float at 48 kHz.
std::vector<float> decoded(const std::filesystem::path& file, int channels) {
    auto r = testing::runCommand({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:a:0", "-f", "f32le", "-ac",
                                  std::to_string(channels), "-ar", "48000", "-"});
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    std::vector<float> samples(r.output.size() / sizeof(float));
    std::memcpy(samples.data(), r.output.data(), samples.size() * sizeof(float));
    return samples;
}

MovieTrack audioTrackOf(const std::filesystem::path& file) {
    auto tracks = movieTracks(file);
    EXPECT_TRUE(tracks && !tracks->empty());
    return tracks && !tracks->empty() ? tracks->front() : MovieTrack{};
}

// Every audio packet of a file follows the one before it without a gap or an overlap.
std::string timestampGaps(const std::filesystem::path& file) {
    auto r = testing::runCommand({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                  "packet=pts,duration", "-of", "csv=p=0", file.string()});
    std::string gaps;
    long long expected = 0;
    bool first = true;
    std::size_t at = 0;
    int count = 0;
    while (at < r.output.size()) {
        std::size_t end = r.output.find('\n', at);
        if (end == std::string::npos) end = r.output.size();
        const std::string line = r.output.substr(at, end - at);
        at = end + 1;
        if (line.empty()) continue;
        const long long pts = std::stoll(line), duration = std::stoll(line.substr(line.find(',') + 1));
        if (!first && pts != expected) gaps += "packet " + std::to_string(count) + " at " + std::to_string(pts) + " ";
        first = false;
        expected = pts + duration;
        ++count;
    }
    return count == 0 ? "no packets" : gaps;
}

// The sources, made once: a stereo 6 s stretch of two tones over pink noise, and a mono 10 s tone.
struct Sources {
    TempDir dir;
    std::filesystem::path music, voice;
    std::vector<float> musicSamples, voiceSamples;

    Sources() {
        music = makeAudioMovie(dir.path() / "music.mov",
                               "anoisesrc=c=pink:a=0.15:r=48000:seed=7,aformat=channel_layouts=stereo[n];"
                               "aevalsrc=0.3*sin(2*PI*440*t)|0.3*sin(2*PI*550*t):s=48000[t];"
                               "[t][n]amix=inputs=2:normalize=0[out0]",
                               2, 6);
        voice = makeAudioMovie(dir.path() / "voice.mov", "sine=f=1000:r=48000", 1, 10);
        musicSamples = decoded(music, 2);
        voiceSamples = decoded(voice, 1);
    }
    static Sources& get() {
        static Sources sources;
        return sources;
    }
};

// The music twice, the second time cut short, and the voice from 0.3 s on: 10.5 s of audio, which is no
// whole number of 1024-sample frames.
Composition compositionOf(const std::filesystem::path& music, const std::filesystem::path& voice) {
    const MovieTrack m = audioTrackOf(music), v = audioTrackOf(voice);
    Composition composition;
    CompositionTrack first{StreamKind::audio, 2, {}};
    first.append({music, m.stream, m.start, m.duration, MediaTime::zero()});
    first.append({music, m.stream, m.start, m.duration, m.duration});
    CompositionTrack second{StreamKind::audio, 1, {}};
    second.append({voice, v.stream, v.start, v.duration, MediaTime(3 * kRate / 10, kRate)});
    second.cutFrom(MediaTime(21 * kRate / 2, kRate));
    first.cutFrom(MediaTime(21 * kRate / 2, kRate));
    composition.tracks = {first, second};
    return composition;
}

// What the composition sums to, from ffmpeg's decoding of the sources.
std::vector<float> sourceMix(const Composition& composition, const Sources& sources) {
    const std::int64_t total = composition.duration().valueAt(kRate).value_or(0);
    std::vector<float> mix(static_cast<std::size_t>(total * 2), 0.0f);
    for (const auto& track : composition.tracks) {
        for (const auto& segment : track.segments) {
            const bool stereo = track.channels == 2;
            const auto& samples = stereo ? sources.musicSamples : sources.voiceSamples;
            const std::int64_t at = segment.at.valueAt(kRate).value_or(0);
            const std::int64_t length = segment.duration.valueAt(kRate).value_or(0);
            for (std::int64_t k = 0; k < length && at + k < total; ++k) {
                for (int c = 0; c < 2; ++c) {
                    const std::size_t from = static_cast<std::size_t>(stereo ? 2 * k + c : k);
                    if (from < samples.size()) mix[static_cast<std::size_t>(2 * (at + k) + c)] += samples[from];
                }
            }
        }
    }
    return mix;
}

double snrDb(const std::vector<float>& made, const std::vector<float>& reference) {
    double signal = 0, noise = 0;
    for (std::size_t i = 0; i < std::min(made.size(), reference.size()); ++i) {
        signal += static_cast<double>(reference[i]) * reference[i];
        const double e = static_cast<double>(made[i]) - reference[i];
        noise += e * e;
    }
    return 10 * std::log10(signal / std::max(noise, 1e-20));
}

// The largest difference from the reference in the 2048 samples around each join, and anywhere else but
// the last 0.1 s (where the encoder ends, it strays most).
struct SeamErrors {
    float atJoins = 0, elsewhere = 0;
};
SeamErrors seamErrors(const std::vector<float>& made, const std::vector<float>& reference,
                      const std::vector<std::int64_t>& joins) {
    SeamErrors errors;
    const std::size_t frames = std::min(made.size(), reference.size()) / 2 - kRate / 10;
    for (std::size_t n = 0; n < frames; ++n) {
        const bool nearJoin = std::any_of(joins.begin(), joins.end(), [&](std::int64_t join) {
            return std::llabs(static_cast<long long>(n) - join) <= 1024;
        });
        for (int c = 0; c < 2; ++c) {
            const float e = std::fabs(made[2 * n + c] - reference[2 * n + c]);
            float& worst = nearJoin ? errors.atJoins : errors.elsewhere;
            worst = std::max(worst, e);
        }
    }
    return errors;
}

struct MixCase {
    const char* name;
    int threads;
    std::int64_t stretchFrames;  // 0: the automatic choice, one stretch for this length
};

class MixedAudio : public ::testing::TestWithParam<MixCase> {};

// Mixed in stretches side by side, the audio is what one encoder running through makes: as long, as many
// samples, no timestamp gap, as close to the sources, and no worse at the joins than anywhere else.
TEST_P(MixedAudio, StretchesJoinIntoOneContinuousTrack) {
    const MixCase& c = GetParam();
    Sources& sources = Sources::get();
    TempDir dir;
    const Composition composition = compositionOf(sources.music, sources.voice);
    const std::int64_t total = composition.duration().valueAt(kRate).value_or(0);
    ASSERT_EQ(total, 504000);
    const std::vector<float> reference = sourceMix(composition, sources);

    MixOptions whole;
    MixStats wholeStats;
    whole.stats = &wholeStats;
    ASSERT_FALSE(writeMixed(composition, dir / "whole.mp4", whole));
    ASSERT_EQ(wholeStats.stretches, 1);

    // Every stretch has a processor of its own; between them they process every sample once outside
    // their warm-ups.
    struct Counting final : MixProcessor {
        explicit Counting(std::atomic<std::int64_t>& counted) : counted(counted) {}
        void process(float*, std::int64_t frames, int, double, bool warmUp) override {
            if (!warmUp) counted += frames;
        }
        std::atomic<std::int64_t>& counted;
    };
    std::atomic<std::int64_t> counted{0}, made{0};
    MixOptions split;
    split.threads = c.threads;
    split.stretchFrames = c.stretchFrames;
    split.makeProcessor = [&]() -> std::unique_ptr<MixProcessor> {
        ++made;
        return std::make_unique<Counting>(counted);
    };
    MixStats splitStats;
    split.stats = &splitStats;
    ASSERT_FALSE(writeMixed(composition, dir / "split.mp4", split));
    const std::int64_t length = c.stretchFrames > 0 ? (c.stretchFrames + 1023) / 1024 * 1024 : total;
    EXPECT_EQ(splitStats.stretches, (total + length - 1) / length);
    EXPECT_EQ(made.load(), splitStats.stretches);
    EXPECT_EQ(counted.load(), total);

    const auto wholeSamples = decoded(dir / "whole.mp4", 2);
    const auto splitSamples = decoded(dir / "split.mp4", 2);
    EXPECT_EQ(splitSamples.size(), wholeSamples.size());
    EXPECT_NEAR(static_cast<double>(splitSamples.size()) / 2, static_cast<double>(total), 1024);
    EXPECT_EQ(testing::runCommand({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                   "stream=duration,nb_frames", "-of", "csv=p=0", (dir / "split.mp4").string()})
                  .output,
              testing::runCommand({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                   "stream=duration,nb_frames", "-of", "csv=p=0", (dir / "whole.mp4").string()})
                  .output);
    EXPECT_EQ(timestampGaps(dir / "split.mp4"), "");

    const double wholeSnr = snrDb(wholeSamples, reference), splitSnr = snrDb(splitSamples, reference);
    // A sample lost, doubled or misplaced anywhere takes the SNR far under 20 dB. A stretch's encoder
    // settles to a state of its own, which codes this noise a little better or worse than one encoder
    // running through.
    EXPECT_GT(wholeSnr, 30) << "the sources are not where the test expects them";
    EXPECT_GT(splitSnr, std::max(30.0, wholeSnr - 6)) << "whole " << wholeSnr << " dB";

    std::vector<std::int64_t> joins;
    for (std::int64_t at = length; at < total; at += length) joins.push_back(at);
    const SeamErrors errors = seamErrors(splitSamples, reference, joins);
    if (!joins.empty()) {
        EXPECT_LE(errors.atJoins, errors.elsewhere) << joins.size() << " joins";
    }
    std::printf("%s: %d stretches, SNR whole %.2f dB, stretched %.2f dB, largest error at joins %.4f, elsewhere %.4f\n",
                c.name, splitStats.stretches, wholeSnr, splitSnr, errors.atJoins, errors.elsewhere);
}

// A copy of `file` with the bytes of its `index`-th packet overwritten; the packet's time on the file's own
// time line, in samples from its first packet.
std::int64_t damagePacket(const std::filesystem::path& file, const std::filesystem::path& copy, int index) {
    std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
    auto reader = MovieReader::open(file);
    EXPECT_TRUE(reader);
    std::int64_t first = 0, at = -1;
    for (int i = 0; reader && i <= index; ++i) {
        auto packet = reader->next();
        if (!packet) break;
        if (i == 0) first = *packet->pts;
        if (i < index) continue;
        std::fstream bytes(copy, std::ios::in | std::ios::out | std::ios::binary);
        bytes.seekp(packet->filePosition);
        const std::string garbage(packet->bytes().size(), '\xff');
        bytes.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
        at = *packet->pts - first;
    }
    return at;
}

// A packet that does not decode in the middle of a stretch costs its own samples and its neighbour's
// overlap, as it does when one encoder runs through; the mix completes, says how many packets it left
// out, and everything else is as close to the sources as the continuous mix.
TEST(MixedAudioDamage, ADamagedPacketInOneStretchCostsOnlyItsOwnSamples) {
    Sources& sources = Sources::get();
    TempDir dir;
    const std::int64_t damagedAt = damagePacket(sources.music, dir / "damaged.mov", 150);
    ASSERT_GT(damagedAt, 0);
    const Composition composition = compositionOf(dir / "damaged.mov", sources.voice);
    const std::vector<float> reference = sourceMix(composition, sources);

    MixOptions whole, split;
    MixStats wholeStats, splitStats;
    whole.stats = &wholeStats;
    split.stats = &splitStats;
    split.threads = 3;
    split.stretchFrames = 3 * kRate;
    ASSERT_FALSE(writeMixed(composition, dir / "whole.mp4", whole));
    ASSERT_FALSE(writeMixed(composition, dir / "split.mp4", split));
    EXPECT_EQ(wholeStats.damagedPackets, 2);  // the music is used twice
    EXPECT_EQ(splitStats.damagedPackets, 2);
    EXPECT_EQ(splitStats.stretches, 4);

    auto wholeSamples = decoded(dir / "whole.mp4", 2);
    auto splitSamples = decoded(dir / "split.mp4", 2);
    ASSERT_EQ(splitSamples.size(), wholeSamples.size());
    EXPECT_EQ(timestampGaps(dir / "split.mp4"), "");
    // Where the damaged packet's samples and its neighbour's overlap would be, both are all but silent
    // (nothing of the voice is left out, so only the voice is heard there).
    std::vector<std::int64_t> damaged;
    for (const auto& segment : composition.tracks[0].segments)
        damaged.push_back(segment.at.valueAt(kRate).value_or(0) + damagedAt);
    auto hushed = [&](std::vector<float> samples) {
        for (std::int64_t at : damaged)
            for (std::int64_t n = at - 1024; n < at + 2048; ++n)
                for (int c = 0; c < 2; ++c) samples[static_cast<std::size_t>(2 * n + c)] = 0;
        return samples;
    };
    const double wholeSnr = snrDb(hushed(wholeSamples), hushed(reference));
    const double splitSnr = snrDb(hushed(splitSamples), hushed(reference));
    EXPECT_GT(wholeSnr, 30);
    EXPECT_GT(splitSnr, std::max(30.0, wholeSnr - 6)) << "whole " << wholeSnr << " dB";
}

INSTANTIATE_TEST_SUITE_P(
    Stretches, MixedAudio,
    ::testing::Values(MixCase{"OneStretchOnFourThreads", 4, 0},
                      MixCase{"FourStretchesOnThreeThreads", 3, 3 * kRate},  // 3 s: 141 frames, last one short
                      MixCase{"MoreThreadsThanStretches", 8, 5 * kRate},
                      MixCase{"ShortStretchesOnTwoThreads", 2, 20 * 1024},
                      MixCase{"OddLengthOnOneThread", 1, 100000}),
    [](const ::testing::TestParamInfo<MixCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvanto
