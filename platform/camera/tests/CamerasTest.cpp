// The camera list from a made-up sysfs class folder and by-id folder: capture nodes only, stable names
// where udev gave them, node order, and odd entries left alone.

#include "platform/camera/Cameras.h"

#include <fstream>

#include <gtest/gtest.h>

#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

void node(const std::filesystem::path& classFolder, const std::string& name, const std::string& label,
          const std::string& index) {
    std::filesystem::create_directories(classFolder / name);
    if (!label.empty()) std::ofstream(classFolder / name / "name") << label << "\n";
    if (!index.empty()) std::ofstream(classFolder / name / "index") << index << "\n";
}

TEST(CamerasTest, CaptureNodesWithStableNamesInNodeOrder) {
    testing::TempDir dir;
    const auto cls = dir.path() / "class", byId = dir.path() / "by-id";
    std::filesystem::create_directories(byId);
    node(cls, "video10", "Integrated Camera", "0");
    node(cls, "video2", "HD Webcam C270", "0");
    node(cls, "video3", "HD Webcam C270", "1");  // the same camera's metadata node
    node(cls, "video4", "", "");                  // an old driver: no index, no name
    node(cls, "vbi0", "Teletext", "0");
    node(cls, "videox", "Broken", "0");
    std::filesystem::create_symlink("../../video2", byId / "usb-046d_HD_Webcam_C270_AB12-video-index0");
    std::filesystem::create_symlink("../../video3", byId / "usb-046d_HD_Webcam_C270_AB12-video-index1");
    std::filesystem::create_symlink("../../video2", byId / "usb-046d_C270-video-index0");

    const auto cameras = listCameras(cls, byId, "/dev");
    ASSERT_EQ(cameras.size(), 3u);
    EXPECT_EQ(cameras[0], (CameraDevice{"usb-046d_C270-video-index0", "HD Webcam C270", "/dev/video2"}));
    EXPECT_EQ(cameras[1], (CameraDevice{"video4", "video4", "/dev/video4"}));
    EXPECT_EQ(cameras[2], (CameraDevice{"video10", "Integrated Camera", "/dev/video10"}));
}

TEST(CamerasTest, NoVideoClassMeansNoCameras) {
    testing::TempDir dir;
    EXPECT_TRUE(listCameras(dir.path() / "missing", dir.path() / "missing-too").empty());
}

}  // namespace
}  // namespace korvanto
