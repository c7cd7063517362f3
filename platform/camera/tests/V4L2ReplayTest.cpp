// The V4L2 camera against replayed device answers: a typical UVC camera offering MJPEG and YUYV, a
// YUYV-only one, and devices that refuse (busy, no permission, no capture, unknown formats only, gone
// while streaming). Pictures are made by ffmpeg; the camera's 4:2:0 BT.709 pictures are compared with the
// same source's RGB turned into BT.709 (PSNR), and the kernel's monotonic stamps are kept.

#include <linux/videodev2.h>

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/camera/linux/V4L2Camera.h"
#include "platform/media/MediaTime.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

struct Size {
    int width, height, fps;
};
struct Format {
    std::uint32_t pixelFormat;
    std::vector<Size> sizes;
};

// A scripted camera: what it offers, how it opens, and the pictures it sends, each stamped 5 ms before
// it is dequeued on CLOCK_MONOTONIC.
class ReplayDevice final : public V4L2Device {
public:
    int openErrno = 0;
    std::uint32_t capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    std::vector<Format> formats;
    std::deque<std::string> pictures;
    int endErrno = 0;  // after the last picture: 0 (nothing more comes) or the error DQBUF answers
    bool held = false;  // nothing is ready until `release`: the test attaches before the first picture

    std::mutex mutex;
    v4l2_pix_format asked{};
    std::vector<std::int64_t> stamps;
    bool closed = false;
    bool endAnswered = false;  // DQBUF has answered `endErrno`

    void release() {
        std::lock_guard lock(mutex);
        held = false;
    }

