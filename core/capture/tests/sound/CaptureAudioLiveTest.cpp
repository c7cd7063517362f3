// The capture engine's sound sources on the test sound server: system sound whole or of chosen
// applications (heard or not), the microphone, and a microphone that goes away.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>

#include "core/capture/CaptureAudio.h"
#include "platform/exec/SerialQueue.h"
#include "platform/sound/AppSoundTap.h"
#include "platform/sound/tests/SoundTestSupport.h"

namespace korvanto {
namespace {

using namespace std::chrono_literals;

constexpr const char* kRealSink = "lumbrevix_test_out";

std::optional<SoundApp> appWithId(SoundServer& server, const std::string& id) {
    for (const auto& a : server.playingApps().value_or(std::vector<SoundApp>{}))
        if (a.appId == id) return a;
    return std::nullopt;
}

std::uint32_t sinkIndex(SoundServer& server, const std::string& name) {
    for (const auto& s : server.sinks().value_or(std::vector<SoundSink>{}))
        if (s.name == name) return s.index;
    return 0xFFFFFFFFu;
}

// The sources, a router on a capture queue of its own, and what reaches each track.
struct Rig {
    SerialQueue queue{"test.capture"};
    std::mutex mutex;
    std::map<int, std::vector<SampleBuffer>> tracks;
    std::vector<std::string> notes;
    std::shared_ptr<AudioRouter> router;
    std::unique_ptr<CaptureAudioSources> sources;
    CaptureAudioSources::Started started;
    double origin = 0;

