#include "app/KorvantoApp/takes/TakeRunner.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/KorvantoApp/engines/testing/FakeEngine.h"
#include "app/KorvantoApp/engines/testing/QuietEnvironment.h"
#include "core/session/SessionBusy.h"
#include "platform/exec/Executor.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;

class EngineMaker final : public testing::QuietEnvironment {
public:
    std::vector<std::shared_ptr<testing::FakeEngine>> made;
    std::optional<EngineError> failNext;
    // No displays and no free-space reading: the runner must not need them.
    EngineMaker() {
        displayList.clear();
        free = std::nullopt;
    }
    std::shared_ptr<RecorderEngine> makeEngine() override {
        auto engine = std::make_shared<testing::FakeEngine>();
        if (failNext) engine->startError = std::exchange(failNext, std::nullopt);
        made.push_back(engine);
        return engine;
    }
    std::optional<VolumeIdentity> volume(const fs::path&) override { return std::nullopt; }
};

class TakeRunnerTest : public ::testing::Test {
protected:
    TakeRunner::Item item(int number, TakeSourceKind kind) {
        return {TakeSource{std::to_string(number), std::move(kind), TakeAudio::automatic(), std::nullopt},
                TakeFile{"TAKE-1", "Demo 3", "Demo \xE2\x80\x94 " + std::to_string(number), number}, CaptureOptions{}};
    }
    template <class T>
    void runUntilDone(const Spawned<T>& handle) {
        main->runUntil([&] { return handle.isDone() || handle.wasDropped(); }, std::chrono::seconds(10));
    }

    std::shared_ptr<ManualExecutor> main = ManualExecutor::make();
    MainExecutor::Scope scope{main};
    testing::TempDir dir;
    Storage storage{dir.path() / "save", dir.path() / "sessions", [](const fs::path&) { return std::optional<double>(5.0); }};
    EngineMaker env;
};

TEST_F(TakeRunnerTest, PreparedFilesStartBehindTheGateAndOneFailureTouchesNoOther) {
    auto runner = TakeRunner::create();
    env.failNext.reset();
    runner->prepare({item(2, TakeSourceKind::display()), item(3, TakeSourceKind::area({1, {0, 0, 100, 100}}))}, env, storage);
    ASSERT_EQ(runner->members.size(), 2u);
    EXPECT_NE(runner->members[0].dir, runner->members[1].dir);
    for (const auto& m : runner->members) {
        EXPECT_TRUE(SessionBusy::contains(m.dir));
        EXPECT_EQ(TakeFile::load(m.dir), m.take);
    }
    EXPECT_TRUE(runner->supportsStartGate());
    runner->useStartGate();
    for (const auto& m : runner->members) {
        EXPECT_EQ(m.options.startGated, true);
        EXPECT_FALSE(m.options.startAtHost);
    }
    env.made[1]->startError = EngineError(CaptureError::failed("no picture"));
    env.made[1]->gateSupported = false;  // fails at once instead of waiting at the gate
    auto starting = spawn(runner->start(), whileAlive(std::weak_ptr<TakeRunner>(runner)));
    main->runPending();
    EXPECT_FALSE(starting.isDone()) << "member 2 waits at the gate";
    EXPECT_TRUE(runner->notReady().empty());
    ASSERT_TRUE(runner->members[1].startError);
    EXPECT_FALSE(fs::exists(runner->members[1].dir));
    EXPECT_FALSE(SessionBusy::contains(runner->members[1].dir));
    const MediaTime go = hostNow();
    runner->releaseStart(go);
    runUntilDone(starting);
    EXPECT_TRUE(env.made[0]->started);
    EXPECT_EQ(env.made[0]->calls.back(), (testing::FakeEngine::Call{"releaseStart", go}));

    // Lost once, then skipped by clicks but still stopped and delivered.
    env.made[0]->lost = true;
    EXPECT_EQ(runner->checkLost(7.5).size(), 1u);
    EXPECT_TRUE(runner->checkLost(8.0).empty());
    EXPECT_EQ(*runner->members[0].lostAt, 7.5);
    std::ofstream(runner->members[0].dir / "mix.mp4") << "movie";
    env.made[0]->stopFiles.mixed = runner->members[0].dir / "mix.mp4";
    auto stopping = spawn(runner->stop(hostNow()), whileAlive(std::weak_ptr<TakeRunner>(runner)));
    runUntilDone(stopping);
    ASSERT_TRUE(stopping.hasValue());
    const auto results = stopping.value();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].index, 0u);
    auto delivering = spawn(runner->deliver(results, storage, DeliveryFormat::mp4, false),
                            whileAlive(std::weak_ptr<TakeRunner>(runner)));
    runUntilDone(delivering);
    ASSERT_TRUE(runner->members[0].delivered) << runner->members[0].deliveryError.value_or("");
    EXPECT_EQ(runner->members[0].delivered->url, dir.path() / "save" / "Demo 3" / "Demo \xE2\x80\x94 2.mp4");
    EXPECT_FALSE(SessionBusy::contains(runner->members[0].dir));
}

TEST_F(TakeRunnerTest, DiscardingAStartRemovesEveryFolder) {
    auto runner = TakeRunner::create();
    runner->prepare({item(2, TakeSourceKind::display()), item(3, TakeSourceKind::display())}, env, storage);
    runner->useStartGate();
    auto starting = spawn(runner->start(), whileAlive(std::weak_ptr<TakeRunner>(runner)));
    main->runPending();
    const auto dirs = std::vector<fs::path>{runner->members[0].dir, runner->members[1].dir};
    auto discarding = spawn(runner->discard(), whileAlive(std::weak_ptr<TakeRunner>(runner)));
    runUntilDone(discarding);
    EXPECT_TRUE(runner->members.empty());
    for (const auto& d : dirs) {
        EXPECT_FALSE(fs::exists(d));
        EXPECT_FALSE(SessionBusy::contains(d));
    }
    for (const auto& e : env.made) EXPECT_EQ(e->calls.front().what, "start");
}

}  // namespace
}  // namespace korvanto
