#pragma once
// A recorder helper started ahead of the next recording and waiting, greeted, for its "start": starting a
// program as large as the helper (the capture, sound and encoding libraries) takes a noticeable part of a
// second, several on a busy machine, and that time must not lie between the user's key and the first
// picture. Its owner (the live environment, shared with the engines it makes) prepares one at launch and
// each engine after its start; a start takes the waiting helper, waits for the one still loading to
// greet (for a bounded time), and otherwise starts a helper of its own as before.
//
// One helper at a time, guarded by a lock of its own; every operation may be called from any thread. The
// loading runs on a detached thread that holds only the shared state, never the object. A waiting helper
// is let go when the object goes (its input closes and it ends), as it is with the application.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/recorder/RecorderClient.h"
#include "core/recorder/RecorderProtocol.h"

namespace korvanto {

class HelperStandby {
public:
    HelperStandby();
    ~HelperStandby();  // lets a waiting or loading helper go
    HelperStandby(const HelperStandby&) = delete;
    HelperStandby& operator=(const HelperStandby&) = delete;

    // Starts a helper (`executable` with `arguments`) on a thread of its own and keeps it once it said
    // "hello" with this protocol version; when such a helper waits or is loading already, keeps that one
    // (a helper of another program or arguments is let go first). With `expected`, the capture options the
    // next start will likely have, the helper is told them in an "expect" right after its greeting (or at
    // once, when it waits already and was told other ones), so it prepares for them while it waits.
    void prepare(const std::filesystem::path& executable, const std::vector<std::string>& arguments = {},
                 const std::optional<CaptureOptions>& expected = std::nullopt);

    // The waiting helper of `executable` with `arguments`, its messages and its exit report handed from
    // now on to `onMessage` and `onExit` (an exit that came meanwhile is reported at once). When that
    // helper is still loading, waits up to `loadingWait` for its greeting. Nullptr when none is prepared,
    // the one loading failed, ended or did not greet in time (it is then let go), or another take got it
    // first. The standby is empty afterwards.
    std::shared_ptr<RecorderClient> take(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                                         std::function<void(const RecorderMessage&)> onMessage,
                                         std::function<void(const std::string&)> onExit,
                                         std::chrono::milliseconds loadingWait);

    // Lets the helper go, waiting or loading (it ends when its input closes).
    void discard();

    // For tests and diagnostics: the process id of the helper waiting now (greeted), of the one still
    // loading, and how many takes wait for a loading one.
    std::optional<pid_t> waitingPid() const;
    std::optional<pid_t> loadingPid() const;
    std::size_t takesWaiting() const;

private:
    struct State;
    const std::shared_ptr<State> state_;
};

}  // namespace korvanto
