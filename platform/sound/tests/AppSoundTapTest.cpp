#include "platform/sound/AppSoundTap.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/media/MediaTime.h"

#include "platform/sound/tests/SoundTestSupport.h"

namespace korvanto {
namespace {

using namespace std::chrono_literals;
using testing::Collector;
using testing::TempDir;
using testing::appWithId;

constexpr const char* kRealSink = "lumbrevix_test_out";

std::uint32_t sinkIndex(SoundServer& server, const std::string& name) {
    auto sinks = server.sinks();
    for (const auto& s : sinks.value())
        if (s.name == name) return s.index;
    return 0xFFFFFFFFu;
}

int privateSinkCount(SoundServer& server) {
    int n = 0;
    auto sinks = server.sinks();
    for (const auto& s : sinks.value())
        if (s.name.starts_with(AppSoundTap::kSinkPrefix)) ++n;
    return n;
}

// Modules whose argument names the given sink (the private sink and its loopback).
int modulesNaming(SoundServer& server, const std::string& sink) {
    auto modules = server.modules();
    int n = 0;
    for (const auto& m : modules.value())
        if (m.argument.find(sink) != std::string::npos) ++n;
    return n;
}

std::unique_ptr<SoundRecording> recordInto(SoundServer& server, const std::string& source, Collector& collector) {
    RecordRequest request;
    request.source = source;
    request.onBuffer = [&collector](const SampleBuffer& b) { collector.add(b); };
    return server.record(request);
}

class AppSoundTapTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = SoundServer::connect("lumbrevix-test");
        ASSERT_NE(server, nullptr);
        toneA = testing::makeTone(dir, 440, 4, 0.5);
        toneB = testing::makeTone(dir, 880, 4, 0.5);
    }
    void playBoth() {
        playerA = testing::playAs(toneA, "A", "test.a");
        playerB = testing::playAs(toneB, "B", "test.b");
        ASSERT_TRUE(testing::eventually([&] { return appWithId(*server, "test.a") && appWithId(*server, "test.b"); }, 3s));
    }
    TempDir dir;
    std::filesystem::path toneA, toneB;
    std::unique_ptr<SoundServer> server;
    std::unique_ptr<testing::Child> playerA, playerB;
};

TEST_F(AppSoundTapTest, UnheardAppIsRecordedAloneAndGoesBackAfterStop) {
    playBoth();
    const std::uint32_t real = sinkIndex(*server, kRealSink);
    std::vector<std::string> notes;
    Collector apps, speakers;
    AppSoundTapOptions options{{"test.a"}, {}, false};
    options.deliver = [&apps](const SampleBuffer& b) { apps.add(b); };
    AppSoundTap tap(*server, options, [&](const std::string& n) { notes.push_back(n); });
    ASSERT_EQ(tap.start(), SoundError::none);
    const std::int64_t takenAt = hostNow().value;
    ASSERT_TRUE(tap.sinkName().starts_with(AppSoundTap::kSinkPrefix));
    EXPECT_EQ(tap.monitorSource(), tap.sinkName() + ".monitor");
    ASSERT_EQ(tap.takenStreams().size(), 1u) << "start() takes the streams playing now";
    EXPECT_TRUE(tap.takeNewStreams().added.empty()) << "a stream is taken once";
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_TRUE(notes[0].starts_with("app sound: took A (test.a, pid ")) << notes[0];
    EXPECT_NE(appWithId(*server, "test.a")->sink, real);
    EXPECT_EQ(appWithId(*server, "test.b")->sink, real);

    auto speakerRecording = recordInto(*server, std::string(kRealSink) + ".monitor", speakers);
    ASSERT_NE(speakerRecording, nullptr);
    testing::restartTestSink(*server);
    std::this_thread::sleep_for(1s);
    speakerRecording->stop();
    tap.stop();
    EXPECT_EQ(appWithId(*server, "test.a")->sink, real);
    EXPECT_TRUE(testing::eventually([&] { return privateSinkCount(*server) == 0; }, 3s));
    EXPECT_TRUE(tap.takeNewStreams().added.empty());
    tap.stop();

    // What the tap delivered after it took the stream: the chosen application alone. The speakers: the
    // other one, and not the chosen one.
    std::vector<float> a;
    {
        std::lock_guard<std::mutex> lock(apps.mutex);
        for (const auto& b : apps.buffers) {
            if (b.presentationTime().value < takenAt + 100'000'000) continue;
            const auto* f = reinterpret_cast<const float*>(b.audioData()->buffers[0].data());
            for (std::int64_t i = 0; i < b.sampleCount(); ++i) a.push_back(f[2 * i]);
        }
    }
    auto s = speakers.firstChannel();
    ASSERT_GT(a.size(), 24000u);
    ASSERT_GT(s.size(), 30000u);
    s.erase(s.begin(), s.begin() + 4800);
    EXPECT_GT(testing::bestToneAmplitude(a, 440), 0.4);
    EXPECT_LT(testing::toneAmplitude(a, 880), testing::toneAmplitude(a, 440) / 31.6);  // 30 dB
    EXPECT_GT(testing::bestToneAmplitude(s, 880), 0.4);
    EXPECT_LT(testing::toneAmplitude(s, 440), testing::toneAmplitude(s, 880) / 31.6);
}

