// The parts' live mix (written by the recording session while it records) against the mixed file the
// assembler makes from the same parts' own tracks, and the mixed file made from the live mix.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "core/assembly/Assembler.h"
#include "core/session/LiveMix.h"
#include "core/session/RecordingSession.h"
#include "core/session/tests/SessionFixture.h"

namespace korvanto {
namespace live_mix_assembly_test {
namespace {

using namespace korvanto::testing;

constexpr double kOrigin = 100;
constexpr int kRate = 48000;

MediaTime hostAt(double seconds) { return hostTimeFromSeconds(kOrigin + seconds); }
MediaTime hostAtSample(std::int64_t position) {
    return hostTimeFromSeconds(kOrigin) + MediaTime(position, kRate).convertedTo(kHostTimescale);
}

std::shared_ptr<const VideoFrame> picture(int n) {
    auto frame = std::make_shared<VideoFrame>(VideoFrame::make(64, 48, PixelFormat::bgra));
    for (std::size_t i = 0; i < frame->planes[0].size(); ++i)
        frame->planes[0][i] = static_cast<std::uint8_t>((i / 4 + static_cast<std::size_t>(n) * 7) & 0xff);
    return frame;
}

SampleBuffer tone(int channels, double hz, std::int64_t position, std::int64_t count) {
    std::vector<float> samples(static_cast<std::size_t>(count * channels));
    for (std::int64_t i = 0; i < count; ++i)
        for (int c = 0; c < channels; ++c)
            samples[static_cast<std::size_t>(i * channels + c)] =
                0.25f * static_cast<float>(std::sin(2 * M_PI * hz * static_cast<double>(position + i) / kRate));
    return SampleBuffer::audio(std::make_shared<const AudioData>(AudioData::fromFloat(samples, channels)),
                               hostAtSample(position));
}

// A recording as the recorder makes it: system sound (440 Hz, stereo) and/or a microphone (1 kHz, mono)
// in 10 ms buffers, each source only where `present` says so, 30 fps video, the live mix on.
struct Recording {
    const char* what;
    bool system = true;
    bool mic = true;
    double micDelay = 0;
    std::function<bool(bool mic, double seconds)> present = [](bool, double) { return true; };
    double seconds = 3;
};

std::filesystem::path record(const std::filesystem::path& root, const Recording& r) {
    const std::filesystem::path dir = root / "2026-12-16 04.00.00";
    std::vector<std::int64_t> channels;
    if (r.system) channels.push_back(2);
    if (r.mic) channels.push_back(1);
    WriterConfig config(64, 48, 300000, 30, channels, false);
    config.liveMixMicDelay = r.micDelay;
    auto session = RecordingSession::create(dir, config, RecordingSession::Mode::safe);
    EXPECT_TRUE(session);
    if (!session) return dir;
    if (r.micDelay > 0) session->setMicDelay(r.micDelay);
    std::promise<double> prepared;
    session->prepare([&](double seconds) { prepared.set_value(seconds); });
    prepared.get_future().wait();
    session->start(hostAt(0));
    const auto frames = static_cast<int>(std::lround(r.seconds * 30));
    std::int64_t audio = 0;
    // The first second and a bit comes in real time, as from a recorder: the part's movie box is written
    // once every track that sounds from the start has its first packet, as when recording (faster, a busy
    // machine's encoder threads may miss it, and the tracks made from then lack their edit lists).
    const auto began = std::chrono::steady_clock::now();
    for (int n = 0; n < frames; ++n) {
        if (n < 36) std::this_thread::sleep_until(began + std::chrono::milliseconds(n * 1000 / 30));
        session->deliver(0, SampleBuffer::video(picture(n), hostAt(n / 30.0)));
        for (; audio < (n + 1) * 1600; audio += 480) {
            const double at = static_cast<double>(audio) / kRate;
            if (r.system && r.present(false, at)) session->deliver(1, tone(2, 440, audio, 480));
            if (r.mic && r.present(true, at)) session->deliver(r.system ? 2 : 1, tone(1, 1000, audio, 480));
        }
    }
    session->pause(hostAt(r.seconds));
    session->finishWriting(false);
    return dir;
}

// The index of the part's mixed track among its audio streams ("0:a:N"), -1 without one.
int liveMixAudioIndex(const std::filesystem::path& part) {
    auto tracks = movieTracks(part);
    if (!tracks) return -1;
    int audio = 0;
    for (const auto& t : *tracks) {
        if (t.kind != StreamKind::audio) continue;
        if (liveMixDelay(t.handler)) return audio;
        ++audio;
    }
    return -1;
}

// The decoded audio of one stream on the file's own time line from 0 on (an encoder's priming before 0,
// which a player skips, left out), as interleaved stereo float at 48 kHz.
std::vector<float> soundFromZero(const std::filesystem::path& file, const std::string& map = "0:a:0") {
    auto r = runCommand({"ffmpeg", "-v", "error", "-copyts", "-i", file.string(), "-map", map, "-af", "atrim=start=0",
                         "-f", "f32le", "-ac", "2", "-ar", "48000", "-"});
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    std::vector<float> samples(r.output.size() / sizeof(float));
    std::memcpy(samples.data(), r.output.data(), samples.size() * sizeof(float));
    return samples;
}

// Signal-to-difference ratio of `b` against `a` in dB over frames [from, to) of interleaved stereo.
double agreementDb(const std::vector<float>& a, const std::vector<float>& b, double from, double to) {
    double signal = 0, difference = 0;
    for (auto i = static_cast<std::size_t>(from * kRate * 2); i < static_cast<std::size_t>(to * kRate * 2); ++i) {
        if (i >= a.size() || i >= b.size()) break;
        signal += static_cast<double>(a[i]) * a[i];
        difference += static_cast<double>(a[i] - b[i]) * (a[i] - b[i]);
    }
    if (signal == 0 && difference == 0) return 200;
    return 10 * std::log10(signal / std::max(difference, 1e-20));
}

double peakIn(const std::vector<float>& samples, double from, double to) {
    float peak = 0;
    for (auto i = static_cast<std::size_t>(from * kRate * 2); i < static_cast<std::size_t>(to * kRate * 2) && i < samples.size(); ++i)
        peak = std::max(peak, std::fabs(samples[i]));
    return peak;
}

TEST(LiveMixAssembly, LiveMixMatchesTheAssemblersMixOfTheSameSources) {
    struct Case {
        Recording recording;
        double silentFrom = 0, silentTo = 0;  // a stretch where no source sounds (none when equal)
    };
    const Case cases[] = {
        {{.what = "system sound and microphone"}},
        {{.what = "microphone only", .system = false}},
        {{.what = "system sound only", .mic = false}},
        {{.what = "microphone delayed by 0.25 s", .micDelay = 0.25}},
        {{.what = "microphone starting 0.6 s late",
          .present = [](bool mic, double t) { return !mic || t >= 0.6; }}},
        {{.what = "microphone alone, with a gap of 0.6 s", .system = false,
          .present = [](bool, double t) { return t < 1.0 || t >= 1.6; }},
         1.1, 1.5},
        {{.what = "both with the system sound stopping for 0.8 s and the microphone starting late",
          .present = [](bool mic, double t) { return mic ? t >= 0.5 : (t < 1.0 || t >= 1.8); }}},
        {{.what = "microphone starting 2 s late", .present = [](bool mic, double t) { return !mic || t >= 2.0; }}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recording.what);
        TempDir root;
        const auto dir = record(root.path(), c.recording);
        const auto part = dir / "part-0001.mov";
        const int mixIndex = liveMixAudioIndex(part);
        ASSERT_GE(mixIndex, 0) << "the part holds a marked mixed track";

        // The assembler's mix of the part's own tracks, made the way it always was.
        auto sources = Assembler::composition(dir, c.recording.micDelay);
        ASSERT_TRUE(sources);
        ASSERT_EQ(sources->tracks.size(), 1u + (c.recording.system ? 1 : 0) + (c.recording.mic ? 1 : 0))
            << "the mixed track is not one of the sources";
        const auto reference = root / "reference.mp4";
        ASSERT_EQ(writeMixed(*sources, reference, MixOptions{}), std::nullopt);

        // The mixed file as it is made now: from the live mix, copied.
        ASSERT_TRUE(Assembler::liveMixComposition(dir, c.recording.micDelay));
        const auto copied = Assembler::assembleMixed(dir, "mix.mp4", Assembler::FastStart::no, c.recording.micDelay);
        ASSERT_TRUE(copied);
        const auto live = soundFromZero(*copied);
        const auto made = soundFromZero(reference);
        const double liveSeconds = static_cast<double>(live.size()) / 2 / kRate;
        const double madeSeconds = static_cast<double>(made.size()) / 2 / kRate;
        EXPECT_NEAR(liveSeconds, madeSeconds, 0.05);
        EXPECT_NEAR(liveSeconds, c.recording.seconds, 0.05);
        const double db = agreementDb(made, live, 0.05, std::min(liveSeconds, madeSeconds) - 0.05);
        // What was recorded, mixed: the tones where their sources delivered them.
        std::vector<float> recorded(live.size());
        const double delay = c.recording.micDelay;
        for (std::size_t i = 0; i < recorded.size() / 2; ++i) {
            const double t = static_cast<double>(i) / kRate;
            double value = 0;
            if (c.recording.system && c.recording.present(false, t)) value += 0.25 * std::sin(2 * M_PI * 440 * t);
            if (c.recording.mic && t >= delay && c.recording.present(true, t - delay))
                value += 0.25 * std::sin(2 * M_PI * 1000 * (t - delay));
            recorded[2 * i] = recorded[2 * i + 1] = static_cast<float>(value);
        }
        const double truth = agreementDb(recorded, live, 0.05, liveSeconds - 0.05);
        EXPECT_GT(truth, 40) << "live mix against what was recorded";
        EXPECT_GT(db, 25) << "live mix against the assembler's";
        std::printf("[ %s ] live mix vs assembler: %.1f dB, vs recorded: %.1f dB; %.3f s vs %.3f s\n",
                    c.recording.what, db, truth, liveSeconds, madeSeconds);
        if (c.silentTo > c.silentFrom) {
            EXPECT_LT(peakIn(live, c.silentFrom, c.silentTo), 0.01);
            EXPECT_LT(peakIn(made, c.silentFrom, c.silentTo), 0.01);
        }
    }
}

// Packets of the file's audio stream number `audioIndex` (among its audio streams).
std::vector<std::string> audioPackets(const std::filesystem::path& file, int audioIndex) {
    auto tracks = movieTracks(file);
    if (!tracks) return {};
    for (const auto& t : *tracks)
        if (t.kind == StreamKind::audio && audioIndex-- == 0) return streamPackets(file, t.stream);
    return {};
}

TEST(LiveMixAssembly, KilledRecordingRecoversTheMixedFileFromTheLiveMix) {
    TempDir root;
    const auto dir = record(root.path(), {.what = "killed", .micDelay = 0.1, .seconds = 4});
    const auto part = dir / "part-0001.mov";
    const auto mixPackets = audioPackets(part, liveMixAudioIndex(part));
    ASSERT_GT(mixPackets.size(), 100u);
    // As a killed recorder leaves it: unfinished, its part cut inside its last fragment.
    auto manifest = Manifest::load(dir);
    ASSERT_TRUE(manifest);
    manifest->state = "recording";
    manifest->parts.at(0).status = "writing";
    ASSERT_TRUE(manifest->save(dir));
    std::filesystem::resize_file(part, std::filesystem::file_size(part) - 3000);

    auto mix = Assembler::recover(dir, true, false);
    ASSERT_TRUE(mix);
    EXPECT_EQ(decodeErrors(*mix), "");
    auto probe = probeMedia(*mix);
    ASSERT_TRUE(probe);
    ASSERT_EQ((*probe)["streams"].size(), 2u);
    EXPECT_EQ((*probe)["streams"][1]["channels"], 2);
    EXPECT_EQ((*probe)["streams"][1]["sample_rate"], "48000");
    EXPECT_EQ((*probe)["streams"][1]["tags"].value("handler_name", ""), "SoundHandler") << "not marked as a part's mix";
    // Copied, not made again: the mixed file's sound is the part's mixed track, packet for packet.
    const auto copied = audioPackets(*mix, 0);
    ASSERT_GT(copied.size(), 100u);
    ASSERT_LE(copied.size(), mixPackets.size());
    for (std::size_t i = 0; i < copied.size(); ++i) ASSERT_EQ(copied[i], mixPackets[i]) << "packet " << i;
    EXPECT_EQ(videoPackets(*mix), videoPackets(part));
    const auto recovered = Manifest::load(dir);
    ASSERT_TRUE(recovered);
    for (const auto& note : recovered->notes) EXPECT_EQ(note.find("mix failed"), std::string::npos) << note;
    // Both tones sound in the recovered mix.
    const auto samples = decodeAudio(*mix, 2);
    EXPECT_GT(peakIn(samples, 0.5, 2.0), 0.3);
}

TEST(LiveMixAssembly, AllTracksFileKeepsTheRecordingsOwnTracks) {
    TempDir root;
    const auto dir = record(root.path(), {.what = "all tracks", .seconds = 1.5});
    ASSERT_EQ(liveMixAudioIndex(dir / "part-0001.mov"), 2);
    auto final = Assembler::assemble(dir, "final.mp4");
    ASSERT_TRUE(final);
    auto probe = probeMedia(*final);
    ASSERT_TRUE(probe);
    auto& streams = (*probe)["streams"];
    ASSERT_EQ(streams.size(), 3u);
    EXPECT_EQ(streams[0]["codec_type"], "video");
    EXPECT_EQ(streams[1]["channels"], 2);
    EXPECT_EQ(streams[2]["channels"], 1);
    EXPECT_NEAR(*Assembler::timelineSeconds(dir), 1.5, 0.05);
}

// A microphone that starts late reaches the part writer after the part's movie box (at 2 s always, at
// 0.6 s when its first packet misses the box's wait): the all-tracks file still has its sound where it
// was recorded.
TEST(LiveMixAssembly, AllTracksFilePlacesALateMicrophoneWhereItStarted) {
    for (const double late : {0.6, 2.0}) {
        SCOPED_TRACE(late);
        TempDir root;
        const auto dir = record(root.path(), {.what = "late microphone",
                                              .present = [late](bool mic, double t) { return !mic || t >= late; }});
        auto final = Assembler::assemble(dir, "final.mp4");
        ASSERT_TRUE(final);
        // The microphone's track on the file's time line from 0 on, its gap before its first packet filled.
        auto r = runCommand({"ffmpeg", "-v", "error", "-copyts", "-i", final->string(), "-map", "0:a:1", "-af",
                             "aresample=async=1:first_pts=0", "-f", "f32le", "-ac", "1", "-ar", "48000", "-"});
        ASSERT_EQ(r.exitCode, 0) << r.errors;
        std::vector<float> samples(r.output.size() / sizeof(float));
        std::memcpy(samples.data(), r.output.data(), samples.size() * sizeof(float));
        const auto loud = std::find_if(samples.begin(), samples.end(), [](float s) { return std::fabs(s) > 0.05f; });
        ASSERT_NE(loud, samples.end()) << "the microphone sounds";
        const double first = static_cast<double>(loud - samples.begin()) / kRate;
        EXPECT_NEAR(first, late, 1024.0 / kRate) << "first sound of the microphone, in seconds";
    }
}

TEST(LiveMixAssembly, MixedFileUsesTheLiveMixOnlyWhenItStandsForTheParts) {
    TempDir root;
    struct Case {
        const char* what;
        std::function<std::filesystem::path(const std::filesystem::path&)> make;
        double askedDelay;
        bool live;
    };
    const Case cases[] = {
        {"recorded with the live mix", [](const auto& at) { return record(at, {.what = "live", .seconds = 1.5}); }, 0,
         true},
        {"mixed with another microphone delay than asked",
         [](const auto& at) { return record(at, {.what = "delay", .micDelay = 0.2, .seconds = 1.5}); }, 0.3, false},
        {"parts from before the live mix", [](const auto& at) { return makeSession(at, {{PartKind{.seconds = 1.5}, 0}}); },
         0, false},
        {"a closed part whose live mix ends early",
         [](const auto& at) {
             auto dir = record(at, {.what = "short", .seconds = 1.5});
             // The same part with its mixed track cut 0.5 s short, put together by ffmpeg.
             const auto part = dir / "part-0001.mov", own = at / "own.mov", mix = at / "mix.mov",
                        joined = at / "joined.mov";
             for (const auto& args : std::vector<std::vector<std::string>>{
                      {"-i", part.string(), "-map", "0:v", "-map", "0:a:0", "-map", "0:a:1", "-c", "copy", own.string()},
                      {"-i", part.string(), "-map", "0:a:2", "-c", "copy", "-t", "1.0", mix.string()},
                      {"-i", own.string(), "-i", mix.string(), "-map", "0", "-map", "1", "-c", "copy",
                       "-metadata:s:a:2", "handler_name=" + liveMixHandlerName(0), joined.string()}}) {
                 std::vector<std::string> command = {"ffmpeg", "-v", "error", "-y"};
                 command.insert(command.end(), args.begin(), args.end());
                 auto r = runCommand(command);
                 EXPECT_EQ(r.exitCode, 0) << r.errors;
             }
             EXPECT_EQ(liveMixAudioIndex(joined), 2);
             std::filesystem::rename(joined, part);
             return dir;
         },
         0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir scratch;
        const auto dir = c.make(scratch.path());
        EXPECT_EQ(Assembler::liveMixComposition(dir, c.askedDelay).has_value(), c.live);
        auto mix = Assembler::assembleMixed(dir, "mix.mp4", Assembler::FastStart::undecided, c.askedDelay);
        ASSERT_TRUE(mix) << "the mixed file is made either way";
        EXPECT_EQ(decodeErrors(*mix), "");
        auto probe = probeMedia(*mix);
        ASSERT_TRUE(probe);
        ASSERT_EQ((*probe)["streams"].size(), 2u);
        EXPECT_EQ((*probe)["streams"][1]["channels"], 2);
        EXPECT_NEAR(std::stod((*probe)["streams"][1]["duration"].get<std::string>()), 1.5, 0.1);
    }
}

}  // namespace
}  // namespace live_mix_assembly_test
}  // namespace korvanto
