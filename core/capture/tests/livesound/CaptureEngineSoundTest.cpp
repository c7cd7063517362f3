// The capture engine recording sound: a chosen application's sound taken away from the speakers and a
// microphone (a virtual source playing a tone), judged in the all-tracks file; and a microphone that
// goes away while it is recorded.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

#include "core/capture/CaptureEngine.h"
#include "core/session/Manifest.h"
#include "core/capture/tests/live/PaintingClient.h"
#include "platform/sound/tests/SoundTestSupport.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::optional<SoundApp> appWithId(SoundServer& server, const std::string& id) {
    for (const auto& a : server.playingApps().value_or(std::vector<SoundApp>{}))
        if (a.appId == id) return a;
    return std::nullopt;
}

// The file's length in seconds (its container's duration).
double durationOf(const fs::path& file) {
    auto probe = testing::probeMedia(file);
    return probe ? std::stod((*probe)["format"]["duration"].get<std::string>()) : 0;
}

// Channel 0 of the file's audio stream `index`, as 48 kHz float.
std::vector<float> decodedAudio(const fs::path& file, int index) {
    auto r = testing::runCommand({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:a:" + std::to_string(index),
                                  "-af", "pan=mono|c0=c0", "-ar", "48000", "-f", "f32le", "-"});
    std::vector<float> out(r.output.size() / 4);
    std::memcpy(out.data(), r.output.data(), out.size() * 4);
    return out;
}

// Where each stream of a file starts on its time line (ffprobe's start times): the video's, and the audio
// streams' in their order.
struct StreamStarts {
    double video = -1;
    std::vector<double> audio;
};
StreamStarts streamStarts(const fs::path& file) {
    StreamStarts starts;
    auto probe = testing::probeMedia(file);
    if (!probe) return starts;
    for (const auto& s : (*probe)["streams"]) {
        const double start = std::stod(s.value("start_time", std::string("0")));
        if (s["codec_type"] == "video") starts.video = start;
        if (s["codec_type"] == "audio") starts.audio.push_back(start);
    }
    return starts;
}

// A 0.1 s 1 kHz blip with 0.3 s of silence after it.
fs::path makeBlip(const fs::path& dir) {
    const fs::path blip = dir / "blip.wav";
    testing::runCommand({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", blip.string(), "synth", "0.1", "sine",
                         "1000", "vol", "0.5", "pad", "0", "0.3"});
    return blip;
}

// A plain recording of the test output's monitor, the reference for when a sound was heard.
std::unique_ptr<SoundRecording> recordMonitor(SoundServer& server, testing::Collector& into) {
    RecordRequest request;
    request.source = "lumbrevix_test_out.monitor";
    request.fragment = 10ms;
    request.onBuffer = [&into](const SampleBuffer& b) { into.add(b); };
    return server.record(request);
}

// The first loud sample at or after `from` (host seconds) in what the monitor recorded.
std::optional<double> heardAfter(testing::Collector& plain, double from) {
    std::lock_guard lock(plain.mutex);
    for (const auto& b : plain.buffers) {
        const AudioData* a = b.audioData();
        const auto* f = reinterpret_cast<const float*>(a->buffers[0].data());
        for (std::int64_t i = 0; i < a->frameCount; ++i) {
            const double t = b.presentationTime().seconds() + double(i) / 48000;
            if (t >= from && std::fabs(f[i * 2]) >= 0.05f) return t;
        }
    }
    return std::nullopt;
}

constexpr double kToneSeconds = 60;

class CaptureEngineSound : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY (run under scripts/with-test-services.sh)";
        server = SoundServer::connect("lumbrevix-test");
        ASSERT_NE(server, nullptr);
        micModule = server->loadModule("module-null-sink", "sink_name=test_mic sink_properties=device.description=Mic");
        ASSERT_TRUE(micModule);
        // The players outlast the test however slowly a busy machine runs it; they are killed at its end.
        micPlayer = testing::playAs(testing::makeTone(dir, 1000, kToneSeconds, 0.4), "Mic", "test.mic", "test_mic");
        ASSERT_TRUE(testing::eventually([&] { return appWithId(*server, "test.mic").has_value(); }, 3s));
        testing::restartTestSink(*server, "test_mic");
    }
    void TearDown() override {
        micPlayer.reset();
        if (server && micModule && !micUnloaded) server->unloadModule(*micModule);
    }
    CaptureOptions options() {
        CaptureOptions o;
        o.target = CaptureTarget::display();
        o.showsCursor = false;
        o.assembleTracksFile = true;
        o.microphoneUID = "test_mic.monitor";
        return o;
    }
    testing::TempDir dir;
    std::unique_ptr<SoundServer> server;
    std::optional<std::uint32_t> micModule;
    bool micUnloaded = false;
    std::unique_ptr<testing::Child> micPlayer;
};

