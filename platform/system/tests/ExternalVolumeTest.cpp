#include "platform/system/ExternalVolume.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text << "\n";
}

TEST(ExternalVolume, MountTypesNameNetworkShares) {
    const std::string mountinfo =
        "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
        "40 22 0:52 / /mnt/share rw - cifs //server/share rw\n"
        "41 22 8:17 / /media/stick rw - vfat /dev/sdb1 rw\n"
        "42 41 8:17 / /media/stick rw - exfat /dev/sdb1 rw\n"
        "broken line\n";
    EXPECT_EQ(mountedFileSystemType(mountinfo, 259, 2), "ext4");
    EXPECT_EQ(mountedFileSystemType(mountinfo, 0, 52), "cifs");
    EXPECT_EQ(mountedFileSystemType(mountinfo, 8, 17), "exfat") << "the later mount covers the earlier";
    EXPECT_EQ(mountedFileSystemType(mountinfo, 9, 9), std::nullopt);
    for (const char* type : {"nfs", "nfs4", "cifs", "smb3", "fuse.sshfs", "9p"}) EXPECT_TRUE(isNetworkFileSystem(type)) << type;
    for (const char* type : {"ext4", "btrfs", "vfat", "tmpfs", "fuse"}) EXPECT_FALSE(isNetworkFileSystem(type)) << type;
}

// A small sysfs tree: an internal disk, a USB stick, a removable card reader, an encrypted volume on the
// stick, and an encrypted volume on the internal disk.
TEST(ExternalVolume, BlockDevicesAreJudgedByTheirDiskBusAndWhatLiesBelow) {
    testing::TempDir sys;
    const fs::path devices = sys / "devices";
    const fs::path nvme = devices / "pci0000:00" / "0000:00:1d.0" / "nvme" / "nvme0" / "nvme0n1";
    write(nvme / "removable", "0");
    write(nvme / "nvme0n1p2" / "partition", "2");
    const fs::path stick = devices / "pci0000:00" / "0000:00:14.0" / "usb2" / "2-1" / "host6" / "block" / "sdb";
    write(stick / "removable", "0");
    write(stick / "sdb1" / "partition", "1");
    const fs::path card = devices / "platform" / "mmc" / "mmcblk0";
    write(card / "removable", "1");
    write(card / "mmcblk0p1" / "partition", "1");
    const fs::path dmStick = devices / "virtual" / "block" / "dm-0";
    write(dmStick / "removable", "0");
    fs::create_directories(dmStick / "slaves");
    fs::create_directory_symlink(stick / "sdb1", dmStick / "slaves" / "sdb1");
    const fs::path dmInternal = devices / "virtual" / "block" / "dm-1";
    write(dmInternal / "removable", "0");
    fs::create_directories(dmInternal / "slaves");
    fs::create_directory_symlink(nvme / "nvme0n1p2", dmInternal / "slaves" / "nvme0n1p2");
    const fs::path block = sys / "dev" / "block";
    fs::create_directories(block);
    fs::create_directory_symlink(nvme / "nvme0n1p2", block / "259:2");
    fs::create_directory_symlink(stick / "sdb1", block / "8:17");
    fs::create_directory_symlink(card / "mmcblk0p1", block / "179:1");
    fs::create_directory_symlink(dmStick, block / "253:0");
    fs::create_directory_symlink(dmInternal, block / "253:1");

    struct Case {
        unsigned major, minor;
        bool external;
    };
    const Case cases[] = {{259, 2, false}, {8, 17, true}, {179, 1, true}, {253, 0, true}, {253, 1, false}, {1, 1, false}};
    for (const auto& c : cases)
        EXPECT_EQ(isExternalBlockDevice(sys.path(), c.major, c.minor), c.external) << c.major << ":" << c.minor;
}

TEST(ExternalVolume, ATemporaryFolderIsInternal) {
    testing::TempDir dir;
    EXPECT_FALSE(isExternalVolume(dir / "not yet" / "made"));
}

}  // namespace
}  // namespace korvanto
