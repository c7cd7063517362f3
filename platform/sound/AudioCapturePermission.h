#pragma once
// Permission to record the sound of other applications.
//
// The sound server has no such permission: any client of the user's server may record any of its
// monitors and move any stream. The permission is therefore `granted` when the server answers and
// `unknown` when it does not; `denied` and `notAsked` never come up here but stay, so that callers handle
// every state other platforms know.

#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/sound/SoundServer.h"

namespace korvanto {

enum class AudioCapturePermission : std::uint8_t { granted, denied, notAsked, unknown };

// "granted", "DENIED", "not asked yet", "unknown (cannot be read)".
std::string_view audioCapturePermissionNote(AudioCapturePermission permission);

// Read without asking anything: `granted` when `server` is connected, else `unknown`.
AudioCapturePermission currentAudioCapturePermission(const SoundServer* server);
// The same with a short connection of its own.
AudioCapturePermission currentAudioCapturePermission();

// Nothing to ask: calls `done` at once, on the calling thread, with whether the permission is granted.
void requestAudioCapturePermission(const std::function<void(bool)>& done);

}  // namespace korvanto
