// The capture engine's sound sources on the test sound server: system sound whole or of chosen
// applications (heard or not), the microphone, and a microphone that goes away.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <set>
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

// The host instant of the first sample at or after `after` whose channel 0 reaches `threshold`.
std::optional<double> onsetOf(const std::vector<SampleBuffer>& buffers, double after, float threshold = 0.05f) {
    for (const auto& b : buffers) {
        const AudioData* a = b.audioData();
        if (!a || a->buffers.empty()) continue;
        const auto* f = reinterpret_cast<const float*>(a->buffers[0].data());
        const double t0 = b.presentationTime().seconds();
        for (std::int64_t i = 0; i < a->frameCount; ++i) {
            const double t = t0 + double(i) / 48000;
            if (t >= after && std::fabs(f[i * a->format.channels]) >= threshold) return t;
        }
    }
    return std::nullopt;
}

// Channel 0's peak and the seconds it stays above `threshold`, between two host instants.
std::pair<double, double> loudness(const std::vector<SampleBuffer>& buffers, double from, double to,
                                   float threshold = 0.05f) {
    double peak = 0, loud = 0;
    for (const auto& b : buffers) {
        const AudioData* a = b.audioData();
        if (!a || a->buffers.empty()) continue;
        const auto* f = reinterpret_cast<const float*>(a->buffers[0].data());
        const double t0 = b.presentationTime().seconds();
        for (std::int64_t i = 0; i < a->frameCount; ++i) {
            const double t = t0 + double(i) / 48000;
            if (t < from || t >= to) continue;
            const double x = std::fabs(f[i * a->format.channels]);
            peak = std::max(peak, x);
            // A sine stays above a tenth of its peak for 94 % of the time.
            if (x >= threshold) loud += 1.0 / 48000;
        }
    }
    return {peak, loud};
}

// A WAV file: a tone of `seconds`, then `quiet` seconds of silence (48 kHz stereo).
std::filesystem::path toneThenQuiet(const testing::TempDir& dir, const std::string& name, double hertz, double seconds,
                                    double quiet) {
    const std::filesystem::path file = dir / (name + ".wav");
    testing::runCommand({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", file.string(), "synth",
                         std::to_string(seconds), "sine", std::to_string(hertz), "vol", "0.5", "pad", "0",
                         std::to_string(quiet)});
    return file;
}

// The sink every stream of an application id played on while it played (polled); empty when none was seen.
struct SinkWatcher {
    std::set<std::uint32_t> sinks;
    std::atomic<bool> stop{false};
    std::thread thread;
    SinkWatcher(SoundServer& server, std::string id) {
        thread = std::thread([this, &server, id] {
            while (!stop.load()) {
                for (const auto& a : server.playingApps().value_or(std::vector<SoundApp>{}))
                    if (a.appId == id) sinks.insert(a.sink);
                std::this_thread::sleep_for(5ms);
            }
        });
    }
    std::set<std::uint32_t> finish() {
        stop = true;
        thread.join();
        return sinks;
    }
};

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
        ASSERT_TRUE(testing::eventually([&] { return appWithId(*server, "test.a") && appWithId(*server, "test.b"); }, 3s));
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
        if (unheard) {
            EXPECT_TRUE(rig.hasNote("system audio: application tap on lumbrevix_apps_"));
            EXPECT_NE(appWithId(*server, "test.a")->sink, real);
        } else {
            // Heard, nothing needs moving: the app's stream is recorded where it plays.
            EXPECT_TRUE(rig.hasNote("system audio: each app's stream recorded where it plays, nothing moved, ONLY "
                                    "these apps: test.a"));
            EXPECT_EQ(appWithId(*server, "test.a")->sink, real);
        }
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
    EXPECT_TRUE(rig.hasNote("system audio: each app's stream recorded where it plays, nothing moved (all apps except "
                            "the app)"));
    EXPECT_EQ(appWithId(*server, "test.a")->sink, real);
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