TEST_F(AppSoundTapTest, HeardAppPlaysOnThroughTheLoopbackAndNewStreamsAreTaken) {
    AppSoundTap tap(*server, {{"test"}, {}, true});
    ASSERT_EQ(tap.start(), SoundError::none);
    EXPECT_TRUE(tap.takenStreams().empty());
    // "test" takes "test.a" (its helper by the id rule) but not "testing".
    playerA = testing::playAs(toneA, "A", "test.a");
    auto other = testing::playAs(toneB, "Other", "testing");
    ASSERT_TRUE(testing::eventually([&] { return appWithId(*server, "test.a") && appWithId(*server, "testing"); }, 3s));
    auto taken = tap.takeNewStreams();
    ASSERT_EQ(taken.added.size(), 1u);
    EXPECT_EQ(taken.added[0].appId, "test.a");
    other.reset();

    Collector speakers;
    auto recording = recordInto(*server, std::string(kRealSink) + ".monitor", speakers);
    ASSERT_NE(recording, nullptr);
    testing::restartTestSink(*server);
    std::this_thread::sleep_for(800ms);
    recording->stop();
    auto s = speakers.firstChannel();
    ASSERT_GT(s.size(), 20000u);
    s.erase(s.begin(), s.begin() + 9600);
    EXPECT_GT(testing::bestToneAmplitude(s, 440), 0.4) << "heard through the loopback";

    const std::string sink = tap.sinkName();
    tap.stop();
    EXPECT_TRUE(testing::eventually([&] { return modulesNaming(*server, sink) == 0; }, 3s));
    EXPECT_EQ(appWithId(*server, "test.a")->sink, sinkIndex(*server, kRealSink));
}

TEST_F(AppSoundTapTest, ExcludingTapTakesEveryOtherApplication) {
    playBoth();
    const std::uint32_t real = sinkIndex(*server, kRealSink);
    Collector apps;
    AppSoundTapOptions options{{"test.b"}, {}, false, true};
    options.deliver = [&apps](const SampleBuffer& b) { apps.add(b); };
    AppSoundTap tap(*server, options);
    ASSERT_EQ(tap.start(), SoundError::none);
    const std::int64_t takenAt = hostNow().value;
    EXPECT_NE(appWithId(*server, "test.a")->sink, real);
    EXPECT_EQ(appWithId(*server, "test.b")->sink, real);
    EXPECT_EQ(modulesNaming(*server, tap.sinkName()), 2) << "the sink and its loopback: excluding taps are heard";
    std::this_thread::sleep_for(700ms);
    tap.stop();
    EXPECT_EQ(appWithId(*server, "test.a")->sink, real);

    std::vector<float> a;
    std::lock_guard<std::mutex> lock(apps.mutex);
    for (const auto& b : apps.buffers) {
        if (b.presentationTime().value < takenAt + 100'000'000) continue;
        const auto* f = reinterpret_cast<const float*>(b.audioData()->buffers[0].data());
        for (std::int64_t i = 0; i < b.sampleCount(); ++i) a.push_back(f[2 * i]);
    }
    ASSERT_GT(a.size(), 14400u);
    EXPECT_GT(testing::bestToneAmplitude(a, 440), 0.4);
    EXPECT_LT(testing::toneAmplitude(a, 880), testing::toneAmplitude(a, 440) / 31.6);
}

