#pragma once
// The application's handle on one run of the recorder helper: starts it with pipes on its standard input
// and output, writes command lines, reads event lines on a thread of its own, and reports once how the
// helper ended ("exit N" or "signal N").
//
// Made with `make` (callbacks hold the client weakly: once the client is released they reach nobody).
// Releasing the client closes the application's end of the helper's input, which the helper takes as
// the application gone; it never kills the helper (its owner sends "abort" first).

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/recorder/RecorderProtocol.h"

namespace korvanto {

class RecorderClient : public std::enable_shared_from_this<RecorderClient> {
public:
    static constexpr const char* helperName = "lumbrevix-recorder";
    static constexpr std::chrono::milliseconds helloTimeout{5000};

    // The helper next to this process's own executable (the folder of /proc/self/exe).
    static std::filesystem::path helperPath();

    static std::shared_ptr<RecorderClient> make(std::filesystem::path executable,
                                                std::vector<std::string> arguments = {});
    ~RecorderClient();
    RecorderClient(const RecorderClient&) = delete;
    RecorderClient& operator=(const RecorderClient&) = delete;

    const std::filesystem::path& executable() const { return executable_; }
    const std::vector<std::string>& arguments() const { return arguments_; }

    // Set both before `launch`. `onMessage` runs on the reader thread, in line order; `onExit` once,
    // after the helper ended (normally after its last line; 2 s after the end at the latest), on the
    // reader thread, the reaper thread or the delayed-report thread.
    void setOnMessage(std::function<void(const RecorderMessage&)> onMessage) { onMessage_ = std::move(onMessage); }
    void setOnExit(std::function<void(const std::string&)> onExit) { onExit_ = std::move(onExit); }

    // Starts the helper: its standard input and output are pipes created close-on-exec (so a helper
    // started at the same moment by another thread inherits none of them), its standard error and
    // environment are this process's; it starts with no blocked signals. Ignores SIGPIPE for the
    // process. On failure returns the error, nothing runs and no callback is ever called. Called once.
    std::optional<std::error_code> launch();

    // Writes one line to the helper; false before launch, for a message that cannot be encoded, or once
    // the pipe has broken (then for good). Any thread.
    bool send(const RecorderMessage& message);

    // Waits until the helper said "hello" (returned), it ended, or `timeout` passed (nullopt).
    std::optional<RecorderMessage> waitForHello(std::chrono::milliseconds timeout = helloTimeout);

    // SIGKILL to the helper while it runs; nothing otherwise.
    void kill();
    pid_t pid() const { return pid_; }
    bool isRunning() const;

private:
    RecorderClient(std::filesystem::path executable, std::vector<std::string> arguments);
    void reportIfDone(bool force);

    const std::filesystem::path executable_;
    const std::vector<std::string> arguments_;
    std::function<void(const RecorderMessage&)> onMessage_;
    std::function<void(const std::string&)> onExit_;

    pid_t pid_ = -1;
    int inputFd_ = -1;  // our end of the helper's standard input
    std::unique_ptr<LineWriter> writer_;

    mutable std::mutex lock_;
    std::condition_variable changed_;
    bool launched_ = false;
    bool exited_ = false;
    std::optional<std::string> terminated_;
    bool eof_ = false;
    bool reported_ = false;
    std::optional<RecorderMessage> hello_;
};

}  // namespace korvanto
