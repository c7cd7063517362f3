#pragma once
// A recorder helper started ahead of the next recording and waiting, greeted, for its "start": starting a
// program as large as the helper (the capture, sound and encoding libraries) takes a noticeable part of a
// second, several on a busy machine, and that time must not lie between the user's key and the first
// picture. The application prepares one at launch and after each start; a start takes it if it is
// ready and otherwise starts a helper of its own as before.
//
// One standby per process, guarded by a lock of its own; every operation may be called from any thread.
// A waiting helper goes away by itself with the application (its input closes), as any helper does.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/recorder/RecorderClient.h"
#include "core/recorder/RecorderProtocol.h"

namespace korvanto {

namespace HelperStandby {

// Starts a helper (`executable` with `arguments`) on a thread of its own and keeps it once it said
// "hello" with this protocol version; nothing when such a helper waits or is being started already (a
// waiting helper of another program or arguments is let go first).
void prepare(const std::filesystem::path& executable, const std::vector<std::string>& arguments = {});

// The waiting helper of `executable` with `arguments` (greeted), its messages and its exit report handed
// from now on to `onMessage` and `onExit` (an exit that came meanwhile is reported at once); nullptr
// when none is ready. The standby is empty afterwards.
std::shared_ptr<RecorderClient> take(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                                     std::function<void(const RecorderMessage&)> onMessage,
                                     std::function<void(const std::string&)> onExit);

// Lets a waiting helper go (it ends when its input closes); for tests.
void discard();

// The process id of the helper waiting now (greeted), for tests and diagnostics.
std::optional<pid_t> waitingPid();

}  // namespace HelperStandby

}  // namespace korvanto