TEST_F(CaptureAudioLive, AnEmptyChoiceOfAppsGivesSilenceWithANote) {
    playBoth();
    Rig rig;
    CaptureOptions options;
    options.systemAudioApps = std::vector<std::string>{};
    rig.start(options);
    EXPECT_FALSE(rig.started.systemSource);
    EXPECT_TRUE(rig.hasNote("none of the selected apps runs (): system audio track written as silence"));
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
    ASSERT_TRUE(testing::eventually([&] { return appWithId(*server, "test.a").has_value(); }, 3s));
    const std::uint32_t real = sinkIndex(*server, kRealSink);
    const std::filesystem::path ready = dir / "ready";
    testing::Child recorder({"/proc/self/exe", "--gtest_filter=CaptureAudioChild.HoldsAppAUntilKilled"},
                            {"LUMBREVIX_AUDIO_CHILD=" + ready.string()});
    ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(ready) && std::filesystem::file_size(ready) > 0; },
                                    5s));
    EXPECT_TRUE(testing::eventually([&] { return appWithId(*server, "test.a")->sink != real; }, 3s));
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
    ASSERT_TRUE(testing::eventually([&] { return appWithId(*server, "test.mic").has_value(); }, 3s));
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
    EXPECT_TRUE(testing::eventually([&] { return rig.hasNote("microphone: the stream stopped: "); }, 3s));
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


// A sound that starts during a recording is in it from its first samples, also from a chosen app that
// was silent at the start, and nothing the user hears is moved unless the recording makes it unheard.
TEST_F(CaptureAudioLive, ASoundStartingDuringTheRecordingIsThereFromItsStart) {
    struct Case {
        const char* name;
        std::function<void(CaptureOptions&, pid_t)> choose;
        bool unheard;
    };
    const std::vector<Case> cases{
        {"all apps but one (the helper's recording)",
         [](CaptureOptions& o, pid_t other) { o.excludeAudioOfPID = other; }, false},
        {"a chosen app silent at the start",
         [](CaptureOptions& o, pid_t) { o.systemAudioApps = std::vector<std::string>{"test.late"}; }, false},
        {"a chosen app silent at the start, unheard",
         [](CaptureOptions& o, pid_t) {
             o.systemAudioApps = std::vector<std::string>{"test.late"};
             o.systemAudioUnheard = true;
         },
         true},
    };
    const std::uint32_t real = sinkIndex(*server, kRealSink);
    const auto blip = toneThenQuiet(dir, "blip", 1000, 0.1, 0.4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        CaptureOptions options;
        c.choose(options, getppid());
        // The plain monitor of the same sink, as parec records it.
        testing::Collector plain;
        RecordRequest request;
        request.source = std::string(kRealSink) + ".monitor";
        request.fragment = 10ms;
        request.onBuffer = [&plain](const SampleBuffer& b) { plain.add(b); };
        auto monitor = server->record(request);
        ASSERT_NE(monitor, nullptr);
        rig.start(options);
        ASSERT_TRUE(rig.started.systemSource);
        EXPECT_EQ(rig.started.tap, c.unheard);
        EXPECT_TRUE(rig.hasNote("selected apps not playing now, recorded from when they play: test.late") ==
                    options.systemAudioApps.has_value());
        std::this_thread::sleep_for(std::chrono::duration<double>(rig.origin + 3.0 - hostNowSeconds()));
        const double played = hostNowSeconds();
        SinkWatcher where(*server, "test.late");
        auto player = testing::playAs(blip, "Late", "test.late");
        EXPECT_EQ(player->wait(), 0);
        const std::set<std::uint32_t> sinks = where.finish();
        std::this_thread::sleep_for(300ms);
        monitor->stop();
        rig.stop();

        const std::vector<SampleBuffer> ours = [&] {
            std::lock_guard lock(rig.mutex);
            return rig.tracks[1];
        }();
        const auto [peak, loud] = loudness(ours, played, played + 2);
        if (c.unheard) {
            // Taken off the speakers on the server's notice, once its own recording where it started is
            // attached: the speakers' sink plays (and its monitor hears) only the start, and the
            // recording has the tone from the same first sample, whole.
            EXPECT_TRUE(std::any_of(sinks.begin(), sinks.end(), [&](std::uint32_t s) { return s != real; }))
                << "taken off the speakers";
            // (A stream moved before the speakers' sink rendered any of it leaves the monitor nothing.)
            const auto plainOnset = onsetOf(plain.buffers, played);
            const auto ourOnset = onsetOf(ours, played);
            ASSERT_TRUE(ourOnset);
            if (plainOnset) {
                EXPECT_NEAR(*ourOnset, *plainOnset, 0.030);
            }
            EXPECT_GT(loud, 0.1 - 0.030) << "the 100 ms tone is in the recording whole";
            // Each sample once: the sound the user's sink had rendered ahead is not in the recording twice.
            EXPECT_NEAR(peak, 0.5, 0.1);
            std::printf("%s: onset %+.1f ms against the plain monitor (which heard %.1f ms before the move), "
                        "%.1f ms of the tone, peak %.2f\n",
                        c.name, plainOnset ? (*ourOnset - *plainOnset) * 1000 : NAN,
                        loudness(plain.buffers, played, played + 2).second * 1000, loud * 1000, peak);
            continue;
        }
        const double plainLoud = loudness(plain.buffers, played, played + 2).second;
        EXPECT_GT(loud, plainLoud - 0.030) << "the 100 ms tone is in the recording whole";
        EXPECT_EQ(sinks, std::set<std::uint32_t>{real}) << "nothing moved";
        const auto plainOnset = onsetOf(plain.buffers, played);
        const auto ourOnset = onsetOf(ours, played);
        ASSERT_TRUE(plainOnset && ourOnset);
        EXPECT_NEAR(*ourOnset, *plainOnset, 0.030);
        // Each stream once: the tone as loud as on the speakers, not twice as loud.
        EXPECT_NEAR(peak, loudness(plain.buffers, played, played + 2).first, 0.1);
        std::printf("%s: onset %+.1f ms against the plain monitor, %.1f ms of the tone (the monitor: %.1f ms)\n",
                    c.name, (*ourOnset - *plainOnset) * 1000, loud * 1000, plainLoud * 1000);
    }
}