TEST_F(CaptureEngineSound, ChosenAppUnheardAndMicrophoneBecomeAStereoAndAMonoTrack) {
    auto a = testing::playAs(testing::makeTone(dir, 440, kToneSeconds, 0.4), "A", "test.a");
    auto b = testing::playAs(testing::makeTone(dir, 880, kToneSeconds, 0.4), "B", "test.b");
    ASSERT_TRUE(testing::eventually([&] { return appWithId(*server, "test.a") && appWithId(*server, "test.b"); }, 3s));
    const std::uint32_t realSink = appWithId(*server, "test.a")->sink;
    PaintingClient client;
    const xcb_window_t w = client.createWindow(0, 0, 100, 100, 0x00FF00);
    client.animate(w, 0.5);

    CaptureEngine engine;
    CaptureOptions o = options();
    o.systemAudioApps = std::vector<std::string>{"test.a"};
    o.systemAudioUnheard = true;
    const fs::path session = dir / "rec";
    ASSERT_FALSE(engine.start(session, o));
    // The sound joins on its own after the picture started.
    EXPECT_TRUE(testing::eventually([&] { return appWithId(*server, "test.a")->sink != realSink; }, 3s))
        << "taken away from the speakers while recorded";
    testing::restartTestSink(*server);
    std::this_thread::sleep_for(5300ms);
    // The meters show both signals while recording (a busy machine may hold a buffer back a moment).
    CapturePeaks peaks;
    EXPECT_TRUE(testing::eventually([&] {
        peaks = engine.recentPeaks();
        return peaks.system > 0.2f && peaks.mic > 0.2f && engine.micState() == "signal";
    }, 3s)) << "system " << peaks.system << ", microphone " << peaks.mic << ", " << engine.micState();
    auto result = engine.stop(std::nullopt, true);
    client.stopAnimation();
    const auto afterwards = appWithId(*server, "test.a");
    ASSERT_TRUE(afterwards) << "the player of test.a ended before the test did";
    EXPECT_EQ(afterwards->sink, realSink) << "back on its own sink afterwards";

    ASSERT_TRUE(result.tracks);
    auto probe = testing::probeMedia(*result.tracks);
    ASSERT_TRUE(probe);
    std::vector<int> channels;
    for (const auto& s : (*probe)["streams"])
        if (s["codec_type"] == "audio") channels.push_back(s["channels"].get<int>());
    EXPECT_EQ(channels, (std::vector<int>{2, 1}));

    auto system = decodedAudio(*result.tracks, 0);
    auto mic = decodedAudio(*result.tracks, 1);
    ASSERT_GT(system.size(), 48000u);
    ASSERT_GT(mic.size(), 48000u);
    EXPECT_GT(testing::bestToneAmplitude(system, 440), 0.2);
    EXPECT_LT(testing::toneAmplitude(system, 880), testing::toneAmplitude(system, 440) / 31.6);  // 30 dB
    EXPECT_GT(testing::bestToneAmplitude(mic, 1000), 0.2);

    auto manifest = Manifest::load(session);
    ASSERT_TRUE(manifest);
    auto has = [&](const std::string& prefix) {
        for (const auto& n : manifest->notes)
            if (n.rfind(prefix, 0) == 0) return true;
        return false;
    };
    EXPECT_TRUE(has("system audio: application tap on lumbrevix_apps_"));
    EXPECT_TRUE(has("at stop: application tap summary: buffers "));
    int checks = 0;
    for (const auto& n : manifest->notes)
        checks += n.starts_with("after 5 s: application tap summary: buffers ") && n.ends_with("; refused by the engine 0");
    EXPECT_EQ(checks, 1);
    client.destroy(w);
}

TEST_F(CaptureEngineSound, AMicrophoneThatGoesAwayIsFilledWithSilenceAndRestarted) {
    PaintingClient client;
    const xcb_window_t w = client.createWindow(0, 0, 100, 100, 0x0000FF);
    client.animate(w, 0.5);
    CaptureEngine engine;
    CaptureOptions o = options();
    o.systemAudio = false;
    const fs::path session = dir / "rec";
    ASSERT_FALSE(engine.start(session, o));
    std::this_thread::sleep_for(1s);
    micPlayer.reset();
    ASSERT_EQ(server->unloadModule(*micModule), SoundError::none);
    micUnloaded = true;
    std::this_thread::sleep_for(3500ms);
    EXPECT_EQ(engine.micState(), "stalled");
    auto result = engine.stop(std::nullopt, true);
    client.stopAnimation();

    ASSERT_TRUE(result.tracks);
    auto probe = testing::probeMedia(*result.tracks);
    ASSERT_TRUE(probe);
    double audioSeconds = 0;
    for (const auto& s : (*probe)["streams"])
        if (s["codec_type"] == "audio") audioSeconds = std::stod(s["duration"].get<std::string>());
    EXPECT_NEAR(audioSeconds, 4.5, 0.4) << "silence stands in for the lost microphone up to the stop";
    auto manifest = Manifest::load(session);
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->state, "finished");
    int stalls = 0, restarts = 0, filled = 0;
    for (const auto& n : manifest->notes) {
        stalls += n.rfind("microphone: no buffer for ", 0) == 0;
        restarts += n.rfind("microphone restart 1: output re-attached", 0) == 0;
        // The stop says how much of the track stands in for the lost microphone (about 3.5 s - 2 s of
        // waiting + the rest up to the cut).
        double seconds = 0;
        if (std::sscanf(n.c_str(), "microphone: %lf s of the recording are silence written in place of a microphone",
                        &seconds) == 1) {
            ++filled;
            EXPECT_GT(seconds, 2.0) << n;
            EXPECT_LT(seconds, 4.0) << n;
        }
    }
    EXPECT_EQ(stalls, 1);
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(filled, 1);
    client.destroy(w);
}


