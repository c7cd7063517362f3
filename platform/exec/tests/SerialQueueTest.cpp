#include "platform/exec/SerialQueue.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

using namespace std::chrono_literals;

TEST(SerialQueue, RunsWorkInPostingOrderOneAtATime) {
    SerialQueue queue("korvanto.test");
    std::vector<int> seen;
    std::atomic<int> running{0};
    bool overlapped = false;
    for (int i = 0; i < 200; ++i) {
        auto work = [&, i] {
            if (running.fetch_add(1) != 0) overlapped = true;
            seen.push_back(i);
            running.fetch_sub(1);
        };
        if (i % 3 == 0)
            queue.sync(work);
        else
            queue.async(work);
    }
    queue.sync([] {});
    ASSERT_EQ(seen.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(seen[i], i);
    EXPECT_FALSE(overlapped);
}

TEST(SerialQueue, SyncReturnsValuesAndExceptionsAndKnowsItsThread) {
    SerialQueue queue("korvanto.session.with.a.long.name");
    EXPECT_EQ(queue.sync([] { return 42; }), 42);
    EXPECT_EQ(queue.sync([] { return std::string("text"); }), "text");
    auto owned = queue.sync([] { return std::make_unique<int>(7); });
    EXPECT_EQ(*owned, 7);
    EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("no"); }), std::runtime_error);

    EXPECT_FALSE(queue.isCurrent());
    EXPECT_TRUE(queue.sync([&] { return queue.isCurrent(); }));
    SerialQueue other("korvanto.other");
    EXPECT_FALSE(queue.sync([&] { return other.isCurrent(); }));

    std::string name = queue.sync([] {
        char buffer[32] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        return std::string(buffer);
    });
    EXPECT_EQ(name, "korvanto.sessio");  // 15 bytes, the kernel's limit

    // A throwing async item does not end the queue.
    queue.async([] { throw std::runtime_error("ignored"); });
    EXPECT_EQ(queue.sync([] { return 1; }), 1);
}

TEST(SerialQueue, SyncFromItsOwnThreadRunsInlineInsteadOfDeadlocking) {
    SerialQueue queue("korvanto.test");
    std::vector<std::string> order;
    queue.sync([&] {
        queue.async([&] { order.push_back("queued"); });
        int inner = queue.sync([&] {
            order.push_back("inline");
            return 5;
        });
        EXPECT_EQ(inner, 5);
    });
    queue.sync([] {});
    EXPECT_EQ(order, (std::vector<std::string>{"inline", "queued"}));
    EXPECT_EQ(queue.inlineSyncCount(), 1u);
}

TEST(SerialQueue, DestructionDrainsPostedWorkAndDiscardsWorkPostedWhileDraining) {
    std::atomic<int> ran{0};
    std::atomic<bool> lateRan{false};
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::thread release;
    {
        SerialQueue queue("korvanto.test");
        queue.async([opened] { opened.wait(); });  // keeps the rest pending
        for (int i = 0; i < 50; ++i)
            queue.async([&, i] {
                ++ran;
                if (i == 49) queue.async([&] { lateRan = true; });
            });
        release = std::thread([&] {
            std::this_thread::sleep_for(20ms);
            gate.set_value();
        });
        // The destructor runs while the 50 items are still queued.
    }
    release.join();
    EXPECT_EQ(ran.load(), 50);
    EXPECT_FALSE(lateRan.load());
}

TEST(SerialQueue, QueueReleasedFromItsOwnWorkEndsCleanly) {
    std::atomic<bool> after{false};
    auto queue = std::make_shared<SerialQueue>("korvanto.test");
    std::shared_ptr<SerialQueue> holder = queue;
    queue->async([&holder] { holder.reset(); });
    queue->async([&] { after = true; });
    queue.reset();  // the last owner is now the work above
    EXPECT_TRUE(testing::eventually([&] { return after.load(); }, 10s));
}

