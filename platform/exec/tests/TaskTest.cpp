#include "platform/exec/Task.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/exec/Clock.h"
#include "platform/exec/Completion.h"
#include "platform/exec/Executor.h"

namespace korvanto {
namespace {

using namespace std::chrono_literals;

TEST(FakeClock, FiresTimersInDeadlineOrderWithTheClockAtEachDeadline) {
    FakeClock clock;
    std::vector<std::pair<std::string, double>> fired;
    clock.after(3s, [&] { fired.emplace_back("three", clock.nowSeconds()); });
    clock.after(1s, [&] {
        fired.emplace_back("one", clock.nowSeconds());
        // Scheduled by a firing timer within the span: fires in the same advance.
        clock.after(500ms, [&] { fired.emplace_back("one and a half", clock.nowSeconds()); });
    });
    auto cancelled = clock.after(2s, [&] { fired.emplace_back("cancelled", clock.nowSeconds()); });
    cancelled.cancel();
    clock.advance(2500ms);
    clock.advance(1s);
    std::vector<std::pair<std::string, double>> expected{{"one", 1.0}, {"one and a half", 1.5}, {"three", 3.0}};
    EXPECT_EQ(fired, expected);
    EXPECT_DOUBLE_EQ(clock.nowSeconds(), 3.5);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(FakeClock, RepeatingTimerFiresAtEveryIntervalWithinOneAdvanceAndStopsWhenCancelled) {
    FakeClock clock;
    std::vector<double> at;
    ClockTimer timer;
    timer = clock.every(500ms, 500ms, [&] {
        at.push_back(clock.nowSeconds());
        if (at.size() == 4) timer.cancel();  // from its own callback
    });
    clock.advance(10s);
    EXPECT_EQ(at, (std::vector<double>{0.5, 1.0, 1.5, 2.0}));
    EXPECT_FALSE(timer.isActive());
}

TEST(SystemClock, FiresOnItsTimerThreadAndSkipsNothingWhenOnTime) {
    SystemClock clock;
    std::atomic<int> fired{0};
    std::atomic<bool> otherThread{false};
    auto caller = std::this_thread::get_id();
    auto timer = clock.every(1ms, 1ms, [&] {
        otherThread = std::this_thread::get_id() != caller;
        ++fired;
    });
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (fired.load() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    timer.cancel();
    EXPECT_GE(fired.load(), 3);
    EXPECT_TRUE(otherThread.load());
    int after = fired.load();
    std::this_thread::sleep_for(20ms);
    EXPECT_LE(fired.load(), after + 1);  // at most a firing that had already begun
}

// A fixture with a manual main queue on a fake clock installed as the main executor.
class TaskTest : public ::testing::Test {
protected:
    std::shared_ptr<ManualExecutor> main = ManualExecutor::make();
    MainExecutor::Scope scope{main};
    FakeClock& clock = *main->fakeClock();
};

Task<int> slowAnswer(std::vector<std::string>& log) {
    log.push_back("asked");
    co_await sleepForSeconds(20);
    log.push_back("waited");
    co_return 42;
}

Task<> caller(std::vector<std::string>& log, int& answer) {
    answer = co_await slowAnswer(log);
    log.push_back("answered");
}

TEST_F(TaskTest, SleepsOfSecondsRunOnTheFakeClockAndResumeOnMain) {
    std::vector<std::string> log;
    int answer = 0;
    auto spawned = spawn(caller(log, answer));
    EXPECT_EQ(log, std::vector<std::string>{"asked"});  // ran at once up to its first wait
    clock.advanceSeconds(19.999);
    EXPECT_FALSE(spawned.isDone());
    clock.advanceSeconds(0.001);
    EXPECT_TRUE(spawned.isDone());
    EXPECT_EQ(answer, 42);
    EXPECT_EQ(log, (std::vector<std::string>{"asked", "waited", "answered"}));
}

Task<std::string> failing() {
    co_await yieldToMain();
    throw std::runtime_error("broken");
}

Task<std::string> catching() {
    try {
        co_return co_await failing();
    } catch (const std::runtime_error& e) {
        co_return std::string("caught ") + e.what();
    }
}

TEST_F(TaskTest, ExceptionsTravelToTheAwaitingTaskAndIntoTheSpawnHandle) {
    auto caught = spawn(catching());
    auto uncaught = spawn(failing());
    main->runPending();
    ASSERT_TRUE(caught.hasValue());
    EXPECT_EQ(caught.value(), "caught broken");
    ASSERT_TRUE(uncaught.isDone());
    EXPECT_FALSE(uncaught.hasValue());
    EXPECT_THROW(std::rethrow_exception(uncaught.error()), std::runtime_error);
}

Task<std::thread::id> detachedWork(std::thread::id& resumedOn) {
    auto workedOn = co_await runDetached([] {
        std::this_thread::sleep_for(5ms);
        return std::this_thread::get_id();
    });
    resumedOn = std::this_thread::get_id();
    co_return workedOn;
}

TEST_F(TaskTest, DetachedWorkRunsOffMainAndResumesOnMain) {
    std::thread::id resumedOn;
    auto spawned = spawn(detachedWork(resumedOn));
    ASSERT_TRUE(main->runUntil([&] { return spawned.isDone(); }));
    EXPECT_NE(spawned.value(), std::this_thread::get_id());
    EXPECT_EQ(resumedOn, std::this_thread::get_id());
}

Task<> throwingDetached() {
    co_await runDetached([]() -> int { throw std::invalid_argument("no"); });
}

TEST_F(TaskTest, AnExceptionOfDetachedWorkIsThrownOnMain) {
    auto spawned = spawn(throwingDetached());
    ASSERT_TRUE(main->runUntil([&] { return spawned.isDone(); }));
    EXPECT_THROW(std::rethrow_exception(spawned.error()), std::invalid_argument);
}

struct Owner {
    int resumed = 0;
};

// Counts its resumptions in the owner through a raw pointer: safe only because the owner check runs first.
Task<> ownedLoop(Owner* owner, std::shared_ptr<int> frameLocal) {
    for (;;) {
        co_await sleepForSeconds(1);
        ++owner->resumed;
        ++*frameLocal;
    }
}

TEST_F(TaskTest, ATaskWhoseOwnerIsGoneResumesIntoNothingAndItsFramesAreDestroyed) {
    auto owner = std::make_shared<Owner>();
    auto local = std::make_shared<int>(0);
    std::weak_ptr<int> localSeen = local;
    auto spawned = spawn(ownedLoop(owner.get(), std::move(local)), whileAlive(std::weak_ptr<Owner>(owner)));
    clock.advanceSeconds(3);
    EXPECT_EQ(owner->resumed, 3);
    owner.reset();
    clock.advanceSeconds(5);  // would touch the freed owner if it resumed (ASan/TSan builds see it)
    EXPECT_TRUE(spawned.wasDropped());
    EXPECT_FALSE(spawned.isDone());
    EXPECT_TRUE(localSeen.expired());  // the frame's locals were destroyed
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

Task<> sleeper(std::shared_ptr<int> frameLocal) {
    co_await sleepForSeconds(60);
    ++*frameLocal;
}

TEST(TaskLifetime, APendingResumptionDroppedWithItsClockDestroysTheTask) {
    auto local = std::make_shared<int>(0);
    std::weak_ptr<int> localSeen = local;
    Spawned<void> spawned;
    {
        auto main = ManualExecutor::make();
        MainExecutor::Scope scope(main);
        spawned = spawn(sleeper(std::move(local)));
    }
    EXPECT_TRUE(spawned.wasDropped());
    EXPECT_TRUE(localSeen.expired());
}

TEST_F(TaskTest, QueuedWorkRunsInPostingOrderAlsoFromOtherThreads) {
    std::vector<int> order;
    for (int i = 0; i < 3; ++i) main->post([&order, i] { order.push_back(i); });
    std::thread([&] { main->post([&] { order.push_back(3); }); }).join();
    main->postAfter(1s, [&] { order.push_back(4); });
    EXPECT_TRUE(order.empty());
    clock.advance(0s);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    clock.advance(1s);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

Task<int> awaitBoth(Completion<int> first, Completion<int> second, std::thread::id& resumedOn) {
    int a = co_await first.wait();
    int b = co_await second.wait();  // already complete: goes on without suspending
    resumedOn = std::this_thread::get_id();
    co_return a + b;
}

TEST_F(TaskTest, ACompletionFromAnotherThreadResumesTheWaitingTaskOnMain) {
    Completion<int> first;
    Completion<int> second;
    second.complete(2);
    std::thread::id resumedOn;
    auto spawned = spawn(awaitBoth(first, second, resumedOn));
    std::thread([first]() mutable {
        first.complete(40);
        first.complete(99);  // the first result stays
    }).join();
    EXPECT_FALSE(spawned.isDone());  // not inside `complete`: posted to main
    main->runPending();
    ASSERT_TRUE(spawned.hasValue());
    EXPECT_EQ(spawned.value(), 42);
    EXPECT_EQ(resumedOn, std::this_thread::get_id());
}

}  // namespace
}  // namespace korvanto
