#pragma once
// Clocks that every wait, time-out and periodic tick of the application reads: the system's monotonic
// clock in the product, a fake clock in tests, so that waits of seconds run in microseconds there.
//
// A clock tells the time and calls timers. Times are nanoseconds since the clock's own origin: for
// `SystemClock` that is CLOCK_MONOTONIC (the host clock, shared by every process of the machine); for
// `FakeClock` it starts at zero, or where the test puts it.
//
// Where timers run: `SystemClock` calls them on its timer thread ("korvanto.timer", one per clock);
// `FakeClock` calls them on the thread that calls `advance`, in deadline order, with the clock standing
// at each timer's deadline while it runs. A timer callback must not block for long: it should hand its
// work to an executor or a thread of its own.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace korvanto {

namespace exec_detail {
struct ClockTimerState;
class TimerList;
}  // namespace exec_detail

// A timer of a clock. Copies share the timer; dropping every copy does not cancel it (a timer that
// should stop is cancelled explicitly, or holds its target weakly).
class ClockTimer {
public:
    ClockTimer() = default;
    // Once this returns no new firing begins; a firing already running on another thread ends normally
    // (cancel never waits for it, so it may be called under a lock the callback takes). Any thread,
    // more than once, from the timer's own callback, also after the clock is gone.
    void cancel();
    // True until cancelled, and for a one-shot timer until it has fired.
    bool isActive() const;

private:
    friend class exec_detail::TimerList;
    explicit ClockTimer(std::shared_ptr<exec_detail::ClockTimerState> state) : state_(std::move(state)) {}
    std::shared_ptr<exec_detail::ClockTimerState> state_;
};

class Clock {
public:
    using Duration = std::chrono::nanoseconds;
    using Time = std::chrono::nanoseconds;  // since the clock's origin

    virtual ~Clock() = default;
    // Now. Any thread.
    virtual Time now() const = 0;
    // Calls `callback` once the clock reaches `deadline` (at once, on the timer's thread, when it has
    // already passed), then every `interval` when it is above zero. A repeating timer that falls behind
    // (a busy machine) skips the firings it missed instead of running them back to back. Any thread.
    virtual ClockTimer schedule(Time deadline, Duration interval, std::function<void()> callback) = 0;

    ClockTimer after(Duration delay, std::function<void()> callback) {
        return schedule(now() + delay, Duration::zero(), std::move(callback));
    }
    ClockTimer every(Duration first, Duration interval, std::function<void()> callback) {
        return schedule(now() + first, interval, std::move(callback));
    }
    double nowSeconds() const { return std::chrono::duration<double>(now()).count(); }
};

// Seconds as a clock duration (rounded to the nanosecond).
inline Clock::Duration clockSeconds(double seconds) {
    return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds));
}

namespace exec_detail {

struct ClockTimerState {
    std::function<void()> callback;
    Clock::Time deadline{};
    Clock::Duration interval{};
    std::atomic<bool> cancelled{false};
    std::atomic<bool> fired{false};  // a one-shot timer that has fired
};

// Pending timers by deadline; shared by both clocks. Thread-safe.
class TimerList {
public:
    ClockTimer add(Clock::Time deadline, Clock::Duration interval, std::function<void()> callback);
    // The earliest deadline of an active timer, if any.
    std::optional<Clock::Time> earliest();
    // Fires the earliest timer due at `now` (deadline ≤ now) and reschedules it when it repeats;
    // false when none is due. Must not be called with the list's lock held (it is not).
    bool fireOneDue(Clock::Time now, bool skipMissed);
    // Drops every timer (their callbacks, and what they hold, are destroyed outside the lock).
    void clear();
    std::size_t size();

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<ClockTimerState>> timers_;
};

}  // namespace exec_detail

// The host clock (CLOCK_MONOTONIC) with a timer thread of its own.
class SystemClock final : public Clock {
public:
    SystemClock();
    ~SystemClock() override;  // stops the timer thread; pending timers never fire
    SystemClock(const SystemClock&) = delete;
    SystemClock& operator=(const SystemClock&) = delete;

    // The process-wide instance, made on first use.
    static SystemClock& shared();
    // CLOCK_MONOTONIC now, without an instance.
    static Time monotonicNow();

    Time now() const override { return monotonicNow(); }
    ClockTimer schedule(Time deadline, Duration interval, std::function<void()> callback) override;

private:
    void run();

    exec_detail::TimerList timers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

// A clock that moves only when a test says so. `advance` runs every timer that falls due on the way,
// in deadline order, then the runners (executors driven by this clock, see ManualExecutor) after each.
class FakeClock final : public Clock {
public:
    explicit FakeClock(Time start = Time::zero()) : now_(start) {}
    ~FakeClock() override;

    Time now() const override;
    ClockTimer schedule(Time deadline, Duration interval, std::function<void()> callback) override;

    // Moves the clock forward by `by` (zero: only runs what is due and the runners), firing timers on
    // the way. Timers scheduled by a firing timer within the span fire in the same call. Call it from
    // one thread (the test's).
    void advance(Duration by);
    void advanceSeconds(double seconds) { advance(clockSeconds(seconds)); }
    // Active timers still pending.
    std::size_t pendingTimers();

    // A function run after every timer firing and at the end of `advance`; returns an id for removal.
    std::uint64_t addRunner(std::function<void()> runner);
    void removeRunner(std::uint64_t id);

private:
    void runRunners();

    mutable std::mutex mutex_;
    Time now_;
    exec_detail::TimerList timers_;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> runners_;
    std::uint64_t nextRunner_ = 1;
};

}  // namespace korvanto
