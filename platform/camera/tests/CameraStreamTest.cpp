// The camera layer without a camera: the synthetic camera's settings, its stream (pictures at its rate,
// each carrying the host instant it is stamped with, to every consumer), the choice of a V4L2 mode, the
// picture time taken from kernel stamps, and errno values as camera errors.

#include <linux/videodev2.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/camera/CameraStream.h"
#include "platform/camera/linux/V4L2Camera.h"
#include "platform/camera/synthetic/SyntheticCamera.h"
#include "platform/media/MediaTime.h"
#include "testsupport/ScopedEnvironment.h"

namespace korvanto {
namespace {

using FakeSetup = SyntheticCamera::Setup;

TEST(SyntheticCameraTest, SettingsAreReadOrRefused) {
    struct Case {
        const char* value;
        std::optional<FakeSetup> expected;
    };
    const Case cases[] = {
        {"pattern:1280x720@30", FakeSetup{1280, 720, 30, std::nullopt}},
        {"pattern:320x240@15", FakeSetup{320, 240, 15, std::nullopt}},
        {"error:busy", FakeSetup{1280, 720, 30, CameraError::busy}},
        {"error:denied", FakeSetup{1280, 720, 30, CameraError::denied}},
        {"error:unreadable", FakeSetup{1280, 720, 30, CameraError::unreadable}},
        {"error:gone", std::nullopt},
        {"pattern:1280x720", std::nullopt},
        {"pattern:1280x720@0", std::nullopt},
        {"pattern:15x15@30", std::nullopt},
        {"pattern:641x480@30", std::nullopt},
        {"pattern:-640x480@30", std::nullopt},
        {"pattern:640x480@30fps", std::nullopt},
        {"", std::nullopt},
        {"video0", std::nullopt},
    };
    for (const Case& c : cases) {
        std::string problem;
        EXPECT_EQ(SyntheticCamera::parse(c.value, &problem), c.expected) << c.value;
        EXPECT_EQ(problem.empty(), c.expected.has_value()) << c.value;
    }
}

TEST(SyntheticCameraTest, ListedAndOpenedOnlyWhenAskedFor) {
    {
        testing::ScopedEnvironment env;
        env.set(SyntheticCamera::environmentVariable, std::nullopt);
        for (const auto& camera : availableCameras()) EXPECT_NE(camera.uid, SyntheticCamera::uid);
        EXPECT_EQ(openCamera(SyntheticCamera::uid).error, CameraError::notFound);
    }
    {
        testing::ScopedEnvironment env;
        env.set(SyntheticCamera::environmentVariable, "pattern:nonsense");
        for (const auto& camera : availableCameras()) EXPECT_NE(camera.uid, SyntheticCamera::uid);
    }
    testing::ScopedEnvironment env;
        env.set(SyntheticCamera::environmentVariable, "error:busy");
    const auto cameras = availableCameras();
    ASSERT_FALSE(cameras.empty());
    EXPECT_EQ(cameras.back(), SyntheticCamera::device());
    EXPECT_EQ(cameras.back().name, "Testkaamera");
    const auto opened = openCamera(SyntheticCamera::uid);
    EXPECT_EQ(opened.stream, nullptr);
    EXPECT_EQ(opened.error, CameraError::busy);
    // A uid is looked up, never opened as a path.
    EXPECT_EQ(openCamera("/dev/null").error, CameraError::notFound);
    EXPECT_EQ(openCamera("../../dev/video0").error, CameraError::notFound);
}

TEST(SyntheticCameraTest, StreamStampsEveryPictureForEveryConsumer) {
    testing::ScopedEnvironment env;
        env.set(SyntheticCamera::environmentVariable, "pattern:320x240@50");
    const auto opened = openCamera(SyntheticCamera::uid);
    ASSERT_TRUE(opened.stream);
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<CameraFrame> first, second;
    const std::int64_t before = hostNow().value;
    opened.stream->addConsumer([&](const CameraFrame& frame) {
        std::lock_guard lock(mutex);
        first.push_back(frame);
        arrived.notify_all();
    });
    const int secondID = opened.stream->addConsumer([&](const CameraFrame& frame) {
        std::lock_guard lock(mutex);
        second.push_back(frame);
    });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(5), [&] { return first.size() >= 5; }));
    }
    opened.stream->removeConsumer(secondID);
    std::size_t secondAtRemoval;
    {
        std::lock_guard lock(mutex);
        secondAtRemoval = second.size();
        EXPECT_GE(secondAtRemoval, 4u);
    }
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(5), [&] { return first.size() >= 10; }));
    }
    opened.stream->stop();
    const std::int64_t after = hostNow().value;
    std::lock_guard lock(mutex);
    EXPECT_EQ(second.size(), secondAtRemoval);
    std::int64_t previous = before;
    for (const CameraFrame& frame : first) {
        ASSERT_TRUE(frame.picture);
        EXPECT_EQ(frame.picture->width, 320);
        EXPECT_EQ(frame.picture->height, 240);
        EXPECT_GE(frame.hostNs, previous);
        EXPECT_LE(frame.hostNs, after);
        EXPECT_EQ(SyntheticCamera::readStamp(*frame.picture), frame.hostNs);
        previous = frame.hostNs;
    }
    // Pictures follow one another: the bar has moved between two of them.
    EXPECT_NE(first[1].picture->planes[0], first[2].picture->planes[0]);
}

