#pragma once
// The cameras connected now: the video-capture devices of the kernel's video4linux class, read from
// sysfs without opening any device. A camera's `uid` stays the same across reconnects and reboots when
// udev gives it a /dev/v4l/by-id name (USB cameras); otherwise it is the device node's name.
//
// Reads the disk; any thread.

#include <filesystem>
#include <string>
#include <vector>

namespace korvanto {

struct CameraDevice {
    std::string uid;
    std::string name;             // the driver's name of the device ("HD Webcam C270")
    std::filesystem::path node;   // /dev/videoN
    bool operator==(const CameraDevice&) const = default;
};

// The capture nodes (index 0 of their device; the metadata and second nodes of one camera are left
// out), in the order of their node numbers. The folders are parameters for tests.
std::vector<CameraDevice> listCameras(const std::filesystem::path& classFolder = "/sys/class/video4linux",
                                      const std::filesystem::path& byIdFolder = "/dev/v4l/by-id",
                                      const std::filesystem::path& devFolder = "/dev");

}  // namespace korvanto