    void start(const CaptureOptions& options) {
        std::optional<int> system, mic;
        if (options.systemAudio) system = 1;
        if (options.microphoneUID) mic = system ? 2 : 1;
        AudioRouterTarget target;
        target.deliver = [this](int track, const SampleBuffer& b) {
            std::lock_guard lock(mutex);
            tracks[track].push_back(b);
        };
        target.note = [this](const std::string& n) { note(n); };
        target.recordedSeconds = [this](const MediaTime& t) { return std::max(0.0, t.seconds() - origin); };
        CaptureAudioSources::Callbacks callbacks;
        callbacks.post = [this](std::function<void()> work) { queue.async(std::move(work)); };
        callbacks.systemBuffer = [this](const SampleBuffer& b, bool fromTap) {
            if (router) router->systemAudioBuffer(b, fromTap);
        };
        callbacks.micBuffer = [this](const SampleBuffer& b) {
            if (router) router->microphoneBuffer(b);
        };
        callbacks.note = [this](const std::string& n) { note(n); };
        sources = std::make_unique<CaptureAudioSources>(callbacks);
        started = sources->start(options);
        auto r = std::make_shared<AudioRouter>(target, started.systemSource ? system : std::nullopt,
                                               started.micSource ? mic : std::nullopt);
        r->setTapActive(started.tap);
        r->setMicRestart([this](int n) { sources->restartMicrophone(n); });
        origin = hostNowSeconds();
        r->setWatchFrom(origin);
        queue.sync([&] { router = r; });
    }
    void stop() {
        sources->stop();
        queue.sync([] {});
    }
    void note(const std::string& n) {
        std::lock_guard lock(mutex);
        notes.push_back(n);
    }
    bool hasNote(const std::string& prefix) {
        std::lock_guard lock(mutex);
        for (const auto& n : notes)
            if (n.rfind(prefix, 0) == 0) return true;
        return false;
    }
    int notesStartingWith(const std::string& prefix) {
        std::lock_guard lock(mutex);
        int count = 0;
        for (const auto& n : notes) count += n.rfind(prefix, 0) == 0;
        return count;
    }
    // Channel 0 of a track from `skip` seconds after the origin on; checks the channel count.
    std::vector<float> channel0(int track, int channels, double skip = 0.2) {
        std::lock_guard lock(mutex);
        std::vector<float> out;
        for (const auto& b : tracks[track]) {
            const AudioData* a = b.audioData();
            EXPECT_EQ(a->format, AudioFormat::float32(channels));
            if (b.presentationTime().seconds() < origin + skip) continue;
            const auto* f = reinterpret_cast<const float*>(a->buffers[0].data());
            for (std::int64_t i = 0; i < a->frameCount; ++i) out.push_back(f[i * channels]);
        }
        return out;
    }
};

class CaptureAudioLive : public ::testing::Test {
protected:
    void SetUp() override {
        server = SoundServer::connect("lumbrevix-test");
        ASSERT_NE(server, nullptr);
        toneA = testing::makeTone(dir, 440, 5, 0.4);
        toneB = testing::makeTone(dir, 880, 5, 0.4);
    }
    void playBoth() {
        playerA = testing::playAs(toneA, "A", "test.a");
        playerB = testing::playAs(toneB, "B", "test.b");
        ASSERT_TRUE(testing::eventually([&] { return appWithId(*server, "test.a") && appWithId(*server, "test.b"); }));
    }
    testing::TempDir dir;
    std::filesystem::path toneA, toneB;
    std::unique_ptr<SoundServer> server;
    std::unique_ptr<testing::Child> playerA, playerB;
};

TEST_F(CaptureAudioLive, AllSystemSoundHoldsEveryApp) {
    playBoth();
    Rig rig;
    CaptureOptions options;
    rig.start(options);
    ASSERT_TRUE(rig.started.systemSource);
    EXPECT_TRUE(rig.hasNote("system audio: the default output's monitor (all apps)"));
    testing::restartTestSink(*server);
    std::this_thread::sleep_for(1500ms);
    rig.stop();
    auto sound = rig.channel0(1, 2);
    ASSERT_GT(sound.size(), 24000u);
    EXPECT_GT(testing::bestToneAmplitude(sound, 440), 0.25);
    EXPECT_GT(testing::bestToneAmplitude(sound, 880), 0.25);
}

TEST_F(CaptureAudioLive, ChosenAppAloneHeardOrNot) {
    playBoth();
    const std::uint32_t real = sinkIndex(*server, kRealSink);
    for (bool unheard : {false, true}) {
        SCOPED_TRACE(unheard ? "unheard" : "heard");
        Rig rig;
        CaptureOptions options;
        options.systemAudioApps = std::vector<std::string>{"test.a"};
        options.systemAudioUnheard = unheard;
        rig.start(options);
        ASSERT_TRUE(rig.started.systemSource);
        EXPECT_EQ(rig.started.tap, unheard);
        EXPECT_TRUE(rig.hasNote("system audio: application tap on lumbrevix_apps_"));
        EXPECT_NE(appWithId(*server, "test.a")->sink, real);
        EXPECT_EQ(appWithId(*server, "test.b")->sink, real);

        testing::Collector speakers;
        RecordRequest request;
        request.source = std::string(kRealSink) + ".monitor";
        request.onBuffer = [&speakers](const SampleBuffer& b) { speakers.add(b); };
        auto speakerRecording = server->record(request);
        ASSERT_NE(speakerRecording, nullptr);
        testing::restartTestSink(*server);
        std::this_thread::sleep_for(1500ms);
        speakerRecording->stop();
        rig.stop();
        EXPECT_EQ(appWithId(*server, "test.a")->sink, real) << "back on its own sink after the recording";

        auto sound = rig.channel0(1, 2, 0.3);
        ASSERT_GT(sound.size(), 24000u);
        EXPECT_GT(testing::bestToneAmplitude(sound, 440), 0.25);
        EXPECT_LT(testing::toneAmplitude(sound, 880), testing::toneAmplitude(sound, 440) / 31.6);  // 30 dB
        auto heardOut = speakers.firstChannel();
        ASSERT_GT(heardOut.size(), 24000u);
        heardOut.erase(heardOut.begin(), heardOut.begin() + 9600);
        if (unheard) {
            EXPECT_LT(testing::toneAmplitude(heardOut, 440), testing::toneAmplitude(heardOut, 880) / 31.6);
        } else {
            EXPECT_GT(testing::bestToneAmplitude(heardOut, 440), 0.25);
        }
        const std::string format = rig.queue.sync([&] { return rig.router->formats().at("system"); });
        EXPECT_EQ(format.ends_with(" (process tap)"), unheard) << format;
    }
}

TEST_F(CaptureAudioLive, AnExcludedProcessIsLeftOutAndStillHeard) {
    playBoth();
    const std::uint32_t real = sinkIndex(*server, kRealSink);
    Rig rig;
    CaptureOptions options;
    options.excludeAudioOfPID = playerB->pid();
    rig.start(options);
    ASSERT_TRUE(rig.started.systemSource);
    EXPECT_FALSE(rig.started.tap);
    EXPECT_TRUE(rig.hasNote("system audio excludes app pid " + std::to_string(playerB->pid())));
    EXPECT_TRUE(rig.hasNote("system audio: application tap on "));
    EXPECT_NE(appWithId(*server, "test.a")->sink, real);
    EXPECT_EQ(appWithId(*server, "test.b")->sink, real);
    testing::restartTestSink(*server);
    std::this_thread::sleep_for(1500ms);
    rig.stop();
    EXPECT_EQ(appWithId(*server, "test.a")->sink, real);
    auto sound = rig.channel0(1, 2, 0.3);
    ASSERT_GT(sound.size(), 24000u);
    EXPECT_GT(testing::bestToneAmplitude(sound, 440), 0.25);
    EXPECT_LT(testing::toneAmplitude(sound, 880), testing::toneAmplitude(sound, 440) / 31.6);
}

TEST_F(CaptureAudioLive, ChosenAppsThatDoNotPlayGiveSilenceWithNotes) {
    playBoth();
    Rig rig;
    CaptureOptions options;
    options.systemAudioApps = std::vector<std::string>{"test"};  // "test.a" matches by prefix only
    rig.start(options);
    EXPECT_FALSE(rig.started.systemSource);
    EXPECT_TRUE(rig.hasNote("selected apps not running, skipped: test"));
    EXPECT_TRUE(rig.hasNote("none of the selected apps runs (test): system audio track written as silence"));
    EXPECT_EQ(appWithId(*server, "test.a")->sink, sinkIndex(*server, kRealSink));
    rig.stop();
}

// Run as a recorder process by the test below: takes app A unheard, says so, and waits to be killed.
TEST(CaptureAudioChild, HoldsAppAUntilKilled) {
    const char* readyFile = std::getenv("LUMBREVIX_AUDIO_CHILD");
    if (!readyFile) GTEST_SKIP() << "runs only as the child of AKilledRecorderLeavesNoAppSilent";
    Rig rig;
    CaptureOptions options;
    options.systemAudioApps = std::vector<std::string>{"test.a"};
    options.systemAudioUnheard = true;
    rig.start(options);
    ASSERT_TRUE(rig.started.tap);
    std::ofstream(readyFile) << "ready";
    std::this_thread::sleep_for(30s);
}

TEST_F(CaptureAudioLive, AKilledRecorderLeavesNoAppSilent) {
    playerA = testing::playAs(toneA, "A", "test.a");
    ASSERT_TRUE(testing::eventually([&] { return appWithId(*server, "test.a").has_value(); }));
    const std::uint32_t real = sinkIndex(*server, kRealSink);
    const std::filesystem::path ready = dir / "ready";
    testing::Child recorder({"/proc/self/exe", "--gtest_filter=CaptureAudioChild.HoldsAppAUntilKilled"},
                            {"LUMBREVIX_AUDIO_CHILD=" + ready.string()});
    ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(ready) && std::filesystem::file_size(ready) > 0; },
                                    5s));
    EXPECT_TRUE(testing::eventually([&] { return appWithId(*server, "test.a")->sink != real; }));
    recorder.kill(SIGKILL);
    EXPECT_NE(appWithId(*server, "test.a")->sink, real) << "a killed recorder cannot put the app back itself";

    // The next recording's start does.
    Rig rig;
    CaptureOptions options;
    rig.start(options);
    EXPECT_EQ(appWithId(*server, "test.a")->sink, real);
    EXPECT_TRUE(rig.hasNote("app sound: removed lumbrevix_apps_"));
    rig.stop();
}