// A short tone that starts while a recording that leaves the program's own sound out runs, and one of a
// chosen application that was silent at the start: both in the file, where a plain recording of the
// speakers' monitor has them.
TEST_F(CaptureEngineSound, ToneStartedDuringTheRecordingIsInTheFileFromItsStart) {
    // Only the tone plays (the microphone's player is an application stream too).
    micPlayer.reset();
    PaintingClient client;
    const xcb_window_t w = client.createWindow(0, 0, 100, 100, 0x00FFFF);
    client.animate(w, 0.5);
    const fs::path blip = makeBlip(dir.path());
    const std::vector<std::pair<const char*, std::function<void(CaptureOptions&)>>> cases{
        {"all apps but the program", [](CaptureOptions& o) { o.excludeAudioOfPID = getppid(); }},
        {"a chosen app silent at the start",
         [](CaptureOptions& o) { o.systemAudioApps = std::vector<std::string>{"test.late"}; }},
    };
    int run = 0;
    for (const auto& [name, choose] : cases) {
        SCOPED_TRACE(name);
        testing::Collector plain;
        auto monitor = recordMonitor(*server, plain);
        ASSERT_NE(monitor, nullptr);
        CaptureEngine engine;
        CaptureOptions o = options();
        o.microphoneUID.reset();
        choose(o);
        const fs::path session = dir / ("tone-" + std::to_string(run++));
        ASSERT_FALSE(engine.start(session, o));
        std::optional<Manifest> manifest;
        ASSERT_TRUE(testing::eventually([&] {
            manifest = Manifest::load(session);
            return manifest && manifest->hostOrigin;
        }, 3s));
        const double origin = manifest->hostOrigin->seconds();
        std::this_thread::sleep_for(std::chrono::duration<double>(origin + 3.0 - hostNowSeconds()));
        const double played = hostNowSeconds();
        auto player = testing::playAs(blip, "Late", "test.late");
        EXPECT_EQ(player->wait(), 0);
        std::this_thread::sleep_for(500ms);
        auto result = engine.stop(std::nullopt, true);
        monitor->stop();
        ASSERT_TRUE(result.tracks);

        // The onset on the speakers' monitor, on the host clock.
        const std::optional<double> heard = heardAfter(plain, played);
        ASSERT_TRUE(heard);
        // The onset in the file: its time 0 is the recording's origin.
        manifest = Manifest::load(session);
        ASSERT_TRUE(manifest && manifest->hostOrigin);
        // The system track starts where its sound joined the recording (ffprobe's start time).
        const auto system = decodedAudio(*result.tracks, 0);
        const auto starts = streamStarts(*result.tracks);
        ASSERT_FALSE(starts.audio.empty());
        const double start = starts.audio[0];
        std::optional<double> recorded;
        for (std::size_t i = std::size_t(std::max(0.0, played - origin - start) * 48000); i < system.size(); ++i)
            if (std::fabs(system[i]) >= 0.05f) {
                recorded = manifest->hostOrigin->seconds() + start + double(i) / 48000;
                break;
            }
        ASSERT_TRUE(recorded) << "the tone is in the file (played " << played - origin << " s after the origin, the "
                              << "track starts at " << start << " s and holds " << double(system.size()) / 48000 << " s)";
        EXPECT_NEAR(*recorded, *heard, 0.030);
        std::printf("%s: onset in the file %+.1f ms against the monitor\n", name, (*recorded - *heard) * 1000);
        int summaries = 0, silences = 0;
        for (const auto& n : manifest->notes) {
            summaries += n.starts_with("at stop: app streams summary: ") && n.find("ever: Late (test.late") != std::string::npos;
            // Silence stands for the apps from where the sound joined on, but while the player's stream
            // lived (its 0.4 s file).
            double seconds = 0;
            if (std::sscanf(n.c_str(), "system audio: %lf s of the recording are silence written in place", &seconds) == 1) {
                ++silences;
                EXPECT_NEAR(seconds, durationOf(*result.tracks) - start - 0.45, 0.25) << n;
            }
        }
        EXPECT_EQ(summaries, 1);
        EXPECT_EQ(silences, 1);
    }
    client.stopAnimation();
    client.destroy(w);
}

