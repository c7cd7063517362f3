#include "app/KorvantoApp/shell/Shell.h"

#include <algorithm>

#include "platform/camera/synthetic/SyntheticCamera.h"

namespace korvanto {

std::vector<CameraDevice> Shell::namedCameras(std::vector<CameraDevice> devices) {
    for (CameraDevice& device : devices)
        if (device.uid == SyntheticCamera::uid) device.name = L("Testkaamera");
    return devices;
}

void Shell::clearStaleCameraChoices(AppSettings& settings) const {
    auto connected = [this](const std::optional<std::string>& uid) {
        return std::any_of(cameras_.begin(), cameras_.end(), [&](const Camera& camera) { return camera.uid == *uid; });
    };
    if (settings.cameraUID() && !connected(settings.cameraUID())) settings.cameraUID.set(std::nullopt);
    if (settings.cameraModeUID() && !connected(settings.cameraModeUID())) settings.cameraModeUID.set(std::nullopt);
}

std::optional<std::string> Shell::cameraError() const {
    if (!cameraNotice_) return std::nullopt;
    return cameraNotice_->text();
}

std::optional<std::string> Shell::screenshotMessage() const {
    if (!screenshotNotice_) return std::nullopt;
    return screenshotNotice_->text();
}

std::vector<std::string> Shell::hotkeyErrors() const {
    std::vector<std::string> texts;
    for (const auto& notice : hotkeyNotices_) texts.push_back(notice.text());
    return texts;
}

}  // namespace korvanto