TEST_F(CaptureAudioLive, MicrophoneIsMonoAndSurvivesItsSourceGoingAway) {
    auto module = server->loadModule("module-null-sink", "sink_name=test_mic sink_properties=device.description=TestMic");
    ASSERT_TRUE(module);
    auto tone = testing::makeTone(dir, 1000, 5, 0.4);
    auto player = testing::playAs(tone, "Mic", "test.mic", "test_mic");
    ASSERT_TRUE(testing::eventually([&] { return appWithId(*server, "test.mic").has_value(); }));
    Rig rig;
    CaptureOptions options;
    options.systemAudio = false;
    options.microphoneUID = "test_mic.monitor";
    rig.start(options);
    ASSERT_TRUE(rig.started.micSource);
    testing::restartTestSink(*server, "test_mic");
    std::this_thread::sleep_for(1200ms);

    // The first 0.35 s are zeros, then the tone; one channel.
    auto sound = rig.channel0(1, 1, 0);
    ASSERT_GT(sound.size(), 24000u);
    EXPECT_EQ(testing::peakOf(std::vector<float>(sound.begin(), sound.begin() + 14400)), 0.0);
    EXPECT_GT(testing::bestToneAmplitude(std::vector<float>(sound.begin() + 19200, sound.end()), 1000), 0.25);
    EXPECT_TRUE(rig.queue.sync([&] { return rig.router->formats().at("mic"); }).starts_with("48000 Hz 1 ch 32-bit float"));

    // The source goes away: the stream ends, the watchdog fills silence and restarts it three times.
    player.reset();
    ASSERT_EQ(server->unloadModule(*module), SoundError::none);
    EXPECT_TRUE(testing::eventually([&] { return rig.hasNote("microphone: the stream stopped: "); }));
    const double now = hostNowSeconds();
    std::size_t before = 0;
    {
        std::lock_guard lock(rig.mutex);
        before = rig.tracks[1].size();
    }
    rig.queue.sync([&] {
        for (double t = now + 2; t <= now + 20; t += 0.5) rig.router->check(t);
    });
    EXPECT_EQ(rig.notesStartingWith("microphone: no buffer for "), 1);
    EXPECT_EQ(rig.notesStartingWith("microphone restart "), 6);  // each restart, and each one failing
    EXPECT_EQ(rig.notesStartingWith("microphone restart 3: re-attaching failed: "), 1);
    EXPECT_EQ(rig.notesStartingWith("microphone restart 4"), 0);
    {
        std::lock_guard lock(rig.mutex);
        EXPECT_GT(rig.tracks[1].size(), before + 15);
        EXPECT_EQ(rig.tracks[1].back().audioData()->format, AudioFormat::float32(1));
    }
    rig.stop();
}

}  // namespace
}  // namespace korvanto
