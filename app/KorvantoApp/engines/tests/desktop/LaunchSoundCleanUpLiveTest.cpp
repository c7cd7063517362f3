// A recorder that died while it held a player on its private sink: the next launch of the program, or
// of its recorder helper alone, puts the player back on the sink it played on and removes the sink.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/sound/PulseRouting.h"
#include "platform/sound/tests/SoundTestSupport.h"

namespace korvanto {
namespace {

using namespace std::chrono_literals;

bool sinkIsThere(SoundServer& server, const std::string& name) {
    for (const auto& s : server.sinks().value_or(std::vector<SoundSink>{}))
        if (s.name == name) return true;
    return false;
}

// Run as the dying recorder by the test below: opens a private sink, then takes the player that starts
// after it (so the sink announced nothing about it), says so, and waits to be killed.
TEST(LaunchSoundCleanUpChild, TakesThePlayerUntilKilled) {
    const char* readyFile = std::getenv("LUMBREVIX_ROUTING_CHILD");
    if (!readyFile) GTEST_SKIP() << "runs only as the child of LaunchSoundCleanUp";
    auto server = SoundServer::connect("lumbrevix-test-child");
    ASSERT_NE(server, nullptr);
    PulseRouting routing(*server, "apps");
    ASSERT_EQ(routing.open("Lumbrevix apps", false), SoundError::none);
    std::ofstream(std::string(readyFile) + ".open") << routing.sinkName();
    const auto isPlayer = [](const SoundApp& app) { return app.appId == "test.player"; };
    ASSERT_TRUE(testing::eventually([&] { return !routing.take(isPlayer).added.empty(); }, 5s));
    std::ofstream(readyFile) << routing.sinkName();
    std::this_thread::sleep_for(30s);
}

TEST(LaunchSoundCleanUp, TheProgramAndItsHelperPutBackWhatADeadRecorderHeld) {
    if (!std::getenv("PULSE_SERVER") || !std::getenv("DISPLAY")) GTEST_SKIP() << "run under scripts/with-test-services.sh";
    auto server = SoundServer::connect("lumbrevix-test");
    ASSERT_NE(server, nullptr);
    testing::TempDir dir;
    const auto tone = testing::makeTone(dir, 440, 20, 0.3);
    auto other = server->loadModule("module-null-sink", "sink_name=launch_test_other");
    ASSERT_TRUE(other);

    const std::string bin = LUMBREVIX_TEST_BIN_DIR;
    const std::vector<std::string> home{"HOME=" + dir.path().string(), "XDG_CONFIG_HOME=" + (dir / "config").string(),
                                        "XDG_DATA_HOME=" + (dir / "data").string(),
                                        "XDG_CACHE_HOME=" + (dir / "cache").string()};
    for (const std::string program : {"lumbrevix-recorder", "lumbrevix"}) {
        SCOPED_TRACE(program);
        const std::filesystem::path ready = dir / ("ready-" + program);
        testing::Child recorder({"/proc/self/exe", "--gtest_filter=LaunchSoundCleanUpChild.TakesThePlayerUntilKilled"},
                                {"LUMBREVIX_ROUTING_CHILD=" + ready.string()});
        ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(ready.string() + ".open"); }, 5s));
        // The player starts on a sink of its own after the recorder's sink exists.
        auto player = testing::playAs(tone, "Player", "test.player", "launch_test_other");
        ASSERT_TRUE(testing::eventually(
            [&] { return std::filesystem::exists(ready) && std::filesystem::file_size(ready) > 0; }, 5s));
        const std::string leftover = testing::readText(ready);
        recorder.kill(SIGKILL);
        ASSERT_EQ(testing::sinkOfApp(*server, "test.player"), leftover) << "a killed recorder cannot put it back itself";

        testing::Child launched({bin + "/" + program}, home);
        EXPECT_TRUE(testing::eventually([&] { return testing::sinkOfApp(*server, "test.player") == "launch_test_other"; }, 10s))
            << testing::sinkOfApp(*server, "test.player");
        EXPECT_TRUE(testing::eventually([&] { return !sinkIsThere(*server, leftover); }, 3s));
        launched.kill(SIGKILL);
    }
    server->unloadModule(*other);
}

}  // namespace
}  // namespace korvanto