    int open(const std::filesystem::path&) override { return openErrno ? -openErrno : 7; }
    void close(int) override {
        std::lock_guard lock(mutex);
        closed = true;
    }
    void* map(int, std::size_t length, off_t offset) override {
        std::lock_guard lock(mutex);
        const std::size_t index = std::size_t(offset) / kBufferSize;
        if (index >= buffers_.size() || length != kBufferSize) return nullptr;
        return buffers_[index].data();
    }
    void unmap(void*, std::size_t) override {}
    int poll(int, int) override {
        {
            std::lock_guard lock(mutex);
            if (!held && !queued_.empty() && (!pictures.empty() || endErrno)) return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return 0;
    }
    int ioctl(int, unsigned long request, void* argument) override {
        std::lock_guard lock(mutex);
        switch (request) {
            case VIDIOC_QUERYCAP: {
                auto* caps = static_cast<v4l2_capability*>(argument);
                caps->capabilities = capabilities | V4L2_CAP_DEVICE_CAPS;
                caps->device_caps = capabilities;
                return 0;
            }
            case VIDIOC_ENUM_FMT: {
                auto* description = static_cast<v4l2_fmtdesc*>(argument);
                if (description->index >= formats.size()) return -EINVAL;
                description->pixelformat = formats[description->index].pixelFormat;
                return 0;
            }
            case VIDIOC_ENUM_FRAMESIZES: {
                auto* size = static_cast<v4l2_frmsizeenum*>(argument);
                const Format* format = find(size->pixel_format);
                if (!format || size->index >= format->sizes.size()) return -EINVAL;
                size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
                size->discrete.width = std::uint32_t(format->sizes[size->index].width);
                size->discrete.height = std::uint32_t(format->sizes[size->index].height);
                return 0;
            }
            case VIDIOC_ENUM_FRAMEINTERVALS: {
                auto* interval = static_cast<v4l2_frmivalenum*>(argument);
                const Format* format = find(interval->pixel_format);
                if (!format || interval->index > 0) return -EINVAL;
                for (const Size& size : format->sizes)
                    if (std::uint32_t(size.width) == interval->width && std::uint32_t(size.height) == interval->height) {
                        interval->type = V4L2_FRMIVAL_TYPE_DISCRETE;
                        interval->discrete = {1, std::uint32_t(size.fps)};
                        return 0;
                    }
                return -EINVAL;
            }
            case VIDIOC_S_FMT:
                asked = static_cast<v4l2_format*>(argument)->fmt.pix;
                return 0;
            case VIDIOC_S_PARM:
            case VIDIOC_STREAMON:
            case VIDIOC_STREAMOFF: return 0;
            case VIDIOC_REQBUFS: {
                auto* request = static_cast<v4l2_requestbuffers*>(argument);
                request->count = std::min<std::uint32_t>(request->count, 3);
                buffers_.assign(request->count, std::vector<std::uint8_t>(kBufferSize));
                return 0;
            }
            case VIDIOC_QUERYBUF: {
                auto* buffer = static_cast<v4l2_buffer*>(argument);
                if (buffer->index >= buffers_.size()) return -EINVAL;
                buffer->length = kBufferSize;
                buffer->m.offset = buffer->index * kBufferSize;
                return 0;
            }
            case VIDIOC_QBUF:
                queued_.push_back(static_cast<v4l2_buffer*>(argument)->index);
                return 0;
            case VIDIOC_DQBUF: {
                if (queued_.empty()) return -EAGAIN;
                if (pictures.empty()) {
                    if (!endErrno) return -EAGAIN;
                    endAnswered = true;
                    return -endErrno;
                }
                auto* buffer = static_cast<v4l2_buffer*>(argument);
                buffer->index = queued_.front();
                queued_.pop_front();
                const std::string picture = std::move(pictures.front());
                pictures.pop_front();
                std::memcpy(buffers_[buffer->index].data(), picture.data(), std::min(picture.size(), kBufferSize));
                buffer->bytesused = std::uint32_t(std::min(picture.size(), kBufferSize));
                buffer->flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
                const std::int64_t stamp = hostNow().value - 5'000'000;
                buffer->timestamp.tv_sec = stamp / 1'000'000'000;
                buffer->timestamp.tv_usec = (stamp % 1'000'000'000) / 1000;
                stamps.push_back(stamp / 1000 * 1000);
                return 0;
            }
            default: return -ENOTTY;
        }
    }

private:
    static constexpr std::size_t kBufferSize = 1280 * 720 * 2;
    const Format* find(std::uint32_t pixelFormat) const {
        for (const Format& format : formats)
            if (format.pixelFormat == pixelFormat) return &format;
        return nullptr;
    }
    std::vector<std::vector<std::uint8_t>> buffers_;
    std::deque<std::uint32_t> queued_;
};

// The first picture of ffmpeg's test source at a size, in the given raw or coded form.
std::string source(int width, int height, const std::vector<std::string>& output) {
    std::vector<std::string> argv{"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                  "testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=1",
                                  "-frames:v", "1"};
    argv.insert(argv.end(), output.begin(), output.end());
    argv.push_back("-");
    return testing::runCommand(argv).output;
}

// How near a camera picture is to the BT.709 video-range 4:2:0 of the source's RGB (`bgra`): PSNR of the
// luma samples and of the chroma samples (each the mean of its 2 × 2 pixels' chroma).
struct Nearness {
    double luma = 0, chroma = 0;
};
Nearness psnr(const VideoFrame& decoded, const std::string& bgra) {
    if (decoded.format != PixelFormat::yuv420p || decoded.planes.size() < 3 ||
        bgra.size() != std::size_t(decoded.width) * decoded.height * 4)
        return {};
    const int w = decoded.width, h = decoded.height;
    std::vector<double> y(std::size_t(w) * h), cb(y.size()), cr(y.size());
    for (std::size_t i = 0; i < y.size(); ++i) {
        const double b = static_cast<unsigned char>(bgra[i * 4]) / 255.0, g = static_cast<unsigned char>(bgra[i * 4 + 1]) / 255.0,
                     r = static_cast<unsigned char>(bgra[i * 4 + 2]) / 255.0;
        const double l = 0.2126 * r + 0.7152 * g + 0.0722 * b;
        y[i] = 16 + 219 * l;
        cb[i] = 128 + 224 * (b - l) / 1.8556;
        cr[i] = 128 + 224 * (r - l) / 1.5748;
    }
    auto toDb = [](double sum, std::size_t count) {
        const double mse = sum / double(count);
        return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
    };
    double lumaSum = 0, chromaSum = 0;
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x) {
            const double d = decoded.planes[0][std::size_t(row) * decoded.strides[0] + x] - y[std::size_t(row) * w + x];
            lumaSum += d * d;
        }
    for (int row = 0; row < h / 2; ++row)
        for (int x = 0; x < w / 2; ++x) {
            auto mean = [&](const std::vector<double>& plane) {
                const std::size_t i = std::size_t(2 * row) * w + 2 * x;
                return (plane[i] + plane[i + 1] + plane[i + w] + plane[i + w + 1]) / 4;
            };
            const double db = decoded.planes[1][std::size_t(row) * decoded.strides[1] + x] - mean(cb);
            const double dr = decoded.planes[2][std::size_t(row) * decoded.strides[2] + x] - mean(cr);
            chromaSum += db * db + dr * dr;
        }
    return {toDb(lumaSum, std::size_t(w) * h), toDb(chromaSum, std::size_t(w / 2) * (h / 2) * 2)};
}

// Collects what a stream delivers.
struct Received {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<CameraFrame> frames;
    std::optional<CameraError> ended;

