#pragma once
// Asynchronous operations of the main thread as C++20 coroutines.
//
// A `Task<T>` is a lazy coroutine that yields one T (or throws). It starts when it is awaited by another
// task (`co_await task`) or spawned (`spawn`). Spawning starts it at once on the calling thread, which
// must be the main executor's thread, and runs it up to its first waiting point; from then on every one
// of the waiting points below resumes it on the main executor (MainExecutor::get()):
//   co_await sleepFor(duration)     — a wait on the main executor's clock (FakeClock in tests);
//   co_await runDetached(fn)        — fn runs on a worker thread of its own (blocking work); its result
//                                     or exception is delivered back on the main thread;
//   co_await yieldToMain()          — lets other main-thread work run first.
//
// Owners: a spawned task may name its owner (`spawn(task, whileAlive(weakOwner))`). Each time one of the
// waiting points above is about to resume the task, the owner is asked first; when it is gone the task
// resumes into nothing: its whole chain of coroutine frames is destroyed (locals are destroyed, no line
// after the waiting point runs). The same happens when the resumption can never run (its executor or
// clock was destroyed first). A task that owns raw pointers or references to its owner must therefore
// only use them after a waiting point through the owner check, never keep them past its owner on its own.
//
// GCC 12: a lambda written inside a co_await expression (`co_await runDetached([x] {…})`) is copied
// from the wrong place in the coroutine frame and destroyed twice. Name the lambda, or the awaiter, first:
//   auto work = [x] {…};  auto done = runDetached(std::move(work));  auto result = co_await done;
//
// Exceptions thrown inside a task travel to the awaiting task; a spawned task's exception is kept in its
// `Spawned` handle (never thrown across threads).

#include <atomic>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/exec/Clock.h"
#include "platform/exec/Executor.h"

namespace korvanto {

template <class T = void>
class Task;

namespace task_detail {

// The chain of one spawned task: its owner check and the frame at its root.
struct RootState {
    std::function<bool()> alive;       // empty: the task has no owner to outlive
    std::coroutine_handle<> root;      // the spawned runner's frame
    std::atomic<bool> finished{false}; // the runner ended, normally or destroyed
    std::function<void()> onDropped;   // tells the spawn handle that the chain was destroyed
};

// One pending resumption of a suspended coroutine of a chain. Run: resumes it, or destroys the chain when
// the owner is gone. Dropped unrun: destroys the chain.
class Resumption {
public:
    Resumption(std::coroutine_handle<> handle, std::shared_ptr<RootState> root)
        : handle_(handle), root_(std::move(root)) {}
    ~Resumption() {
        if (!used_) destroyChain();
    }
    Resumption(const Resumption&) = delete;
    Resumption& operator=(const Resumption&) = delete;

    // Marks the resumption as not needed (the coroutine goes on by itself, without suspending).
    void markUnneeded() { used_ = true; }

    void run() {
        used_ = true;
        if (root_ && root_->alive && !root_->alive()) {
            destroyChain();
            return;
        }
        handle_.resume();
    }

private:
    void destroyChain() {
        if (!root_ || root_->finished.exchange(true)) return;
        auto root = root_->root;
        auto onDropped = std::move(root_->onDropped);
        root.destroy();
        if (onDropped) onDropped();
    }

    std::coroutine_handle<> handle_;
    std::shared_ptr<RootState> root_;
    bool used_ = false;
};

struct PromiseBase {
    std::coroutine_handle<> continuation;
    std::shared_ptr<RootState> root;
    std::exception_ptr error;

    std::suspend_always initial_suspend() noexcept { return {}; }
    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <class P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> done) noexcept {
            auto next = done.promise().continuation;
            return next ? next : std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <class P>
concept ChainPromise = std::is_base_of_v<PromiseBase, P>;

template <ChainPromise P>
std::shared_ptr<Resumption> resumptionOf(std::coroutine_handle<P> handle) {
    return std::make_shared<Resumption>(handle, handle.promise().root);
}

inline std::shared_ptr<Executor> requireMain() {
    auto executor = MainExecutor::get();
    if (!executor) throw std::logic_error("no main executor is installed");
    return executor;
}

template <class T>
struct ValueHolder {
    std::optional<T> value;
    template <class U>
    void return_value(U&& v) {
        value.emplace(std::forward<U>(v));
    }
};
template <>
struct ValueHolder<void> {
    void return_void() noexcept {}
};

}  // namespace task_detail

template <class T>
class [[nodiscard]] Task {
public:
    struct promise_type : task_detail::PromiseBase, task_detail::ValueHolder<T> {
        Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
    };
    using Handle = std::coroutine_handle<promise_type>;

    Task() = default;
    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            if (handle_) handle_.destroy();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() {
        if (handle_) handle_.destroy();
    }

    bool valid() const { return static_cast<bool>(handle_); }

