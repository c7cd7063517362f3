#include "platform/system/VolumeSpace.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <limits>
#include <sstream>
#include <string>

#include "platform/system/Files.h"

namespace korvanto {
namespace {

// Undoes the octal escapes of /proc/self/mountinfo ("\040" for a blank).
std::string unescapeMountField(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string::npos) {
                out += static_cast<char>(std::stoi(digits, nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

// The mount point whose "major:minor" equals the device; the longest one when several match (bind
// mounts), which is the one nearest to the examined path in the usual layouts.
std::filesystem::path mountPointOf(std::uint64_t device, const std::filesystem::path& path) {
    auto text = readFile("/proc/self/mountinfo", 16 << 20);
    if (!text) return "/";
    const std::string wanted =
        std::to_string(major(device)) + ":" + std::to_string(minor(device));
    std::filesystem::path best;
    std::istringstream lines(*text);
    std::string line;
    const std::string pathText = path.string();
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string id, parent, majorMinor, root, mountPoint;
        if (!(fields >> id >> parent >> majorMinor >> root >> mountPoint)) continue;
        if (majorMinor != wanted) continue;
        const std::string point = unescapeMountField(mountPoint);
        const bool contains = point == "/" || pathText == point || pathText.rfind(point + "/", 0) == 0;
        if (contains && point.size() >= best.string().size()) best = point;
    }
    return best.empty() ? std::filesystem::path("/") : best;
}

}  // namespace

std::optional<VolumeSpace> volumeSpace(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path probe = std::filesystem::absolute(path, error);
    if (error) probe = path;
    probe = probe.lexically_normal();
    while (true) {
        struct stat info {};
        struct statvfs space {};
        if (::stat(probe.c_str(), &info) == 0 && ::statvfs(probe.c_str(), &space) == 0) {
            const unsigned long long bytes =
                static_cast<unsigned long long>(space.f_bavail) * space.f_frsize;
            VolumeSpace result;
            result.freeBytes = bytes > static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max())
                                   ? std::numeric_limits<std::int64_t>::max()
                                   : static_cast<std::int64_t>(bytes);
            result.device = info.st_dev;
            result.mountPoint = mountPointOf(info.st_dev, probe);
            return result;
        }
        if (!probe.has_relative_path()) return std::nullopt;
        probe = probe.parent_path();
    }
}

}  // namespace korvanto
