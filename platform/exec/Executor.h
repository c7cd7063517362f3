#pragma once
// Executors: where asynchronous work of the application runs and resumes.
//
// The application's state (its models, the controller) lives on one thread, the main thread; work bound
// to it runs there one piece at a time, in the order posted, through the main executor. In the product
// that is the Qt event loop (QtExecutor, platform/exec/qt); in tests a manual queue (`ManualExecutor`)
// run by the test itself and by `FakeClock::advance`. Every wait goes through the executor's clock.
//
// `MainExecutor` is the process-wide slot holding the main thread's executor: installed once by the
// program (or by each test), read by tasks and watches when they resume.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/exec/Clock.h"

namespace korvanto {

class Executor : public std::enable_shared_from_this<Executor> {
public:
    virtual ~Executor() = default;

    // Runs `work` later on the executor's thread, after the work posted before it. Any thread. Work
    // posted to an executor that is gone or shutting down is dropped (destroyed unrun).
    virtual void post(std::function<void()> work) = 0;
    // The clock of every wait on this executor.
    virtual Clock& clock() = 0;
    // True on the executor's thread.
    virtual bool isCurrent() const = 0;

    // Posts `work` once `delay` has passed on the executor's clock (then every `interval` when it is
    // above zero). The timer holds the executor weakly. Any thread. The executor must be owned by a
    // shared_ptr.
    ClockTimer postAfter(Clock::Duration delay, std::function<void()> work);
    ClockTimer postEvery(Clock::Duration first, Clock::Duration interval, std::function<void()> work);
};

// The slot of the main thread's executor.
class MainExecutor {
public:
    // The installed executor, or null. Any thread.
    static std::shared_ptr<Executor> get();
    // Installs `executor` (null: none) and returns the one it replaces.
    static std::shared_ptr<Executor> set(std::shared_ptr<Executor> executor);

    // Installs an executor for its own lifetime and restores the previous one afterwards.
    class Scope {
    public:
        explicit Scope(std::shared_ptr<Executor> executor) : previous_(MainExecutor::set(std::move(executor))) {}
        ~Scope() { MainExecutor::set(std::move(previous_)); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::shared_ptr<Executor> previous_;
    };
};

// The test's main queue: work runs only when the test runs it (`runPending`, `runUntil`) or advances the
// clock (the executor registers itself as a runner of its FakeClock). The thread that creates it is its
// thread. Work may be posted from any thread.
class ManualExecutor final : public Executor {
public:
    // A queue on `clock` (a FakeClock: `advance` runs the queue; any other clock: only the calls below).
    static std::shared_ptr<ManualExecutor> make(std::shared_ptr<Clock> clock);
    // A queue on a new FakeClock of its own.
    static std::shared_ptr<ManualExecutor> make();
    ~ManualExecutor() override;  // unrun work is destroyed, outside the queue's lock

    void post(std::function<void()> work) override;
    Clock& clock() override { return *clock_; }
    bool isCurrent() const override { return std::this_thread::get_id() == owner_; }

    // The clock as a FakeClock, or null when it is another clock.
    FakeClock* fakeClock() const { return fake_; }
    std::shared_ptr<Clock> sharedClock() const { return clock_; }

    // Runs the queued work, including what that work posts, until the queue is empty; returns how many
    // pieces ran. On the executor's thread.
    std::size_t runPending();
    // Runs work as it arrives (also from other threads) until `done()` holds or `realTimeout` of real
    // time passed; returns `done()`. For waiting on threads (runDetached) without sleeping blindly.
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds realTimeout = std::chrono::milliseconds(20000));
    std::size_t pendingCount() const;

private:
    explicit ManualExecutor(std::shared_ptr<Clock> clock);

    std::shared_ptr<Clock> clock_;
    FakeClock* fake_ = nullptr;
    std::uint64_t runnerId_ = 0;
    std::thread::id owner_;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::function<void()>> queue_;
    bool closing_ = false;
};

}  // namespace korvanto
