#pragma once
// Whether a folder lies on a volume that is not part of the machine: a removable or USB block device,
// or a network file system. A save folder there may vanish while a recording is written.
//
// Reads /proc/self/mountinfo and /sys; any thread; never fails loudly (what cannot be read counts as
// internal).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvanto {

// True for the file-system types of network shares (nfs, cifs/smb, sshfs, 9p, ceph, glusterfs, …).
bool isNetworkFileSystem(std::string_view type);

// The file-system type of the mount with the given device numbers in the text of a mountinfo file
// (the last one listed wins, as later mounts cover earlier ones); nullopt when none matches.
std::optional<std::string> mountedFileSystemType(std::string_view mountinfo, unsigned major, unsigned minor);

// Whether the block device MAJ:MIN under the sysfs root (normally "/sys") is removable or sits on a
// USB bus; a partition is judged by its disk, a mapped device (encryption, LVM) by the devices below it.
bool isExternalBlockDevice(const std::filesystem::path& sysRoot, unsigned major, unsigned minor);

// The volume of `path` (or of its nearest existing parent) is external. False when it cannot be told.
bool isExternalVolume(const std::filesystem::path& path);

}  // namespace korvanto