TEST(V4L2CameraTest, ModeChoice) {
    constexpr std::uint32_t mjpeg = V4L2_PIX_FMT_MJPEG, yuyv = V4L2_PIX_FMT_YUYV, h264 = V4L2_PIX_FMT_H264;
    struct Case {
        const char* what;
        std::vector<V4L2Mode> offered;
        std::optional<V4L2Mode> chosen;
    };
    const Case cases[] = {
        {"a UVC camera: MJPEG 720p30 before YUYV",
         {{yuyv, 640, 480, 30}, {yuyv, 1280, 720, 10}, {mjpeg, 640, 480, 30}, {mjpeg, 1280, 720, 30}, {mjpeg, 1920, 1080, 30}},
         V4L2Mode{mjpeg, 1280, 720, 30}},
        {"YUYV only: the size nearest 720p", {{yuyv, 640, 480, 30}, {yuyv, 1280, 960, 15}, {yuyv, 320, 240, 30}},
         V4L2Mode{yuyv, 1280, 960, 15}},
        {"the rate nearest 30", {{mjpeg, 1280, 720, 60}, {mjpeg, 1280, 720, 25}, {mjpeg, 1280, 720, 15}},
         V4L2Mode{mjpeg, 1280, 720, 25}},
        {"unknown formats only", {{h264, 1280, 720, 30}}, std::nullopt},
        {"zero and tiny sizes", {{mjpeg, 0, 0, 30}, {yuyv, 8, 8, 30}}, std::nullopt},
        {"nothing offered", {}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(V4L2Camera::chooseMode(c.offered), c.chosen) << c.what;
}

TEST(V4L2CameraTest, PictureTimeTakesOnlyMonotonicStampsThatMakeSense) {
    constexpr std::int64_t arrival = 10'000'000'000, ms = 1'000'000;
    struct Case {
        const char* what;
        bool monotonic;
        std::int64_t stamp;
        std::optional<std::int64_t> previous;
        std::int64_t expected;
    };
    const Case cases[] = {
        {"monotonic stamp", true, arrival - 30 * ms, std::nullopt, arrival - 30 * ms},
        {"after the previous picture", true, arrival - 30 * ms, arrival - 63 * ms, arrival - 30 * ms},
        {"wall-clock stamp", false, arrival - 30 * ms, std::nullopt, arrival},
        {"stamp ahead of arrival", true, arrival + ms, std::nullopt, arrival},
        {"stamp far in the past", true, arrival - 2000 * ms, std::nullopt, arrival},
        {"stamp going back", true, arrival - 30 * ms, arrival - 20 * ms, arrival},
    };
    for (const Case& c : cases)
        EXPECT_EQ(V4L2Camera::pictureTime(c.monotonic, c.stamp, arrival, c.previous), c.expected) << c.what;
}

TEST(V4L2CameraTest, ErrnoValuesAsCameraErrors) {
    EXPECT_EQ(cameraErrorFromErrno(EBUSY), CameraError::busy);
    EXPECT_EQ(cameraErrorFromErrno(EACCES), CameraError::denied);
    EXPECT_EQ(cameraErrorFromErrno(EPERM), CameraError::denied);
    EXPECT_EQ(cameraErrorFromErrno(ENOENT), CameraError::notFound);
    EXPECT_EQ(cameraErrorFromErrno(ENODEV), CameraError::unreadable);
    EXPECT_EQ(cameraErrorFromErrno(EIO), CameraError::unreadable);
}

}  // namespace
}  // namespace korvanto
