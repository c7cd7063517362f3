#include "platform/sound/PulseRouting.h"

#include <gtest/gtest.h>

#include "platform/sound/AppSoundTap.h"
#include "platform/sound/tests/SoundTestSupport.h"

namespace korvanto {
namespace {

using testing::TempDir;
using testing::appWithId;

bool sinkExists(SoundServer& server, const std::string& name) {
    auto sinks = server.sinks();
    if (!sinks) return false;
    for (const auto& s : *sinks)
        if (s.name == name) return true;
    return false;
}

// A process id that surely names no running process: a child that has ended and been reaped.
pid_t deadPid() {
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    int status = 0;
    waitpid(pid, &status, 0);
    return pid;
}

TEST(PulseRoutingNames, OwnerPidIsReadOnlyFromPrivateSinkNames) {
    struct Case {
        const char* name;
        std::int32_t pid;
    };
    const Case cases[] = {
        {"lumbrevix_apps_4711_0", 4711}, {"lumbrevix_mute_12_3", 12},  {"lumbrevix_test_out", 0},
        {"lumbrevix_apps_4711", 0},      {"lumbrevix__4711_0", 0},     {"lumbrevix_a1_4711_0", 0},
        {"lumbrevix_apps_0_1", 0},       {"alsa_output.pci", 0},       {"lumbrevix_apps_-5_0", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(PulseRouting::ownerPidOf(c.name), c.pid) << c.name;
}

class PulseRoutingTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = SoundServer::connect("lumbrevix-test");
        ASSERT_NE(server, nullptr);
        // A second output that is not the default: a stream that goes back must go back here, not to
        // the default sink.
        auto module = server->loadModule("module-null-sink", "sink_name=routing_test_other");
        ASSERT_TRUE(module);
        otherModule = *module;
        tone = testing::makeTone(dir, 440, 6, 0.3);
        player = testing::playAs(tone, "Player", "test.player", "routing_test_other");
        ASSERT_TRUE(testing::eventually([&] { return testing::sinkOfApp(*server, "test.player") == "routing_test_other"; }, std::chrono::seconds(3)));
    }
    void TearDown() override {
        player.reset();
        if (server && otherModule) server->unloadModule(*otherModule);
    }

    static bool isPlayer(const SoundApp& app) { return app.appId == "test.player"; }

    TempDir dir;
    std::filesystem::path tone;
    std::unique_ptr<SoundServer> server;
    std::optional<std::uint32_t> otherModule;
    std::unique_ptr<testing::Child> player;
};

TEST_F(PulseRoutingTest, ABridgeAndATapHandAStreamOnWithoutUndoingEachOther) {
    // The bridge takes the stream at the click.
    PulseRouting bridge(*server, "mute");
    ASSERT_EQ(bridge.open("Lumbrevix mute", false, isPlayer), SoundError::none);
    ASSERT_EQ(bridge.take(isPlayer).added.size(), 1u);
    auto sinks = server->sinks();
    ASSERT_TRUE(sinks);
    for (const auto& s : *sinks)
        if (s.name == bridge.sinkName()) {
            EXPECT_EQ(s.properties.at(PulseRouting::originProperty(appWithId(*server, "test.player")->index)),
                      "routing_test_other");
        }
    EXPECT_EQ(testing::sinkOfApp(*server, "test.player"), bridge.sinkName());

    // The tap takes it from the bridge's sink once it runs.
    PulseRouting tap(*server, "apps");
    ASSERT_EQ(tap.open("Lumbrevix apps", false), SoundError::none);
    ASSERT_EQ(tap.take(isPlayer).added.size(), 1u);
    EXPECT_EQ(testing::sinkOfApp(*server, "test.player"), tap.sinkName());

    // The bridge ends: the stream is no longer on its sink and stays with the tap.
    const std::string bridgeSink = bridge.sinkName();
    bridge.close();
    EXPECT_EQ(testing::sinkOfApp(*server, "test.player"), tap.sinkName());
    EXPECT_FALSE(sinkExists(*server, bridgeSink));

    // The tap ends: the stream returns to where the user had it, not to the default sink.
    tap.close();
    EXPECT_EQ(testing::sinkOfApp(*server, "test.player"), "routing_test_other");
    EXPECT_TRUE(PulseRouting::originOf(appWithId(*server, "test.player")->index).empty());
}

// The bridge of another process (the application, while the tap runs in the recorder helper) announces
// where its streams came from on its sink; the tap takes them over and puts them back there.
TEST_F(PulseRoutingTest, AnOriginAnnouncedByAnotherProcessesSinkIsHonoured) {
    const auto player = appWithId(*server, "test.player");
    ASSERT_TRUE(player);
    // A private sink of a process that runs (process 1), as another process's bridge loads it.
    const std::string foreign = "lumbrevix_mute_1_0";
    auto module = server->loadModule(
        "module-null-sink", "sink_name=" + foreign + " sink_properties='" + PulseRouting::originProperty(player->index) +
                                "=routing_test_other'");
    ASSERT_TRUE(module);
    ASSERT_EQ(server->moveApp(player->index, foreign), SoundError::none);

    PulseRouting tap(*server, "apps");
    ASSERT_EQ(tap.open("Lumbrevix apps", false, isPlayer), SoundError::none);
    EXPECT_TRUE(sinkExists(*server, foreign)) << "a sink of a running process is not a leftover";
    ASSERT_EQ(tap.take(isPlayer).added.size(), 1u);
    tap.close();
    EXPECT_EQ(testing::sinkOfApp(*server, "test.player"), "routing_test_other");
    server->unloadModule(*module);
}

TEST_F(PulseRoutingTest, ABridgeStoppedBeforeTheTapPutsTheStreamBack) {
    PulseRouting bridge(*server, "mute");
    ASSERT_EQ(bridge.open("Lumbrevix mute", false), SoundError::none);
    bridge.take(isPlayer);
    EXPECT_EQ(bridge.takenStreams().size(), 1u);
    bridge.close();
    bridge.close();
    EXPECT_EQ(testing::sinkOfApp(*server, "test.player"), "routing_test_other");
    EXPECT_TRUE(bridge.sinkName().empty());
}

TEST_F(PulseRoutingTest, SinksOfDeadProcessesAreRemovedAndTheirStreamsComeBack) {
    const std::string leftover = "lumbrevix_mute_" + std::to_string(deadPid()) + "_0";
    ASSERT_TRUE(server->loadModule("module-null-sink", "sink_name=" + leftover));
    const auto app = appWithId(*server, "test.player");
    ASSERT_TRUE(app);
    ASSERT_EQ(server->moveApp(app->index, leftover), SoundError::none);
    // A sink of a process that still runs (this one) is left alone.
    PulseRouting live(*server, "apps");
    ASSERT_EQ(live.open("Lumbrevix apps", false), SoundError::none);  // cleans up on the way
    EXPECT_FALSE(sinkExists(*server, leftover));
    EXPECT_EQ(testing::sinkOfApp(*server, "test.player"), "lumbrevix_test_out");
    EXPECT_EQ(PulseRouting::cleanUpLeftovers(*server), 0);
    EXPECT_TRUE(sinkExists(*server, live.sinkName()));
    EXPECT_TRUE(sinkExists(*server, "lumbrevix_test_out"));
}

}  // namespace
}  // namespace korvanto