// The picture starts without waiting for the sound: sources that take long to set up (held back 1.5 s
// here) join the recording later, and their sound lies in the files at its own time. ffprobe judges:
// the picture starts at 0, each sound track where its source joined, and a blip played afterwards on
// the output sits where a plain recording of the output's monitor heard it, in the all-tracks file and
// in the mixed file.
TEST_F(CaptureEngineSound, SoundThatJoinsLateLiesAtItsOwnTimeInBothFiles) {
    micPlayer.reset();  // the microphone stays silent, so only the blip sounds in the mixed file
    PaintingClient client;
    const xcb_window_t w = client.createWindow(0, 0, 100, 100, 0xFF00FF);
    client.animate(w, 0.5);
    const fs::path blip = makeBlip(dir.path());
    testing::Collector plain;
    auto monitor = recordMonitor(*server, plain);
    ASSERT_NE(monitor, nullptr);

    constexpr double kJoinDelay = 1.5;
    CaptureEngine engine;
    engine.delayAudioJoinForTesting(kJoinDelay);
    CaptureOptions o = options();  // the output's monitor as system sound, and the microphone
    const fs::path session = dir / "late";
    const double asked = hostNowSeconds();
    ASSERT_FALSE(engine.start(session, o));
    EXPECT_LT(hostNowSeconds() - asked, kJoinDelay) << "the start did not wait for the sound";
    std::optional<Manifest> manifest = Manifest::load(session);
    ASSERT_TRUE(manifest && manifest->hostOrigin);
    const double origin = manifest->hostOrigin->seconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(origin + kJoinDelay + 1.0 - hostNowSeconds()));
    const double played = hostNowSeconds();
    auto player = testing::playAs(blip, "Late", "test.late");
    EXPECT_EQ(player->wait(), 0);
    std::this_thread::sleep_for(500ms);
    auto result = engine.stop(std::nullopt, true);
    monitor->stop();
    client.stopAnimation();
    ASSERT_TRUE(result.tracks);
    ASSERT_TRUE(result.mixed);

    const std::optional<double> heard = heardAfter(plain, played);
    ASSERT_TRUE(heard);
    manifest = Manifest::load(session);
    ASSERT_TRUE(manifest);
    int joined = 0;
    for (const auto& n : manifest->notes) {
        long long setUp = 0, asked = 0, after = 0;
        if (std::sscanf(n.c_str(), "sound joined: sources set up in %lld ms (asked %lld ms before), %lld ms after", &setUp,
                        &asked, &after) == 3) {
            ++joined;
            EXPECT_GE(after, 1000) << n;
        }
    }
    EXPECT_EQ(joined, 1);

    // Where the blip lies on each file's time line.
    const auto onset = [&](const fs::path& file, int index, double start) -> std::optional<double> {
        const auto samples = decodedAudio(file, index);
        for (std::size_t i = 0; i < samples.size(); ++i)
            if (std::fabs(samples[i]) >= 0.05f) return origin + start + double(i) / 48000;
        return std::nullopt;
    };
    const auto [tracksVideo, tracksAudio] = streamStarts(*result.tracks);
    ASSERT_EQ(tracksAudio.size(), 2u);
    EXPECT_NEAR(tracksVideo, 0, 0.001) << "the picture starts at the origin";
    for (double start : tracksAudio) EXPECT_GT(start, kJoinDelay - 0.2) << "a sound track starts where it joined";
    const auto inTracks = onset(*result.tracks, 0, tracksAudio[0]);
    ASSERT_TRUE(inTracks);
    EXPECT_NEAR(*inTracks, *heard, 0.030) << "all-tracks file";

    const auto [mixedVideo, mixedAudio] = streamStarts(*result.mixed);
    ASSERT_EQ(mixedAudio.size(), 1u);
    EXPECT_NEAR(mixedVideo, 0, 0.001);
    const auto inMix = onset(*result.mixed, 0, mixedAudio[0]);
    ASSERT_TRUE(inMix);
    EXPECT_NEAR(*inMix, *heard, 0.030) << "mixed file";
    std::printf("blip against the monitor: all-tracks %+.1f ms, mixed %+.1f ms; sound starts at %.3f s (tracks) and "
                "%.3f s (mixed)\n",
                (*inTracks - *heard) * 1000, (*inMix - *heard) * 1000, tracksAudio[0], mixedAudio[0]);
    client.destroy(w);
}

}  // namespace
}  // namespace korvanto
