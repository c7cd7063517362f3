// The mute bridge against the private test sound server.
#include "app/KorvantoApp/engines/MuteBridge.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "app/KorvantoApp/engines/LiveAppProbes.h"
#include "platform/sound/PulseRouting.h"
#include "platform/sound/tests/SoundTestSupport.h"
#include "testsupport/ScopedEnvironment.h"

namespace korvanto {
namespace {

class MuteBridgeLiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "run under scripts/with-test-services.sh";
        server = SoundServer::connect("lumbrevix-test");
        ASSERT_NE(server, nullptr);
        tone = testing::makeTone(dir, 440, 8, 0.3);
        player = testing::playAs(tone, "Player", "test.player");
        ASSERT_TRUE(testing::eventually([&] { return testing::sinkOfApp(*server, "test.player") == "lumbrevix_test_out"; }, std::chrono::seconds(3)));
    }
    std::vector<std::string> lines;
    std::mutex linesLock;
    MuteBridge::Options options() {
        MuteBridge::Options o;
        o.log = [this](const std::string& line) {
            std::lock_guard guard(linesLock);
            lines.push_back(line);
        };
        return o;
    }

    testing::TempDir dir;
    std::filesystem::path tone;
    std::unique_ptr<SoundServer> server;
    std::unique_ptr<testing::Child> player;
};

TEST_F(MuteBridgeLiveTest, MovesTheChosenPlayerToItsSinkAndBack) {
    auto bridge = MuteBridge::start({"test.player"}, options());
    bridge->waitUntilSettled();
    ASSERT_TRUE(bridge->mutedAt());
    EXPECT_GE(*bridge->mutedAt(), bridge->clickAt());
    const std::string sink = bridge->sinkName();
    EXPECT_TRUE(sink.starts_with("lumbrevix_mute_"));
    EXPECT_EQ(testing::sinkOfApp(*server, "test.player"), sink);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("Lumbrevix mute bridge: muting ")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" ms after the click")) << lines[0];

    bridge->stop();
    bridge->stop();
    EXPECT_EQ(testing::sinkOfApp(*server, "test.player"), "lumbrevix_test_out");
    auto sinks = server->sinks();
    ASSERT_TRUE(sinks);
    for (const auto& s : *sinks) EXPECT_NE(s.name, sink);
}

TEST_F(MuteBridgeLiveTest, StoppedBeforeItsSinkIsUpItEndsAtOnceWithoutMuting) {
    std::mutex m;
    std::condition_variable cv;
    bool stopped = false;
    auto o = options();
    o.beforeTap = [&] {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return stopped; });
    };
    auto bridge = MuteBridge::start({"test.player"}, o);
    bridge->stop();
    {
        std::lock_guard lock(m);
        stopped = true;
    }
    cv.notify_all();
    bridge->waitUntilSettled();
    EXPECT_FALSE(bridge->mutedAt());
    EXPECT_EQ(testing::sinkOfApp(*server, "test.player"), "lumbrevix_test_out");
    EXPECT_TRUE(lines.empty());
}

TEST_F(MuteBridgeLiveTest, AStartThatFailsLeavesOneLogLineAndNoMuting) {
    testing::ScopedEnvironment noServer;
    noServer.set("PULSE_SERVER", "unix:/nonexistent/lumbrevix-test-socket");
    auto bridge = MuteBridge::start({"test.player"}, options());
    bridge->waitUntilSettled();
    EXPECT_FALSE(bridge->mutedAt());
    bridge->stop();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("Lumbrevix mute bridge: ")) << lines[0];
    EXPECT_EQ(testing::sinkOfApp(*server, "test.player"), "lumbrevix_test_out");
}

// A run that crashed while its mute bridge held a player leaves the player on a private sink: the
// launch clean-up gives it back.
TEST_F(MuteBridgeLiveTest, LaunchCleanUpGivesBackWhatACrashedRunHeld) {
    const pid_t dead = fork();
    if (dead == 0) _exit(0);
    int status = 0;
    waitpid(dead, &status, 0);
    const std::string leftover = "lumbrevix_mute_" + std::to_string(dead) + "_0";
    ASSERT_TRUE(server->loadModule("module-null-sink", "sink_name=" + leftover));
    auto apps = server->playingApps();
    ASSERT_TRUE(apps);
    for (const auto& a : *apps)
        if (a.appId == "test.player") {
            ASSERT_EQ(server->moveApp(a.index, leftover), SoundError::none);
        }
    EXPECT_EQ(LiveAppProbes::cleanUpLeftoverSinks(), 1);
    apps = server->playingApps();
    auto sinks = server->sinks();
    ASSERT_TRUE(apps && sinks);
    for (const auto& s : *sinks) EXPECT_NE(s.name, leftover);
    for (const auto& a : *apps)
        if (a.appId == "test.player")
            for (const auto& s : *sinks)
                if (s.index == a.sink) {
                    EXPECT_EQ(s.name, "lumbrevix_test_out");
                }
}

}  // namespace
}  // namespace korvanto
