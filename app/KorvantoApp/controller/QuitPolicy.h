#pragma once
// The rule that decides what quitting does while the application records, assembles or repairs, and the
// result types around it. Pure; any thread.

#include <filesystem>
#include <variant>

namespace korvanto {

// Why the application quits.
enum class QuitReason {
    user,    // any quit request that is not a logout
    logout,  // a quit that ends the user's session
};

// What quitting does.
enum class QuitDecision {
    quitNow,             // nothing to save
    askRecording,        // a recording runs or is paused: ask whether to finish it and quit
    askAssembling,       // the file is being put together or a repair runs: ask whether to quit when ready
    finishThenQuit,      // finish and deliver the recording without asking, then quit
    waitThenQuit,        // wait without asking until the file is ready, then quit
    cancelStartThenQuit, // a start is in progress: cancel it, then quit
};

// The result of finishing a recording for quitting.
struct QuitOutcome {
    struct Delivered {
        std::filesystem::path file;  // the delivered file
        bool operator==(const Delivered&) const = default;
    };
    struct PartsKept {
        std::filesystem::path session;  // the session that waits for repair
        bool operator==(const PartsKept&) const = default;
    };
    struct Nothing {
        bool operator==(const Nothing&) const = default;
    };
    std::variant<Delivered, PartsKept, Nothing> value = Nothing{};
    bool operator==(const QuitOutcome&) const = default;

    static QuitOutcome delivered(std::filesystem::path file) { return {Delivered{std::move(file)}}; }
    static QuitOutcome partsKept(std::filesystem::path session) { return {PartsKept{std::move(session)}}; }
    static QuitOutcome nothing() { return {Nothing{}}; }
};

struct QuitPolicy {
    // The controller's phase without its payloads (the countdown's seconds and the done phase's delivery
    // do not matter to the rule).
    enum class Phase { idle, countdown, starting, recording, paused, stopping, done };

    // What quitting does in `phase`, with a recovery or repair running (`busyRepairing`), for `reason`.
    static QuitDecision decide(Phase phase, bool busyRepairing, QuitReason reason);
};

}  // namespace korvanto
