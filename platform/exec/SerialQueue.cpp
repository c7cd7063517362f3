#include "platform/exec/SerialQueue.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace korvanto {
namespace exec_detail {

struct TimerState {
    std::function<void()> callback;
    SerialQueue::Clock::time_point due;
    SerialQueue::Clock::duration interval{};
    SerialQueue::Clock::duration leeway{};
    std::atomic<bool> cancelled{false};
    std::atomic<bool> finished{false};  // a one-shot timer that has fired
    std::atomic<std::uint64_t> fires{0};
};

struct QueueState {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    std::vector<std::shared_ptr<TimerState>> timers;
    bool stopping = false;  // destruction began: async work and timers are discarded
    bool exited = false;    // the thread's loop has ended
    std::atomic<std::uint64_t> inlineSyncs{0};
    std::string label;
};

}  // namespace exec_detail

namespace {

using exec_detail::QueueState;
using exec_detail::TimerState;

thread_local const QueueState* currentQueue = nullptr;

void runGuarded(const std::string& label, const std::function<void()>& work) {
    // Work posted with `async` has nobody to report to; an escaping exception must not end the thread.
    try {
        work();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "queue %s: work ended with an exception: %s\n", label.c_str(), e.what());
    } catch (...) {
        std::fprintf(stderr, "queue %s: work ended with an unknown exception\n", label.c_str());
    }
}

void runLoop(std::shared_ptr<QueueState> state) {
    std::string threadName = state->label.substr(0, 15);
    pthread_setname_np(pthread_self(), threadName.c_str());
    currentQueue = state.get();

    std::unique_lock lock(state->mutex);
    for (;;) {
        if (!state->tasks.empty()) {
            auto work = std::move(state->tasks.front());
            state->tasks.pop_front();
            lock.unlock();
            runGuarded(state->label, work);
            work = nullptr;  // captured objects die on the queue, outside the lock
            lock.lock();
            continue;
        }
        if (state->stopping) break;

        auto now = SerialQueue::Clock::now();
        // Timers due now with their due times: a busy or late thread finds several at once, and they fire
        // in the order they fell due.
        std::vector<std::pair<SerialQueue::Clock::time_point, std::shared_ptr<TimerState>>> due;
        auto wakeAt = SerialQueue::Clock::time_point::max();
        for (auto it = state->timers.begin(); it != state->timers.end();) {
            auto& timer = *it;
            if (timer->due <= now) {
                due.emplace_back(timer->due, timer);
                if (timer->interval > SerialQueue::Clock::duration::zero()) {
                    timer->due += timer->interval;
                    if (timer->due <= now) timer->due = now + timer->interval;
                } else {
                    timer->finished = true;
                    it = state->timers.erase(it);
                    continue;
                }
            }
            wakeAt = std::min(wakeAt, timer->due + timer->leeway);
            ++it;
        }
        if (!due.empty()) {
            lock.unlock();
            std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            for (auto& [at, timer] : due) {
                if (timer->cancelled) continue;
                timer->fires.fetch_add(1);
                runGuarded(state->label, timer->callback);
            }
            due.clear();
            lock.lock();
            continue;
        }
        if (wakeAt == SerialQueue::Clock::time_point::max())
            state->wake.wait(lock);
        else
            state->wake.wait_until(lock, wakeAt);
    }
    state->exited = true;
    state->timers.clear();
    currentQueue = nullptr;
}

}  // namespace

QueueTimer::QueueTimer(std::shared_ptr<TimerState> state, std::weak_ptr<QueueState> queue)
    : state_(std::move(state)), queue_(std::move(queue)) {}

QueueTimer::~QueueTimer() { cancel(); }

QueueTimer::QueueTimer(QueueTimer&& other) noexcept
    : state_(std::move(other.state_)), queue_(std::move(other.queue_)) {}

QueueTimer& QueueTimer::operator=(QueueTimer&& other) noexcept {
    if (this != &other) {
        cancel();
        state_ = std::move(other.state_);
        queue_ = std::move(other.queue_);
    }
    return *this;
}

void QueueTimer::cancel() {
    if (!state_) return;
    state_->cancelled = true;
    if (auto queue = queue_.lock()) {
        std::lock_guard lock(queue->mutex);
        std::erase(queue->timers, state_);
    }
}

bool QueueTimer::isCancelled() const { return !state_ || state_->cancelled || state_->finished; }

std::uint64_t QueueTimer::fireCount() const { return state_ ? state_->fires.load() : 0; }

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)), state_(std::make_shared<QueueState>()) {
    state_->label = label_;
    thread_ = std::thread(runLoop, state_);
}

SerialQueue::~SerialQueue() {
    std::vector<std::shared_ptr<TimerState>> timers;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        timers.swap(state_->timers);
    }
    for (auto& timer : timers) timer->cancelled = true;
    state_->wake.notify_all();
    if (isCurrent()) {
        thread_.detach();  // the thread owns the state; it drains and ends once this work returns
    } else {
        thread_.join();
    }
}

void SerialQueue::async(std::function<void()> work) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping) return;
        state_->tasks.push_back(std::move(work));
    }
    state_->wake.notify_one();
}

bool SerialQueue::isCurrent() const { return currentQueue == state_.get(); }

void SerialQueue::noteInlineSync() { state_->inlineSyncs.fetch_add(1); }

std::uint64_t SerialQueue::inlineSyncCount() const { return state_->inlineSyncs.load(); }

void SerialQueue::runAndWait(const std::function<void()>& work) {
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    std::exception_ptr failure;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->exited) {
            // The thread is gone: nothing else can run on this queue any more, so running here keeps
            // the one-at-a-time promise.
            work();
            return;
        }
        // Accepted even while draining: the caller waits, so dropping the work would hang it.
        state_->tasks.push_back([&] {
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
            std::lock_guard doneLock(doneMutex);
            done = true;
            doneSignal.notify_one();
        });
    }
    state_->wake.notify_one();
    std::unique_lock doneLock(doneMutex);
    doneSignal.wait(doneLock, [&] { return done; });
    if (failure) std::rethrow_exception(failure);
}

QueueTimer SerialQueue::scheduleTimer(Clock::duration delay, Clock::duration interval, Clock::duration leeway,
                                      std::function<void()> callback) {
    auto timer = std::make_shared<TimerState>();
    timer->callback = std::move(callback);
    timer->due = Clock::now() + std::max(delay, Clock::duration::zero());
    timer->interval = interval;
    timer->leeway = std::max(leeway, Clock::duration::zero());
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping) {
            timer->cancelled = true;
        } else {
            state_->timers.push_back(timer);
        }
    }
    state_->wake.notify_one();
    return QueueTimer(std::move(timer), state_);
}

}  // namespace korvanto
