#pragma once
// What a recorder helper said through a RecorderClient, and how it ended, collected from the client's
// threads for tests to wait on.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/recorder/RecorderClient.h"
#include "core/recorder/RecorderProtocol.h"

namespace korvanto::testing {

struct RecorderConversation {
    explicit RecorderConversation(std::chrono::milliseconds timeout = std::chrono::seconds(10))
        : defaultTimeout(timeout) {}

    std::chrono::milliseconds defaultTimeout;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<RecorderMessage> messages;
    std::vector<std::string> exits;

    void attach(RecorderClient& client) {
        client.setOnMessage([this](const RecorderMessage& m) {
            std::lock_guard g(lock);
            messages.push_back(m);
            changed.notify_all();
        });
        client.setOnExit([this](const std::string& text) {
            std::lock_guard g(lock);
            exits.push_back(text);
            changed.notify_all();
        });
    }
    bool waitFor(const std::function<bool()>& done) { return waitFor(done, defaultTimeout); }
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        std::unique_lock g(lock);
        return changed.wait_for(g, timeout, done);
    }
    // The first message of a kind (call inside a waitFor condition, or after the client ended).
    std::optional<RecorderMessage> first(const std::string& kind) {
        for (const auto& m : messages)
            if (m.kind == kind) return m;
        return std::nullopt;
    }
    bool has(const std::string& kind) { return first(kind).has_value(); }
    // Inside a waitFor condition (the lock is held there).
    std::size_t count(const std::string& kind) {
        std::size_t n = 0;
        for (const auto& m : messages) n += m.kind == kind;
        return n;
    }
    std::vector<RecorderMessage> all(const std::string& kind) {
        std::lock_guard g(lock);
        std::vector<RecorderMessage> found;
        for (const auto& m : messages)
            if (m.kind == kind) found.push_back(m);
        return found;
    }
};

}  // namespace korvanto::testing
