#pragma once
// The runner of a take's extra files: one session folder, take file, busy mark and engine per file;
// starts them together, holds them at the start gate until the controller releases one shared
// host-clock instant, passes pause, resume and stop clicks on, notices a file whose recorder was lost,
// stops them together and delivers each into the take's folder, or throws everything away when the
// start is abandoned. One member's failure never touches the others.
//
// Bound to the main thread: every operation runs there; `start`, `stop`, `deliver` and `discard` are
// tasks of the main executor (engine starts and stops overlap; deliveries run one at a time on a
// worker). Held by a shared pointer: its tasks end quietly when the runner is dropped.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/KorvantoApp/engines/RecorderEngine.h"
#include "app/KorvantoApp/storage/Storage.h"
#include "app/KorvantoApp/takes/TakeFile.h"
#include "app/KorvantoApp/takes/TakeSource.h"
#include "core/capture/CaptureOptions.h"
#include "platform/exec/Task.h"

namespace korvanto {

class RecorderEnvironment;

// A take file's session folder could not be made: the storage's text for the user.
struct TakePrepareError : std::exception {
    explicit TakePrepareError(std::string text) : text(std::move(text)) {}
    const char* what() const noexcept override { return text.c_str(); }
    std::string text;
};

class TakeRunner : public std::enable_shared_from_this<TakeRunner> {
public:
    struct Item {
        TakeSource source;
        TakeFile take;
        CaptureOptions options;
    };
    struct Member {
        TakeSource source;
        TakeFile take;
        std::filesystem::path dir;
        CaptureOptions options;
        std::shared_ptr<RecorderEngine> engine;
        std::optional<std::string> startError;  // the user text of a failed start
        std::optional<double> lostAt;           // recording seconds at which its recorder was lost
        std::optional<Delivered> delivered;
        std::optional<std::string> deliveryError;
    };
    struct StopResult {
        std::size_t index = 0;
        EngineFiles files;
    };

    static std::shared_ptr<TakeRunner> create() { return std::shared_ptr<TakeRunner>(new TakeRunner()); }

    std::vector<Member> members;

    // For each item: a new session folder (an error throws `TakePrepareError` at once; members prepared
    // before stay), its take file, a busy mark and a fresh engine.
    void prepare(const std::vector<Item>& items, RecorderEnvironment& env, const Storage& storage);
    // Every member waits behind the start gate (`startGated`, no `startAtHost`).
    void useStartGate();
    // Every member's engine supports the start gate (true without members).
    bool supportsStartGate() const;
    // Starts every member's engine at once; completes when all returned. A failed member gets its
    // `startError`, loses its busy mark and its folder.
    Task<void> start();
    // Positions of the members without a start error whose engine has not reached the gate.
    std::vector<std::size_t> notReady() const;
    void releaseStart(const MediaTime& at);
    // The members that are newly lost (their `lostAt` set to `clock`), each reported once.
    std::vector<Member> checkLost(double clock);
    // The engine of the first member that started and still records (its recorder not lost); none when
    // no such member is left.
    std::shared_ptr<RecorderEngine> stillRecording() const;
    void pause(const MediaTime& at);
    void resume(const MediaTime& at);
    void stopClick(const MediaTime& at);
    // Stop click, then every running member's engine stopped at once; results by index.
    Task<std::vector<StopResult>> stop(MediaTime at);
    // Each result delivered into the take's folder, one after the other; a failure marks the session
    // unfinished with a note and sets `deliveryError`.
    Task<void> deliver(std::vector<StopResult> results, Storage storage, DeliveryFormat format, bool keepTracks);
    // Cancels every start, stops the running engines, removes every folder, empties the list.
    Task<void> discard();
    // Empties the list without touching engines or folders.
    void reset() { members.clear(); }

private:
    TakeRunner() = default;
    bool running(const Member& m) const { return !m.startError; }
};

}  // namespace korvanto
