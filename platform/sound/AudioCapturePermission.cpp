#include "platform/sound/AudioCapturePermission.h"

namespace korvanto {

std::string_view audioCapturePermissionNote(AudioCapturePermission permission) {
    switch (permission) {
        case AudioCapturePermission::granted: return "granted";
        case AudioCapturePermission::denied: return "DENIED";
        case AudioCapturePermission::notAsked: return "not asked yet";
        case AudioCapturePermission::unknown: return "unknown (cannot be read)";
    }
    return "unknown (cannot be read)";
}

AudioCapturePermission currentAudioCapturePermission(const SoundServer* server) {
    return server && server->isConnected() ? AudioCapturePermission::granted : AudioCapturePermission::unknown;
}

AudioCapturePermission currentAudioCapturePermission() {
    auto server = SoundServer::connect("Lumbrevix permission check");
    return currentAudioCapturePermission(server.get());
}

void requestAudioCapturePermission(const std::function<void(bool)>& done) {
    if (done) done(currentAudioCapturePermission() == AudioCapturePermission::granted);
}

}  // namespace korvanto