// Bursts of short streams, streams that end before they can be attached, and a stream of our own
// process: no stream twice, our own never.
TEST_F(CaptureAudioLive, BurstsOfShortStreamsAndOurOwnStream) {
    Rig rig;
    CaptureOptions options;
    options.excludeAudioOfPID = getppid();
    testing::Collector plain;
    RecordRequest request;
    request.source = std::string(kRealSink) + ".monitor";
    request.onBuffer = [&plain](const SampleBuffer& b) { plain.add(b); };
    auto monitor = server->record(request);
    ASSERT_NE(monitor, nullptr);
    rig.start(options);
    ASSERT_TRUE(rig.started.systemSource);
    const auto shortTone = toneThenQuiet(dir, "short", 700, 0.02, 0.0);
    const double burst = hostNowSeconds();
    std::vector<std::unique_ptr<testing::Child>> players;
    for (int i = 0; i < 12; ++i)
        players.push_back(testing::playAs(shortTone, "Burst", "test.burst." + std::to_string(i)));
    for (auto& p : players) p->wait();
    std::this_thread::sleep_for(300ms);
    const double own = hostNowSeconds();
    const auto ownTone = toneThenQuiet(dir, "own", 1500, 0.3, 0.0);
    testing::Child ours({"paplay", "--latency-msec=100", ownTone.string()},
                        {"PULSE_PROP=application.name=Own application.process.id=" + std::to_string(getpid())});
    EXPECT_EQ(ours.wait(), 0);
    std::this_thread::sleep_for(300ms);
    monitor->stop();
    const std::string summary = rig.sources->tapSummary();
    rig.stop();

    const std::vector<SampleBuffer> track = [&] {
        std::lock_guard lock(rig.mutex);
        return rig.tracks[1];
    }();
    // The burst: every stream at most once (as loud as on the speakers at most).
    const double plainBurst = loudness(plain.buffers, burst, own).first;
    const double ourBurst = loudness(track, burst, own).first;
    EXPECT_GT(plainBurst, 0.2);
    EXPECT_LE(ourBurst, plainBurst * 1.15);
    // Our own process's tone is on the speakers, never in the recording.
    EXPECT_GT(loudness(plain.buffers, own, own + 1).first, 0.3);
    EXPECT_LT(loudness(track, own, own + 1).first, 0.01);
    EXPECT_EQ(summary.find("Own ("), std::string::npos) << summary;
    EXPECT_NE(summary.find("ever: Burst (test.burst."), std::string::npos) << summary;
}


