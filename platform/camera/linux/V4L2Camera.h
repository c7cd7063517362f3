#pragma once
// Cameras on video4linux2: the device opened once, a picture mode chosen (MJPEG before YUYV, the size
// nearest 1280 × 720, the rate nearest 30), memory-mapped buffers streamed, each picture decoded (MJPEG
// through libavcodec) and converted once, for every consumer, to the cameras' 4:2:0 (CameraPicture.h).
//
// Every kernel call goes through `V4L2Device`, so the device's answers can be replayed in tests.
// Threads: `open` blocks its caller for the device's set-up (tens of milliseconds); pictures are read on
// the stream's feed thread.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "platform/camera/CameraStream.h"

namespace korvanto {

// The kernel calls of a device; each answers 0 (or a descriptor, a count) or a negative errno.
class V4L2Device {
public:
    virtual ~V4L2Device() = default;
    virtual int open(const std::filesystem::path& node) = 0;  // a descriptor or -errno
    virtual int ioctl(int fd, unsigned long request, void* argument) = 0;
    virtual void* map(int fd, std::size_t length, off_t offset) = 0;  // nullptr on failure
    virtual void unmap(void* address, std::size_t length) = 0;
    virtual int poll(int fd, int timeoutMs) = 0;  // > 0 readable, 0 timed out, -errno
    virtual void close(int fd) = 0;

    // The kernel itself.
    static std::shared_ptr<V4L2Device> system();
};

// One picture mode a device offers.
struct V4L2Mode {
    std::uint32_t pixelFormat = 0;  // V4L2_PIX_FMT_MJPEG or V4L2_PIX_FMT_YUYV
    int width = 0;
    int height = 0;
    int fps = 0;  // pictures a second, 0 when the device names no interval
    bool operator==(const V4L2Mode&) const = default;
};

class V4L2Camera {
public:
    // The mode to ask for among the offered ones (unknown formats and empty sizes left out): MJPEG
    // before YUYV, then the size nearest 1280 × 720 (by pixel count, the smaller on a tie), then the
    // rate nearest 30; nothing when no mode is usable.
    static std::optional<V4L2Mode> chooseMode(const std::vector<V4L2Mode>& offered);

    // The host instant of a picture: the kernel's stamp only when it is on CLOCK_MONOTONIC
    // (V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC), not after its arrival, not more than a second before it and
    // after the previous picture's; otherwise its arrival.
    static std::int64_t pictureTime(bool monotonicStamp, std::int64_t stampNs, std::int64_t arrivalNs,
                                    std::optional<std::int64_t> previousNs);

    // Opens the device, chooses and sets the mode and starts streaming.
    static CameraOpenResult open(const CameraDevice& device, std::shared_ptr<V4L2Device> kernel);
};

}  // namespace korvanto
