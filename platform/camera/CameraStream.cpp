#include "platform/camera/CameraStream.h"

#include <cerrno>
#include <utility>

#include "platform/camera/linux/V4L2Camera.h"
#include "platform/camera/synthetic/SyntheticCamera.h"

namespace korvanto {

std::string_view cameraErrorText(CameraError error) {
    switch (error) {
        case CameraError::notFound: return "the camera could not be opened";
        case CameraError::busy: return "the camera is busy";
        case CameraError::denied: return "no permission to open the camera";
        case CameraError::unreadable: return "the camera's picture cannot be read";
    }
    return "the camera failed";
}

CameraError cameraErrorFromErrno(int error) {
    switch (error) {
        case EBUSY: return CameraError::busy;
        case EACCES:
        case EPERM: return CameraError::denied;
        case ENOENT:
        case ENXIO:
        case ENOTDIR: return CameraError::notFound;
        default: return CameraError::unreadable;
    }
}

CameraStream::~CameraStream() = default;

int CameraStream::addConsumer(Consumer consumer) {
    std::lock_guard lock(mutex_);
    const int id = nextID_++;
    consumers_.emplace_back(id, std::move(consumer));
    return id;
}

void CameraStream::removeConsumer(int id) {
    std::lock_guard calls(callMutex_);
    std::lock_guard lock(mutex_);
    std::erase_if(consumers_, [id](const auto& entry) { return entry.first == id; });
}

void CameraStream::setEndHandler(EndHandler handler) {
    std::lock_guard calls(callMutex_);
    std::optional<CameraError> ended;
    {
        std::lock_guard lock(mutex_);
        ended = std::exchange(endedUnheard_, std::nullopt);
        if (!ended) {
            endHandler_ = std::move(handler);
            return;
        }
    }
    // The stream ended before anyone listened (a camera unplugged just after it was opened).
    if (handler) handler(*ended);
}

std::int64_t CameraStream::delivered() const {
    std::lock_guard lock(mutex_);
    return delivered_;
}

std::int64_t CameraStream::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

void CameraStream::deliver(const CameraFrame& frame) {
    std::lock_guard calls(callMutex_);
    std::vector<std::pair<int, Consumer>> consumers;
    {
        std::lock_guard lock(mutex_);
        ++delivered_;
        consumers = consumers_;
    }
    for (const auto& entry : consumers) entry.second(frame);
}

void CameraStream::noteDropped() {
    std::lock_guard lock(mutex_);
    ++dropped_;
}

void CameraStream::end(CameraError error) {
    std::lock_guard calls(callMutex_);
    EndHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = std::exchange(endHandler_, nullptr);
        if (!handler) endedUnheard_ = error;
    }
    if (handler) handler(error);
}

void CameraStream::clearConsumers() {
    std::lock_guard calls(callMutex_);
    std::lock_guard lock(mutex_);
    consumers_.clear();
    endHandler_ = nullptr;
    endedUnheard_.reset();
}

std::vector<CameraDevice> availableCameras() {
    std::vector<CameraDevice> cameras = listCameras();
    if (auto fake = SyntheticCamera::fromEnvironment()) cameras.push_back(SyntheticCamera::device());
    return cameras;
}

CameraOpenResult openCamera(const std::string& uid) {
    if (uid == SyntheticCamera::uid) {
        auto setup = SyntheticCamera::fromEnvironment();
        if (!setup) return {nullptr, CameraError::notFound};
        return SyntheticCamera::open(*setup);
    }
    for (const CameraDevice& device : listCameras())
        if (device.uid == uid) return V4L2Camera::open(device, V4L2Device::system());
    return {nullptr, CameraError::notFound};
}

}  // namespace korvanto