// Run as a separate recorder process by the test below: takes app A unheard, says so, and waits to be
// killed.
TEST(AppSoundTapChild, HoldsAppAUntilKilled) {
    const char* readyFile = std::getenv("LUMBREVIX_TAP_CHILD");
    if (!readyFile) GTEST_SKIP() << "runs only as the child of KilledRecorderIsCleanedUpAtTheNextStart";
    auto server = SoundServer::connect("lumbrevix-test-child");
    ASSERT_NE(server, nullptr);
    AppSoundTap tap(*server, {{"test.a"}, {}, true});
    ASSERT_EQ(tap.start(), SoundError::none);
    ASSERT_EQ(tap.takenStreams().size(), 1u);
    std::ofstream(readyFile) << tap.sinkName();
    std::this_thread::sleep_for(30s);
}

TEST_F(AppSoundTapTest, KilledRecorderIsCleanedUpAtTheNextStart) {
    playerA = testing::playAs(toneA, "A", "test.a");
    ASSERT_TRUE(testing::eventually([&] { return appWithId(*server, "test.a").has_value(); }, 3s));
    const std::filesystem::path ready = dir / "ready";
    testing::Child recorder({"/proc/self/exe", "--gtest_filter=AppSoundTapChild.HoldsAppAUntilKilled"},
                            {"LUMBREVIX_TAP_CHILD=" + ready.string()});
    ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(ready) && std::filesystem::file_size(ready) > 0; },
                                    5s));
    const std::string leftover = testing::readText(ready);
    recorder.kill(SIGKILL);

    // The dead recorder's sink and loopback stay, and app A with them.
    EXPECT_EQ(appWithId(*server, "test.a")->sink, sinkIndex(*server, leftover));
    EXPECT_EQ(privateSinkCount(*server), 1);

    // The next tap's start puts back what the dead one left.
    std::vector<std::string> notes;
    AppSoundTap next(*server, {{"test.none"}, {}, false}, [&](const std::string& n) { notes.push_back(n); });
    ASSERT_EQ(next.start(), SoundError::none);
    EXPECT_EQ(appWithId(*server, "test.a")->sink, sinkIndex(*server, kRealSink));
    EXPECT_TRUE(testing::eventually([&] { return modulesNaming(*server, leftover) == 0; }, 3s));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], "app sound: removed " + leftover + " left by recorder pid " +
                            leftover.substr(std::string(AppSoundTap::kSinkPrefix).size(),
                                            leftover.rfind('_') - std::string(AppSoundTap::kSinkPrefix).size()) +
                            ", 1 stream(s) back (1 on the sink they came from, the others on " + kRealSink + ")");
    next.stop();
    EXPECT_TRUE(testing::eventually([&] { return privateSinkCount(*server) == 0; }, 3s));

    // A live recorder's sink (our own) is left alone.
    AppSoundTap mine(*server, {{"test.a"}, {}, false});
    ASSERT_EQ(mine.start(), SoundError::none);
    EXPECT_EQ(AppSoundTap::cleanUpLeftovers(*server), 0);
    EXPECT_EQ(privateSinkCount(*server), 1);
}

}  // namespace
}  // namespace korvanto
