#pragma once
// A one-shot result that a task can wait for: `co_await completion.wait()` suspends the task until some
// thread calls `complete(value)` (or `fail`), then resumes it on the main executor with the value. For
// bridging callbacks and other threads into tasks. One waiter at a time; completing twice keeps the first
// result. A wait that begins after the completion resumes at once. Copies share the one result.

#include <coroutine>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/exec/Task.h"

namespace korvanto {

template <class T = void>
class Completion {
    using Value = task_detail::Stored<T>;
    struct State {
        std::mutex mutex;
        std::optional<Value> value;
        std::exception_ptr error;
        std::shared_ptr<task_detail::Resumption> waiter;
        std::shared_ptr<Executor> executor;
    };

public:
    Completion() : state_(std::make_shared<State>()) {}

    template <class... A>
    void complete(A&&... value) {
        finish([&](State& s) { s.value.emplace(std::forward<A>(value)...); });
    }
    void fail(std::exception_ptr error) {
        finish([&](State& s) { s.error = std::move(error); });
    }
    bool isComplete() const {
        std::lock_guard lock(state_->mutex);
        return state_->value.has_value() || state_->error;
    }

    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() {
            std::lock_guard lock(state->mutex);
            return state->value.has_value() || state->error;
        }
        template <task_detail::ChainPromise P>
        bool await_suspend(std::coroutine_handle<P> handle) {
            auto executor = task_detail::requireMain();
            auto resumption = task_detail::resumptionOf(handle);
            std::lock_guard lock(state->mutex);
            if (state->value || state->error) {
                resumption->markUnneeded();
                return false;
            }
            state->waiter = std::move(resumption);
            state->executor = std::move(executor);
            return true;
        }
        T await_resume() {
            std::lock_guard lock(state->mutex);
            if (state->error) std::rethrow_exception(state->error);
            if constexpr (!std::is_void_v<T>) return *state->value;
        }
    };
    Awaiter wait() const { return Awaiter{state_}; }

private:
    template <class F>
    void finish(F set) {
        std::shared_ptr<task_detail::Resumption> waiter;
        std::shared_ptr<Executor> executor;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->value || state_->error) return;
            set(*state_);
            waiter = std::exchange(state_->waiter, nullptr);
            executor = std::exchange(state_->executor, nullptr);
        }
        if (waiter) executor->post([waiter] { waiter->run(); });
    }

    std::shared_ptr<State> state_;
};

}  // namespace korvanto
