#include "platform/exec/Clock.h"

#include <pthread.h>
#include <time.h>

#include <algorithm>

namespace korvanto {

void ClockTimer::cancel() {
    if (state_) state_->cancelled.store(true);
}

bool ClockTimer::isActive() const {
    return state_ && !state_->cancelled.load() && !state_->fired.load();
}

namespace exec_detail {

ClockTimer TimerList::add(Clock::Time deadline, Clock::Duration interval, std::function<void()> callback) {
    auto state = std::make_shared<ClockTimerState>();
    state->callback = std::move(callback);
    state->deadline = deadline;
    state->interval = interval;
    std::lock_guard lock(mutex_);
    timers_.push_back(state);
    return ClockTimer(state);
}

std::optional<Clock::Time> TimerList::earliest() {
    std::vector<std::shared_ptr<ClockTimerState>> dropped;  // released outside the lock
    std::lock_guard lock(mutex_);
    std::optional<Clock::Time> best;
    for (auto it = timers_.begin(); it != timers_.end();) {
        if ((*it)->cancelled.load()) {
            dropped.push_back(std::move(*it));
            it = timers_.erase(it);
            continue;
        }
        if (!best || (*it)->deadline < *best) best = (*it)->deadline;
        ++it;
    }
    return best;
}

bool TimerList::fireOneDue(Clock::Time now, bool skipMissed) {
    std::shared_ptr<ClockTimerState> due;
    {
        std::lock_guard lock(mutex_);
        auto best = timers_.end();
        for (auto it = timers_.begin(); it != timers_.end(); ++it) {
            if ((*it)->cancelled.load() || (*it)->deadline > now) continue;
            if (best == timers_.end() || (*it)->deadline < (*best)->deadline) best = it;
        }
        if (best == timers_.end()) return false;
        due = *best;
        if (due->interval > Clock::Duration::zero()) {
            auto next = due->deadline + due->interval;
            if (skipMissed && next <= now) {
                auto missed = (now - next) / due->interval + 1;
                next += missed * due->interval;
            }
            due->deadline = next;
        } else {
            timers_.erase(best);
        }
    }
    if (due->cancelled.load()) return true;
    bool oneShot = due->interval <= Clock::Duration::zero();
    if (oneShot) due->fired.store(true);
    if (due->callback) due->callback();
    if (oneShot) due->callback = nullptr;  // what the callback holds is released now, not with the handle
    return true;
}

void TimerList::clear() {
    std::vector<std::shared_ptr<ClockTimerState>> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(timers_);
    }
    for (auto& timer : dropped) {
        timer->cancelled.store(true);
        timer->callback = nullptr;
    }
}

std::size_t TimerList::size() {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(timers_.begin(), timers_.end(),
                                                  [](const auto& t) { return !t->cancelled.load(); }));
}

}  // namespace exec_detail

// ---- SystemClock ----

SystemClock::SystemClock() : thread_([this] { run(); }) {}

SystemClock::~SystemClock() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    timers_.clear();
}

SystemClock& SystemClock::shared() {
    // Never destroyed: timers may be scheduled from threads that outlive static destruction.
    static SystemClock* clock = new SystemClock();
    return *clock;
}

Clock::Time SystemClock::monotonicNow() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return Time(static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec);
}

ClockTimer SystemClock::schedule(Time deadline, Duration interval, std::function<void()> callback) {
    auto timer = timers_.add(deadline, interval, std::move(callback));
    {
        std::lock_guard lock(mutex_);  // so the timer thread cannot miss the wake-up between look and wait
    }
    wake_.notify_all();
    return timer;
}

void SystemClock::run() {
    pthread_setname_np(pthread_self(), "korvanto.timer");
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        auto next = timers_.earliest();
        auto now = monotonicNow();
        if (!next) {
            wake_.wait(lock);
            continue;
        }
        if (*next > now) {
            // steady_clock is CLOCK_MONOTONIC, the clock the deadlines are on.
            auto until = std::chrono::steady_clock::time_point(
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(*next));
            wake_.wait_until(lock, until);
            continue;
        }
        lock.unlock();
        while (timers_.fireOneDue(monotonicNow(), true)) {
        }
        lock.lock();
    }
}

// ---- FakeClock ----

FakeClock::~FakeClock() { timers_.clear(); }

Clock::Time FakeClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

ClockTimer FakeClock::schedule(Time deadline, Duration interval, std::function<void()> callback) {
    return timers_.add(deadline, interval, std::move(callback));
}

void FakeClock::advance(Duration by) {
    Time target;
    {
        std::lock_guard lock(mutex_);
        target = now_ + std::max(by, Duration::zero());
    }
    runRunners();
    for (;;) {
        auto next = timers_.earliest();
        if (next && *next <= target) {
            Time at;
            {
                std::lock_guard lock(mutex_);
                now_ = std::max(now_, *next);
                at = now_;
            }
            timers_.fireOneDue(at, false);
            runRunners();
            continue;
        }
        {
            std::lock_guard lock(mutex_);
            now_ = std::max(now_, target);
        }
        runRunners();
        // What the runners ran may have scheduled timers that are already due.
        next = timers_.earliest();
        if (!next || *next > target) break;
    }
}

std::size_t FakeClock::pendingTimers() { return timers_.size(); }

std::uint64_t FakeClock::addRunner(std::function<void()> runner) {
    std::lock_guard lock(mutex_);
    runners_.emplace_back(nextRunner_, std::move(runner));
    return nextRunner_++;
}

void FakeClock::removeRunner(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    std::erase_if(runners_, [id](const auto& item) { return item.first == id; });
}

void FakeClock::runRunners() {
    std::vector<std::pair<std::uint64_t, std::function<void()>>> runners;
    {
        std::lock_guard lock(mutex_);
        runners = runners_;
    }
    for (auto& runner : runners) runner.second();
}

}  // namespace korvanto
