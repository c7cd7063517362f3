#pragma once
// Free space and identity of the file system that holds a path.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace korvanto {

struct VolumeSpace {
    std::int64_t freeBytes = 0;        // space an unprivileged user may still write (f_bavail * f_frsize)
    std::uint64_t device = 0;          // st_dev: equal devices mean the same file system
    std::filesystem::path mountPoint;  // where that file system is mounted ("/" when unknown)

    bool operator==(const VolumeSpace&) const = default;
};

// The volume of `path`, or of its nearest existing parent when `path` does not exist yet (a folder that
// will be created on first use). nullopt when not even "/" can be examined.
std::optional<VolumeSpace> volumeSpace(const std::filesystem::path& path);

}  // namespace korvanto