    void attach(CameraStream& stream) {
        stream.addConsumer([this](const CameraFrame& frame) {
            std::lock_guard lock(mutex);
            frames.push_back(frame);
            changed.notify_all();
        });
        stream.setEndHandler([this](CameraError error) {
            std::lock_guard lock(mutex);
            ended = error;
            changed.notify_all();
        });
    }
    template <class F>
    bool waitFor(F done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), done);
    }
};

const CameraDevice kDevice{"usb-Test_Camera-video-index0", "Test Camera", "/dev/video0"};

TEST(V4L2ReplayTest, AUvcCameraStreamsDecodedMjpegAtSevenTwentyWithItsOwnStamps) {
    // JPEG's 4:2:0 and 4:2:2 (as UVC cameras send it), both BT.601 in full range.
    const std::string jpeg = source(1280, 720, {"-q:v", "2", "-pix_fmt", "yuvj420p", "-f", "mjpeg"});
    const std::string jpeg422 = source(1280, 720, {"-q:v", "2", "-pix_fmt", "yuvj422p", "-f", "mjpeg"});
    const std::string reference = source(1280, 720, {"-pix_fmt", "bgra", "-f", "rawvideo"});
    ASSERT_GT(jpeg.size(), 1000u);
    ASSERT_GT(jpeg422.size(), 1000u);
    auto device = std::make_shared<ReplayDevice>();
    device->formats = {{V4L2_PIX_FMT_YUYV, {{640, 480, 30}, {1280, 720, 10}}},
                       {V4L2_PIX_FMT_MJPEG, {{640, 480, 30}, {1280, 720, 30}, {1920, 1080, 30}}}};
    // A good picture, a corrupt one (dropped and counted), a good one.
    device->pictures = {jpeg, std::string(2000, '\x55'), jpeg422};
    device->held = true;
    auto opened = V4L2Camera::open(kDevice, device);
    ASSERT_TRUE(opened.stream) << int(opened.error.value_or(CameraError::notFound));
    EXPECT_EQ(device->asked.pixelformat, std::uint32_t(V4L2_PIX_FMT_MJPEG));
    EXPECT_EQ(device->asked.width, 1280u);
    EXPECT_EQ(device->asked.height, 720u);
    EXPECT_EQ(opened.stream->uid(), kDevice.uid);
    Received received;
    received.attach(*opened.stream);
    device->release();
    ASSERT_TRUE(received.waitFor([&] { return received.frames.size() >= 2; }));
    EXPECT_EQ(opened.stream->dropped(), 1);
    opened.stream->stop();
    std::lock_guard lock(received.mutex);
    ASSERT_EQ(received.frames.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const CameraFrame& frame = received.frames[i];
        EXPECT_EQ(frame.picture->width, 1280);
        EXPECT_EQ(frame.picture->height, 720);
        const Nearness near = psnr(*frame.picture, reference);
        EXPECT_GE(near.luma, 40.0) << i;
        EXPECT_GE(near.chroma, 40.0) << i;
    }
    // The kernel's monotonic stamps (the first and the third picture), not the arrival.
    EXPECT_EQ(received.frames[0].hostNs, device->stamps[0]);
    EXPECT_EQ(received.frames[1].hostNs, device->stamps[2]);
    EXPECT_TRUE(device->closed);
}

