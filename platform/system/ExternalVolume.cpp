#include "platform/system/ExternalVolume.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <charconv>
#include <fstream>
#include <set>
#include <sstream>

namespace korvanto {
namespace {

namespace fs = std::filesystem;

std::string readSmall(const fs::path& file) {
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    return text;
}

bool sysfsExternal(const fs::path& device, int depth, std::set<fs::path>& seen) {
    std::error_code ec;
    const fs::path real = fs::canonical(device, ec);
    if (ec || depth > 8 || !seen.insert(real).second) return false;
    // Devices below a USB controller carry "/usb" in their sysfs path.
    if (real.string().find("/usb") != std::string::npos) return true;
    if (readSmall(real / "removable") == "1") return true;
    // A partition: its disk is the parent folder and holds "removable".
    if (fs::exists(real / "partition", ec) && readSmall(real.parent_path() / "removable") == "1") return true;
    // A mapped device: judged by what lies below it.
    for (fs::directory_iterator it(real / "slaves", ec), end; !ec && it != end; it.increment(ec))
        if (sysfsExternal(it->path(), depth + 1, seen)) return true;
    return false;
}

}  // namespace

bool isNetworkFileSystem(std::string_view type) {
    static const std::set<std::string, std::less<>> network{
        "nfs",  "nfs4",      "cifs",       "smb",      "smb3",        "smbfs",    "ncpfs",
        "afs",  "9p",        "ceph",       "glusterfs", "fuse.sshfs", "sshfs",    "fuse.glusterfs",
        "davfs", "fuse.davfs", "fuse.rclone", "fuse.s3fs", "lustre",    "gfs2",     "ocfs2"};
    return network.contains(type);
}

std::optional<std::string> mountedFileSystemType(std::string_view mountinfo, unsigned major, unsigned minor) {
    // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue"
    std::optional<std::string> found;
    std::istringstream lines{std::string(mountinfo)};
    std::string line;
    const std::string wanted = std::to_string(major) + ":" + std::to_string(minor);
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string id, parent, devices;
        if (!(fields >> id >> parent >> devices) || devices != wanted) continue;
        const std::size_t dash = line.find(" - ");
        if (dash == std::string::npos) continue;
        std::istringstream tail(line.substr(dash + 3));
        std::string type;
        if (tail >> type) found = type;
    }
    return found;
}

bool isExternalBlockDevice(const fs::path& sysRoot, unsigned major, unsigned minor) {
    std::set<fs::path> seen;
    return sysfsExternal(sysRoot / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor)), 0, seen);
}

bool isExternalVolume(const fs::path& path) {
    fs::path probe = path;
    struct stat info {};
    while (::stat(probe.c_str(), &info) != 0) {
        if (!probe.has_relative_path() || probe == probe.parent_path()) return false;
        probe = probe.parent_path();
    }
    const unsigned maj = ::major(info.st_dev), min = ::minor(info.st_dev);
    std::ifstream in("/proc/self/mountinfo");
    std::stringstream text;
    text << in.rdbuf();
    if (auto type = mountedFileSystemType(text.str(), maj, min); type && isNetworkFileSystem(*type)) return true;
    return isExternalBlockDevice("/sys", maj, min);
}

}  // namespace korvanto
