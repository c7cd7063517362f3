#include "platform/exec/Executor.h"

#include <utility>

namespace korvanto {

namespace {

std::mutex& mainSlotMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<Executor>& mainSlot() {
    static std::shared_ptr<Executor> slot;
    return slot;
}

}  // namespace

ClockTimer Executor::postAfter(Clock::Duration delay, std::function<void()> work) {
    return postEvery(delay, Clock::Duration::zero(), std::move(work));
}

ClockTimer Executor::postEvery(Clock::Duration first, Clock::Duration interval, std::function<void()> work) {
    std::weak_ptr<Executor> weak = weak_from_this();
    auto shared = std::make_shared<std::function<void()>>(std::move(work));
    return clock().every(first, interval, [weak, shared] {
        if (auto self = weak.lock()) self->post([shared] { (*shared)(); });
    });
}

std::shared_ptr<Executor> MainExecutor::get() {
    std::lock_guard lock(mainSlotMutex());
    return mainSlot();
}

std::shared_ptr<Executor> MainExecutor::set(std::shared_ptr<Executor> executor) {
    std::lock_guard lock(mainSlotMutex());
    std::swap(mainSlot(), executor);
    return executor;
}

// ---- ManualExecutor ----

std::shared_ptr<ManualExecutor> ManualExecutor::make(std::shared_ptr<Clock> clock) {
    auto executor = std::shared_ptr<ManualExecutor>(new ManualExecutor(std::move(clock)));
    if (executor->fake_) {
        std::weak_ptr<ManualExecutor> weak = executor;
        executor->runnerId_ = executor->fake_->addRunner([weak] {
            if (auto self = weak.lock(); self && self->isCurrent()) self->runPending();
        });
    }
    return executor;
}

std::shared_ptr<ManualExecutor> ManualExecutor::make() { return make(std::make_shared<FakeClock>()); }

ManualExecutor::ManualExecutor(std::shared_ptr<Clock> clock)
    : clock_(std::move(clock)), fake_(dynamic_cast<FakeClock*>(clock_.get())), owner_(std::this_thread::get_id()) {}

ManualExecutor::~ManualExecutor() {
    if (fake_) fake_->removeRunner(runnerId_);
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        dropped.swap(queue_);
    }
    // Destroyed here, outside the lock: dropping a task's resumption may destroy coroutine frames.
}

void ManualExecutor::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        if (closing_) return;
        queue_.push_back(std::move(work));
    }
    arrived_.notify_all();
}

std::size_t ManualExecutor::runPending() {
    std::size_t ran = 0;
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) return ran;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work();
        ++ran;
    }
}

bool ManualExecutor::runUntil(const std::function<bool()>& done, std::chrono::milliseconds realTimeout) {
    auto deadline = std::chrono::steady_clock::now() + realTimeout;
    for (;;) {
        runPending();
        if (done()) return true;
        std::unique_lock lock(mutex_);
        if (queue_.empty()) {
            // Short waits: `done` may turn true through a thread that posts nothing.
            arrived_.wait_for(lock, std::chrono::milliseconds(5));
        }
        if (std::chrono::steady_clock::now() > deadline) {
            lock.unlock();
            runPending();
            return done();
        }
    }
}

std::size_t ManualExecutor::pendingCount() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

}  // namespace korvanto