// A stream the user moves to another output while it is recorded is followed there, and counted once.
// The other output is a null sink played on into the default one (as a device would be heard).
TEST_F(CaptureAudioLive, AStreamMovedToAnotherOutputIsFollowed) {
    auto other = server->loadModule("module-null-sink", "sink_name=capture_test_other");
    ASSERT_TRUE(other);
    auto heard = server->loadModule("module-loopback", "source=capture_test_other.monitor sink=" + std::string(kRealSink));
    ASSERT_TRUE(heard);
    playerA = testing::playAs(toneA, "A", "test.a");
    ASSERT_TRUE(testing::eventually([&] { return appWithId(*server, "test.a").has_value(); }, 3s));
    Rig rig;
    CaptureOptions options;
    options.excludeAudioOfPID = getppid();
    rig.start(options);
    ASSERT_TRUE(rig.started.systemSource);
    ASSERT_TRUE(testing::eventually([&] { return rig.sources->recordedStreams().size() == 1; }, 3s));
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(server->moveApp(appWithId(*server, "test.a")->index, "capture_test_other"), SoundError::none);
    const double moved = hostNowSeconds();
    testing::restartTestSink(*server, "capture_test_other");
    std::this_thread::sleep_for(1200ms);
    const std::string summary = rig.sources->tapSummary();
    rig.stop();
    server->unloadModule(*heard);
    server->unloadModule(*other);

    std::vector<float> after;
    {
        std::lock_guard lock(rig.mutex);
        for (const auto& b : rig.tracks[1]) {
            if (b.presentationTime().seconds() < moved + 0.3) continue;
            const AudioData* a = b.audioData();
            const auto* f = reinterpret_cast<const float*>(a->buffers[0].data());
            for (std::int64_t i = 0; i < a->frameCount; ++i) after.push_back(f[i * 2]);
        }
    }
    ASSERT_GT(after.size(), 24000u);
    EXPECT_GT(testing::bestToneAmplitude(after, 440), 0.25);
    const auto first = summary.find("A (test.a");
    ASSERT_NE(first, std::string::npos) << summary;
    EXPECT_EQ(summary.find("A (test.a", first + 1), std::string::npos) << summary;
}

// Every application's sound is what plays where the user hears it: a stream sent to a sink that feeds a
// virtual microphone is left out (the microphone would be in the file twice), unless that sink is played
// on into an output.
TEST_F(CaptureAudioLive, AStreamPlayingIntoASinkNobodyHearsIsLeftOut) {
    auto feed = server->loadModule("module-null-sink", "sink_name=capture_test_mic_feed");
    ASSERT_TRUE(feed);
    // Long enough for both rounds on a loaded machine.
    playerA = testing::playAs(testing::makeTone(dir, 440, 20, 0.4), "A", "test.a");
    playerB = testing::playAs(testing::makeTone(dir, 880, 20, 0.4), "B", "test.b", "capture_test_mic_feed");
    ASSERT_TRUE(testing::eventually([&] { return appWithId(*server, "test.a") && appWithId(*server, "test.b"); }, 3s));
    ASSERT_EQ(appWithId(*server, "test.b")->sink, sinkIndex(*server, "capture_test_mic_feed"));
    for (bool playedOn : {false, true}) {
        SCOPED_TRACE(playedOn ? "the feed played on into the output" : "the feed heard by nobody");
        std::optional<std::uint32_t> loopback;
        if (playedOn) {
            loopback = server->loadModule("module-loopback",
                                          "source=capture_test_mic_feed.monitor sink=" + std::string(kRealSink));
            ASSERT_TRUE(loopback);
        }
        Rig rig;
        CaptureOptions options;
        options.excludeAudioOfPID = getppid();
        rig.start(options);
        ASSERT_TRUE(rig.started.systemSource);
        testing::restartTestSink(*server);
        testing::restartTestSink(*server, "capture_test_mic_feed");
        std::this_thread::sleep_for(1500ms);
        const std::string summary = rig.sources->tapSummary();
        rig.stop();
        if (loopback) server->unloadModule(*loopback);
        auto sound = rig.channel0(1, 2, 0.3);
        ASSERT_GT(sound.size(), 24000u);
        EXPECT_GT(testing::bestToneAmplitude(sound, 440), 0.25);
        if (playedOn) {
            EXPECT_GT(testing::bestToneAmplitude(sound, 880), 0.25) << summary;
        } else {
            EXPECT_LT(testing::toneAmplitude(sound, 880), testing::toneAmplitude(sound, 440) / 31.6) << summary;
            EXPECT_EQ(summary.find("B (test.b"), std::string::npos) << summary;
        }
    }
    server->unloadModule(*feed);
}

}  // namespace
}  // namespace korvanto