TEST(V4L2ReplayTest, AYuyvCameraIsConvertedAndAnUnpluggedOneEndsItsStream) {
    const std::string yuyv = source(640, 480, {"-pix_fmt", "yuyv422", "-f", "rawvideo"});
    const std::string reference = source(640, 480, {"-pix_fmt", "bgra", "-f", "rawvideo"});
    auto device = std::make_shared<ReplayDevice>();
    device->formats = {{V4L2_PIX_FMT_YUYV, {{320, 240, 30}, {640, 480, 30}}}};
    device->pictures = {yuyv, yuyv.substr(0, 1000), yuyv};  // the short one is dropped
    device->endErrno = ENODEV;
    device->held = true;
    auto opened = V4L2Camera::open(kDevice, device);
    ASSERT_TRUE(opened.stream);
    EXPECT_EQ(device->asked.pixelformat, std::uint32_t(V4L2_PIX_FMT_YUYV));
    EXPECT_EQ(device->asked.width, 640u);
    Received received;
    received.attach(*opened.stream);
    device->release();
    ASSERT_TRUE(received.waitFor([&] { return received.ended.has_value(); }));
    EXPECT_EQ(received.ended, CameraError::unreadable);
    opened.stream->stop();
    std::lock_guard lock(received.mutex);
    ASSERT_EQ(received.frames.size(), 2u);
    const Nearness near = psnr(*received.frames[0].picture, reference);
    EXPECT_GE(near.luma, 40.0);
    EXPECT_GE(near.chroma, 40.0);
    EXPECT_EQ(opened.stream->dropped(), 1);
}

// Whether a thread of this process has that name.
bool threadRuns(const std::string& name) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        if (testing::readText(task.path() / "comm") == name + "\n") return true;
    return false;
}

// A camera unplugged right after it was opened, before anyone listened: its end is told to the handler
// set afterwards, at once.
TEST(V4L2ReplayTest, AnEndBeforeTheHandlerIsSetIsToldWhenItIsSet) {
    auto device = std::make_shared<ReplayDevice>();
    device->formats = {{V4L2_PIX_FMT_YUYV, {{640, 480, 30}}}};
    device->endErrno = ENODEV;
    auto opened = V4L2Camera::open(kDevice, device);
    ASSERT_TRUE(opened.stream);
    // The stream's thread has read the end and gone (it may not have started, nor named itself, yet when
    // the open returns).
    const auto ended = [&] {
        std::lock_guard lock(device->mutex);
        return device->endAnswered;
    };
    ASSERT_TRUE(testing::eventually([&] { return ended() && !threadRuns("korvanto.camera"); },
                                    std::chrono::seconds(10)))
        << "the stream's thread did not end";
    Received received;
    received.attach(*opened.stream);
    EXPECT_EQ(received.ended, CameraError::unreadable);
    opened.stream->stop();
}

TEST(V4L2ReplayTest, DevicesThatRefuseSayWhy) {
    struct Case {
        const char* what;
        int openErrno;
        std::uint32_t capabilities;
        std::vector<Format> formats;
        CameraError error;
    };
    const std::vector<Format> usable{{V4L2_PIX_FMT_YUYV, {{640, 480, 30}}}};
    const Case cases[] = {
        {"busy", EBUSY, V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING, usable, CameraError::busy},
        {"no permission", EACCES, V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING, usable, CameraError::denied},
        {"gone", ENOENT, V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING, usable, CameraError::notFound},
        {"no capture", 0, V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING, usable, CameraError::unreadable},
        {"unknown formats only", 0, V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING,
         {{V4L2_PIX_FMT_H264, {{1280, 720, 30}}}}, CameraError::unreadable},
        {"zero sizes", 0, V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING, {{V4L2_PIX_FMT_MJPEG, {{0, 0, 30}}}},
         CameraError::unreadable},
    };
    for (const Case& c : cases) {
        auto device = std::make_shared<ReplayDevice>();
        device->openErrno = c.openErrno;
        device->capabilities = c.capabilities;
        device->formats = c.formats;
        const auto opened = V4L2Camera::open(kDevice, device);
        EXPECT_FALSE(opened.stream) << c.what;
        EXPECT_EQ(opened.error, c.error) << c.what;
        if (!c.openErrno) {
            EXPECT_TRUE(device->closed) << c.what;
        }
    }
}

}  // namespace
}  // namespace korvanto
