// The capture engine recording sound: a chosen application's sound taken away from the speakers and a
// microphone (a virtual source playing a tone), judged in the all-tracks file; and a microphone that
// goes away while it is recorded.
#include <gtest/gtest.h>

#include <cstring>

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

// Channel 0 of the file's audio stream `index`, as 48 kHz float.
std::vector<float> decodedAudio(const fs::path& file, int index) {
    auto r = testing::runCommand({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:a:" + std::to_string(index),
                                  "-af", "pan=mono|c0=c0", "-ar", "48000", "-f", "f32le", "-"});
    std::vector<float> out(r.output.size() / 4);
    std::memcpy(out.data(), r.output.data(), out.size() * 4);
    return out;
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
        ASSERT_TRUE(testing::eventually([&] { return appWithId(*server, "test.mic").has_value(); }));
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
    ASSERT_TRUE(testing::eventually([&] { return appWithId(*server, "test.a") && appWithId(*server, "test.b"); }));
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
    EXPECT_NE(appWithId(*server, "test.a")->sink, realSink) << "taken away from the speakers while recorded";
    testing::restartTestSink(*server);
    std::this_thread::sleep_for(5300ms);
    // The meters show both signals while recording (a busy machine may hold a buffer back a moment).
    CapturePeaks peaks;
    EXPECT_TRUE(testing::eventually([&] {
        peaks = engine.recentPeaks();
        return peaks.system > 0.2f && peaks.mic > 0.2f && engine.micState() == "signal";
    })) << "system " << peaks.system << ", microphone " << peaks.mic << ", " << engine.micState();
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
    int stalls = 0, restarts = 0;
    for (const auto& n : manifest->notes) {
        stalls += n.rfind("microphone: no buffer for ", 0) == 0;
        restarts += n.rfind("microphone restart 1: output re-attached", 0) == 0;
    }
    EXPECT_EQ(stalls, 1);
    EXPECT_EQ(restarts, 1);
    client.destroy(w);
}

}  // namespace
}  // namespace korvanto