TEST(SerialQueue, OneShotTimerFiresOnceOnTheQueue) {
    SerialQueue queue("korvanto.test");
    std::atomic<int> fired{0};
    std::atomic<bool> onQueue{false};
    auto timer = queue.scheduleTimer(5ms, 0ms, 1ms, [&] {
        onQueue = queue.isCurrent();
        ++fired;
    });
    ASSERT_TRUE(testing::eventually([&] { return fired.load() == 1; }, 10s));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(fired.load(), 1);
    EXPECT_TRUE(onQueue.load());
    EXPECT_TRUE(timer.isCancelled());
    EXPECT_EQ(timer.fireCount(), 1u);
}

TEST(SerialQueue, RepeatingTimerStopsWhenCancelledFromAnyThreadOrItsOwnCallback) {
    SerialQueue queue("korvanto.test");

    // From another thread.
    std::atomic<int> ticks{0};
    auto timer = queue.scheduleTimer(1ms, 2ms, 1ms, [&] { ++ticks; });
    ASSERT_TRUE(testing::eventually([&] { return ticks.load() >= 3; }, 10s));
    timer.cancel();
    int afterCancel = queue.sync([&] { return ticks.load(); });  // a firing in flight has finished
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ticks.load(), afterCancel);
    EXPECT_TRUE(timer.isCancelled());
    timer.cancel();  // twice is harmless

    // From its own callback.
    std::atomic<int> selfTicks{0};
    QueueTimer self;
    std::mutex selfMutex;
    {
        std::lock_guard lock(selfMutex);
        self = queue.scheduleTimer(1ms, 1ms, 0ms, [&] {
            std::lock_guard inner(selfMutex);
            if (++selfTicks == 3) self.cancel();
        });
    }
    ASSERT_TRUE(testing::eventually([&] { return selfTicks.load() >= 3; }, 10s));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(selfTicks.load(), 3);

    // Dropping the handle cancels. The queue is held busy until the handle is gone, so a descheduled main
    // thread cannot let the timer fire before the drop.
    std::atomic<int> dropped{0};
    std::promise<void> release;
    queue.async([gate = release.get_future().share()] { gate.wait(); });
    queue.scheduleTimer(1ms, 1ms, 0ms, [&] { ++dropped; });
    std::this_thread::sleep_for(5ms);
    release.set_value();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(dropped.load(), 0);
}

TEST(SerialQueue, TimerHandleOutlivingItsQueueAndPendingTimersAtDestruction) {
    std::atomic<int> fired{0};
    QueueTimer survivor;
    {
        SerialQueue queue("korvanto.test");
        survivor = queue.scheduleTimer(1h, 0ms, 0ms, [&] { ++fired; });
    }
    EXPECT_TRUE(survivor.isCancelled());
    survivor.cancel();
    EXPECT_EQ(fired.load(), 0);
}

// Timers fire in the order they fall due, not the order they were made: also (the case a loaded machine
// makes) when the queue was busy while both fell due and they fire in one wake-up.
TEST(SerialQueue, CoalescedTimersFireInDueOrderWithinTheirLeeway) {
    for (const bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "busy queue" : "idle queue");
        SerialQueue queue("korvanto.test");
        if (busy) queue.async([] { std::this_thread::sleep_for(100ms); });
        std::mutex m;
        std::vector<int> order;
        auto start = SerialQueue::Clock::now();
        std::vector<SerialQueue::Clock::duration> firedAfter(2);
        auto late = queue.scheduleTimer(20ms, 0ms, 50ms, [&] {
            std::lock_guard lock(m);
            order.push_back(2);
            firedAfter[1] = SerialQueue::Clock::now() - start;
        });
        auto early = queue.scheduleTimer(10ms, 0ms, 1ms, [&] {
            std::lock_guard lock(m);
            order.push_back(1);
            firedAfter[0] = SerialQueue::Clock::now() - start;
        });
        // Made 10 ms before the other's due time; a machine that stalled this thread longer between
        // the two made it due later.
        const bool earlyIsDueFirst = SerialQueue::Clock::now() - start < 10ms;
        ASSERT_TRUE(testing::eventually([&] {
            std::lock_guard lock(m);
            return order.size() == 2;
        }, 10s));
        if (earlyIsDueFirst) {
            EXPECT_EQ(order, (std::vector<int>{1, 2}));
        }
        // Never early.
        EXPECT_GE(firedAfter[0], 10ms);
        EXPECT_GE(firedAfter[1], 20ms);
    }
}

}  // namespace
}  // namespace korvanto
