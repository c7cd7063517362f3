#pragma once
// A named serial queue: one std::thread that runs posted work one item at a time, in the order posted.
//
// Objects that "live on a queue" are touched only from work running on that queue; they check it with
// `isCurrent()`. Every operation below may be called from any thread unless it says otherwise.
//
// Calling `sync` from the queue's own thread would wait for itself forever; instead the work is run at
// once, inline, ahead of anything still queued (a caller error that is detected and made harmless, and
// counted in `inlineSyncCount()` so tests and debug checks can see it).
//
// Destruction: work already posted when destruction begins is run to the end (the queue drains);
// work posted afterwards (including from the draining work itself) is discarded, and timers never fire
// again. A queue destroyed from its own thread (its last owner released inside its own work) cannot
// wait for itself: its thread finishes the queued work and ends on its own.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace korvanto {

namespace exec_detail {
struct QueueState;
struct TimerState;
}  // namespace exec_detail

// A timer of a serial queue. Owning the handle keeps the timer alive; destroying it cancels the timer.
class QueueTimer {
public:
    QueueTimer() = default;
    ~QueueTimer();
    QueueTimer(QueueTimer&&) noexcept;
    QueueTimer& operator=(QueueTimer&&) noexcept;
    QueueTimer(const QueueTimer&) = delete;
    QueueTimer& operator=(const QueueTimer&) = delete;

    // Stops the timer: once this returns no new firing begins. A firing already running on the queue
    // (when called from another thread) finishes normally. Safe from any thread, from the timer's own
    // callback, more than once, and after the queue is gone.
    void cancel();
    // True after `cancel()`, and for a one-shot timer once it has fired.
    bool isCancelled() const;
    // How many times the callback has run.
    std::uint64_t fireCount() const;

private:
    friend class SerialQueue;
    QueueTimer(std::shared_ptr<exec_detail::TimerState> state, std::weak_ptr<exec_detail::QueueState> queue);
    std::shared_ptr<exec_detail::TimerState> state_;
    std::weak_ptr<exec_detail::QueueState> queue_;
};

class SerialQueue {
public:
    using Clock = std::chrono::steady_clock;

    // Starts the queue's thread. The thread's name is the label cut to 15 bytes (the kernel's limit).
    explicit SerialQueue(std::string label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }

    // Posts work and returns at once. Discarded when the queue is being destroyed.
    void async(std::function<void()> work);

    // Runs work on the queue and waits for it; returns its result (an exception it throws is rethrown
    // to the caller). From the queue's own thread, runs the work inline (see above). Must not be called
    // while the queue is being destroyed.
    template <class F>
    auto sync(F&& work) -> std::invoke_result_t<F&> {
        using Result = std::invoke_result_t<F&>;
        if (isCurrent()) {
            noteInlineSync();
            return work();
        }
        if constexpr (std::is_void_v<Result>) {
            runAndWait([&] { work(); });
        } else {
            std::optional<Result> result;
            runAndWait([&] { result.emplace(work()); });
            return std::move(*result);
        }
    }

    // True when called from work running on this queue.
    bool isCurrent() const;

    // A timer firing `callback` on the queue, first `delay` from now, then every `interval` when the
    // interval is above zero (a one-shot timer otherwise). Each firing happens no earlier than its due
    // time and, load permitting, no later than due time + `leeway`; timers whose windows overlap fire
    // in one wake-up. A repeating timer that falls behind skips the missed firings.
    QueueTimer scheduleTimer(Clock::duration delay, Clock::duration interval, Clock::duration leeway,
                             std::function<void()> callback);

    // How many `sync` calls were made from the queue's own thread (each one a caller error).
    std::uint64_t inlineSyncCount() const;

private:
    void runAndWait(const std::function<void()>& work);
    void noteInlineSync();

    std::string label_;
    std::shared_ptr<exec_detail::QueueState> state_;
    std::thread thread_;
};

}  // namespace korvanto