    struct Awaiter {
        Handle handle;
        bool await_ready() noexcept { return false; }
        template <task_detail::ChainPromise P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> parent) noexcept {
            handle.promise().continuation = parent;
            handle.promise().root = parent.promise().root;
            return handle;
        }
        T await_resume() {
            auto& promise = handle.promise();
            if (promise.error) std::rethrow_exception(promise.error);
            if constexpr (!std::is_void_v<T>) return std::move(*promise.value);
        }
    };
    Awaiter operator co_await() noexcept { return Awaiter{handle_}; }

private:
    explicit Task(Handle handle) : handle_(handle) {}
    Handle handle_;
};

// ---- Spawning ----

namespace task_detail {

template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <class T>
struct SpawnState {
    mutable std::mutex mutex;
    bool done = false;
    bool dropped = false;
    std::optional<Stored<T>> value;
    std::exception_ptr error;
};

struct Runner {
    struct promise_type : PromiseBase {
        Runner get_return_object() { return Runner{std::coroutine_handle<promise_type>::from_promise(*this)}; }
        std::suspend_never final_suspend() noexcept {
            if (root) root->finished.store(true);
            return {};
        }
        void return_void() noexcept {}
    };
    std::coroutine_handle<promise_type> handle;
};

template <class T>
Runner runSpawned(Task<T> task, std::shared_ptr<SpawnState<T>> state) {
    std::optional<Stored<T>> value;
    std::exception_ptr error;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            value.emplace();
        } else {
            value.emplace(co_await task);
        }
    } catch (...) {
        error = std::current_exception();
    }
    std::lock_guard lock(state->mutex);
    state->done = true;
    state->value = std::move(value);
    state->error = error;
}

}  // namespace task_detail

// What became of a spawned task. Read on any thread.
template <class T>
class Spawned {
public:
    Spawned() = default;
    explicit Spawned(std::shared_ptr<task_detail::SpawnState<T>> state) : state_(std::move(state)) {}

    // Ran to its end (with a value or an exception).
    bool isDone() const { return read([](auto& s) { return s.done; }); }
    // Destroyed without finishing: its owner went away, or its resumption could never run.
    bool wasDropped() const { return read([](auto& s) { return s.dropped; }); }
    bool hasValue() const { return read([](auto& s) { return s.value.has_value(); }); }
    std::exception_ptr error() const { return read([](auto& s) { return s.error; }); }
    // The value; only after `hasValue()`.
    task_detail::Stored<T> value() const { return read([](auto& s) { return *s.value; }); }

private:
    template <class F>
    auto read(F f) const {
        std::lock_guard lock(state_->mutex);
        return f(*state_);
    }
    std::shared_ptr<task_detail::SpawnState<T>> state_;
};

// Starts `task` now, on the calling thread (the main executor's), owned by `alive` (see above).
template <class T>
Spawned<T> spawn(Task<T> task, std::function<bool()> alive = {}) {
    auto state = std::make_shared<task_detail::SpawnState<T>>();
    auto runner = task_detail::runSpawned(std::move(task), state);
    auto root = std::make_shared<task_detail::RootState>();
    root->alive = std::move(alive);
    root->root = runner.handle;
    root->onDropped = [state] {
        std::lock_guard lock(state->mutex);
        state->dropped = true;
    };
    runner.handle.promise().root = root;
    runner.handle.resume();
    return Spawned<T>(state);
}

// An owner check from a weak reference.
template <class T>
std::function<bool()> whileAlive(std::weak_ptr<T> owner) {
    return [owner = std::move(owner)] { return !owner.expired(); };
}

// ---- Waiting points ----

struct SleepAwaiter {
    Clock::Duration duration;
    bool await_ready() const noexcept { return false; }
    template <task_detail::ChainPromise P>
    void await_suspend(std::coroutine_handle<P> handle) {
        auto executor = task_detail::requireMain();
        auto resumption = task_detail::resumptionOf(handle);
        executor->postAfter(duration, [resumption] { resumption->run(); });
    }
    void await_resume() const noexcept {}
};

// Waits `duration` on the main executor's clock.
inline SleepAwaiter sleepFor(Clock::Duration duration) { return SleepAwaiter{duration}; }
inline SleepAwaiter sleepForSeconds(double seconds) { return SleepAwaiter{clockSeconds(seconds)}; }

struct YieldAwaiter {
    bool await_ready() const noexcept { return false; }
    template <task_detail::ChainPromise P>
    void await_suspend(std::coroutine_handle<P> handle) {
        auto executor = task_detail::requireMain();
        auto resumption = task_detail::resumptionOf(handle);
        executor->post([resumption] { resumption->run(); });
    }
    void await_resume() const noexcept {}
};

inline YieldAwaiter yieldToMain() { return {}; }

namespace task_detail {
// Names the calling worker thread (at most 15 bytes).
void nameDetachedThread();
}  // namespace task_detail

template <class R>
struct DetachedAwaiter {
    struct Outcome {
        std::optional<task_detail::Stored<R>> value;
        std::exception_ptr error;
    };
    std::function<R()> work;
    std::shared_ptr<Outcome> outcome = std::make_shared<Outcome>();

    bool await_ready() const noexcept { return false; }
    template <task_detail::ChainPromise P>
    void await_suspend(std::coroutine_handle<P> handle) {
        auto executor = task_detail::requireMain();
        auto resumption = task_detail::resumptionOf(handle);
        std::thread([work = std::move(work), outcome = outcome, executor, resumption]() mutable {
            task_detail::nameDetachedThread();
            try {
                if constexpr (std::is_void_v<R>) {
                    work();
                    outcome->value.emplace();
                } else {
                    outcome->value.emplace(work());
                }
            } catch (...) {
                outcome->error = std::current_exception();
            }
            work = nullptr;  // what the work holds is released here, before the main thread goes on
            executor->post([resumption] { resumption->run(); });
        }).detach();
    }
    R await_resume() {
        if (outcome->error) std::rethrow_exception(outcome->error);
        if constexpr (!std::is_void_v<R>) return std::move(*outcome->value);
    }
};

// Runs blocking `work` on a worker thread of its own and resumes on the main thread with its result.
template <class F>
auto runDetached(F work) -> DetachedAwaiter<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    return DetachedAwaiter<R>{std::function<R()>(std::move(work))};
}

}  // namespace korvanto
