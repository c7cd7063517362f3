#include <gtest/gtest.h>

#include <mutex>

#include "core/capture/AppAudioWatch.h"
#include "platform/sound/AppSoundTap.h"
#include "platform/sound/tests/SoundTestSupport.h"

namespace korvanto {
namespace {

std::optional<SoundApp> appWithPid(SoundServer& server, std::int32_t pid) {
    auto apps = server.playingApps();
    if (!apps) return std::nullopt;
    for (const auto& a : *apps)
        if (a.pid == pid) return a;
    return std::nullopt;
}

TEST(AppAudioWatchLive, ARestartedChosenAppIsTakenAgain) {
    auto server = SoundServer::connect("lumbrevix-test");
    ASSERT_NE(server, nullptr);
    testing::TempDir dir;
    auto tone = testing::makeTone(dir, 440, 4, 0.3);
    auto first = testing::playAs(tone, "A", "test.a");
    ASSERT_TRUE(testing::eventually([&] { return appWithPid(*server, first->pid()).has_value(); }, std::chrono::seconds(3)));

    AppSoundTap tap(*server, {{"test.a"}, {}, false});
    ASSERT_EQ(tap.start(), SoundError::none);
    ASSERT_EQ(tap.takenStreams().size(), 1u);

    std::mutex mutex;
    std::vector<std::string> notes;
    std::vector<std::uint32_t> taken = tap.takenStreams();
    AppAudioWatch watch({"test.a"}, false, AppAudioFilterPlan::Ids(taken.begin(), taken.end()),
                        AppAudioWatch::tapHooks(tap), [&](const std::string& n) {
                            std::lock_guard<std::mutex> lock(mutex);
                            notes.push_back(n);
                        });
    auto added = server->watch([&watch](const SoundEvent& e) {
        if (e.facility == SoundFacility::app && e.change == SoundChange::added) watch.poke();
    });
    watch.start();

    first.reset();
    auto again = testing::playAs(tone, "A", "test.a");
    std::uint32_t privateSink = 0xFFFFFFFFu;
    auto sinks = server->sinks();
    for (const auto& s : sinks.value())
        if (s.name == tap.sinkName()) privateSink = s.index;
    EXPECT_TRUE(testing::eventually([&] {
        auto app = appWithPid(*server, again->pid());
        return app && app->sink == privateSink;
    }, std::chrono::seconds(3)));
    EXPECT_TRUE(testing::eventually([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return !notes.empty();
    }, std::chrono::seconds(3)));
    {
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0], "system audio: chosen app started again, added to the audio filter: A (test.a, pid " +
                                std::to_string(again->pid()) + ")");
    }
    added.reset();
    watch.stop();
    tap.stop();
    auto back = appWithPid(*server, again->pid());
    ASSERT_TRUE(back);
    EXPECT_NE(back->sink, privateSink);
}

}  // namespace
}  // namespace korvanto
