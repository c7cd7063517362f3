#pragma once
// A running camera: one device opened once, its pictures decoded once and handed to every consumer (the
// bubble on screen, a camera file, the latency probe), since most cameras allow one reader only.
//
// Threads: frames are read, decoded and delivered on the stream's own thread "korvanto.camera.feed"
// (cut to 15 bytes by the kernel); consumers are called there, one after the other, and must return
// quickly (copy the pointer, post work). `addConsumer`, `removeConsumer` and `stop` may be called from any
// thread except the feed thread; after `removeConsumer` or `stop` returns, that consumer is never called
// again. The destructor stops.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/camera/Cameras.h"
#include "platform/media/SampleBuffer.h"

namespace korvanto {

// Why a camera cannot be opened or stopped delivering pictures.
enum class CameraError : std::uint8_t {
    notFound,    // no such camera, or it cannot be opened at all
    busy,        // another program holds it (EBUSY)
    denied,      // the device node is not readable for this user (EACCES, EPERM)
    unreadable,  // no usable picture format, or reading failed (unplugged, I/O error)
};

// English text of an error, for notes and logs.
std::string_view cameraErrorText(CameraError error);
// The error an errno of opening or configuring a device means.
CameraError cameraErrorFromErrno(int error);

// One camera picture: 4:2:0 BT.709 video range (`PixelFormat::yuv420p`, see CameraPicture.h), the camera
// file's own format, stamped with the host-clock instant (CLOCK_MONOTONIC ns) it was captured.
struct CameraFrame {
    std::shared_ptr<const VideoFrame> picture;
    std::int64_t hostNs = 0;
};

class CameraStream {
public:
    using Consumer = std::function<void(const CameraFrame&)>;
    // Called once, on the feed thread, when the stream ends by itself (the device went away or failed);
    // for an end that came before the handler was set, at once on the setting thread.
    using EndHandler = std::function<void(CameraError)>;

    virtual ~CameraStream();
    CameraStream(const CameraStream&) = delete;
    CameraStream& operator=(const CameraStream&) = delete;

    const std::string& uid() const { return uid_; }

    // Adds a consumer; its id for `removeConsumer`.
    int addConsumer(Consumer consumer);
    void removeConsumer(int id);
    void setEndHandler(EndHandler handler);

    // Stops reading and closes the device; no consumer is called afterwards. Idempotent.
    virtual void stop() = 0;

    // Pictures delivered so far, and pictures the stream dropped (corrupt compressed pictures).
    std::int64_t delivered() const;
    std::int64_t dropped() const;

protected:
    explicit CameraStream(std::string uid) : uid_(std::move(uid)) {}
    // For the implementations, on the feed thread.
    void deliver(const CameraFrame& frame);
    void noteDropped();
    void end(CameraError error);
    // Forgets every consumer and the end handler; after it returns none runs again.
    void clearConsumers();

private:
    const std::string uid_;
    mutable std::mutex mutex_;
    std::mutex callMutex_;  // held while consumers run, so removal waits for a running call
    std::vector<std::pair<int, Consumer>> consumers_;
    EndHandler endHandler_;
    std::optional<CameraError> endedUnheard_;  // an end that came while no handler was set
    int nextID_ = 1;
    std::int64_t delivered_ = 0;
    std::int64_t dropped_ = 0;
};

// What opening a camera gave: a running stream, or why there is none.
struct CameraOpenResult {
    std::shared_ptr<CameraStream> stream;
    std::optional<CameraError> error;
};

// The cameras that can be chosen: the kernel's capture devices (`listCameras`), then the synthetic test
// camera when the environment's `KORVANTO_FAKE_CAMERA` asks for one (see SyntheticCamera.h).
std::vector<CameraDevice> availableCameras();

// Opens a camera of `availableCameras()` by its uid and starts its stream. A uid is looked up, never
// used as a path.
CameraOpenResult openCamera(const std::string& uid);

}  // namespace korvanto
