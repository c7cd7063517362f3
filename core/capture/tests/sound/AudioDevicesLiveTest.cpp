#include <gtest/gtest.h>

#include <atomic>

#include "core/capture/AudioDevices.h"
#include "platform/sound/tests/SoundTestSupport.h"

namespace korvanto {
namespace {

using namespace std::chrono_literals;

class AudioDevicesLive : public ::testing::Test {
protected:
    void SetUp() override {
        server = SoundServer::connect("lumbrevix-test");
        ASSERT_NE(server, nullptr);
    }
    std::unique_ptr<SoundServer> server;
};

TEST_F(AudioDevicesLive, ProbeTellsSilenceSignalAndMissingDevices) {
    auto module = server->loadModule("module-null-sink", "sink_name=lumbrevix_test_mic");
    ASSERT_TRUE(module);
    // A listener keeps the new null sink rendering in small blocks, as a sound card would.
    RecordRequest keeper;
    keeper.source = "lumbrevix_test_mic.monitor";
    keeper.onBuffer = [](const SampleBuffer&) {};
    auto keeping = server->record(keeper);
    ASSERT_NE(keeping, nullptr);
    testing::restartTestSink(*server, "lumbrevix_test_mic");

    auto silent = AudioDevices::probe(*server, "lumbrevix_test_mic.monitor", AudioDevices::kProbeSeconds);
    ASSERT_TRUE(silent);
    EXPECT_EQ(*silent, -120.0);

    testing::TempDir dir;
    auto tone = testing::makeTone(dir, 1000, 3, 0.5);
    auto player = testing::playAs(tone, "Mic", "test.mic", "lumbrevix_test_mic");
    ASSERT_TRUE(testing::eventually([&] {
        auto apps = server->playingApps();
        for (const auto& a : apps.value())
            if (a.appId == "test.mic") return true;
        return false;
    }, 3s));
    auto loud = AudioDevices::probe(*server, "lumbrevix_test_mic.monitor", AudioDevices::kProbeSeconds);
    ASSERT_TRUE(loud);
    EXPECT_NEAR(*loud, -6.0, 1.5);

    EXPECT_FALSE(AudioDevices::probe(*server, "no_such_microphone", 0.1));
    keeping.reset();
    player.reset();
    server->unloadModule(*module);
}

TEST_F(AudioDevicesLive, RanksTheServersSourcesAndNamesTheDefaultOutput) {
    auto ranked = AudioDevices::rankedMicrophones(*server);
    bool sawMonitor = false;
    for (const auto& c : ranked) {
        if (c.uid != "lumbrevix_test_out.monitor") continue;
        sawMonitor = true;
        EXPECT_EQ(c.transport, "virtual");
        EXPECT_EQ(c.score, -100);
        EXPECT_EQ(c.name, "Monitor of TestOutput");
    }
    EXPECT_TRUE(sawMonitor);
    // Only monitors on the test server: nothing to choose, nothing probed.
    auto pick = AudioDevices::autoPick(*server, true);
    EXPECT_FALSE(pick.choice);
    for (const auto& c : pick.all) EXPECT_FALSE(c.probedPeakDB);

    EXPECT_EQ(AudioDevices::defaultOutput(*server), (DefaultOutput{"TestOutput", OutputKind::unknown}));
    EXPECT_EQ(AudioDevices::defaultOutputName(*server), std::optional<std::string>("TestOutput"));
}

TEST_F(AudioDevicesLive, DefaultOutputWatchReportsEachChangeOnceUntilReleased) {
    auto module = server->loadModule("module-null-sink", "sink_name=lumbrevix_test_alt2");
    ASSERT_TRUE(module);
    std::atomic<int> first{0}, second{0};
    auto watchOne = std::make_unique<DefaultOutputWatch>(*server, [&] { ++first; });
    auto watchTwo = std::make_unique<DefaultOutputWatch>(*server, [&] { ++second; });
    ASSERT_EQ(server->setDefaultSink("lumbrevix_test_alt2"), SoundError::none);
    EXPECT_TRUE(testing::eventually([&] { return first == 1 && second == 1; }, 3s));
    // Setting the same default again, or changing another sink, is no change.
    ASSERT_EQ(server->setDefaultSink("lumbrevix_test_alt2"), SoundError::none);
    server->suspendSink("lumbrevix_test_out", true);
    server->suspendSink("lumbrevix_test_out", false);
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);

    watchOne.reset();
    ASSERT_EQ(server->setDefaultSink("lumbrevix_test_out"), SoundError::none);
    EXPECT_TRUE(testing::eventually([&] { return second == 2; }, 3s));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(first, 1);
    watchTwo.reset();
    server->unloadModule(*module);
}

}  // namespace
}  // namespace korvanto
