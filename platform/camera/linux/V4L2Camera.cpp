#include "platform/camera/linux/V4L2Camera.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "platform/media/MediaTime.h"

namespace korvanto {
namespace {

class SystemDevice final : public V4L2Device {
public:
    int open(const std::filesystem::path& node) override {
        const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        return fd >= 0 ? fd : -errno;
    }
    int ioctl(int fd, unsigned long request, void* argument) override {
        int result;
        do {
            result = ::ioctl(fd, request, argument);
        } while (result < 0 && errno == EINTR);
        return result >= 0 ? result : -errno;
    }
    void* map(int fd, std::size_t length, off_t offset) override {
        void* address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
        return address == MAP_FAILED ? nullptr : address;
    }
    void unmap(void* address, std::size_t length) override { ::munmap(address, length); }
    int poll(int fd, int timeoutMs) override {
        pollfd entry{fd, POLLIN, 0};
        const int result = ::poll(&entry, 1, timeoutMs);
        if (result < 0) return errno == EINTR ? 0 : -errno;
        if (result > 0 && (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) && !(entry.revents & POLLIN)) return -EIO;
        return result;
    }
    void close(int fd) override { ::close(fd); }
};

std::int64_t distanceToHD(const V4L2Mode& mode) {
    return std::llabs(std::int64_t(mode.width) * mode.height - 1280LL * 720);
}

// Pictures of the device turned into BGRA frames of the mode's size: MJPEG decoded, every picture
// converted. One per stream, used on its feed thread.
class PictureConverter {
public:
    PictureConverter(std::uint32_t format, int width, int height) : format_(format), width_(width), height_(height) {}
    ~PictureConverter() {
        if (scaler_) sws_freeContext(scaler_);
        av_frame_free(&decoded_);
        av_packet_free(&packet_);
        avcodec_free_context(&decoder_);
    }
    PictureConverter(const PictureConverter&) = delete;
    PictureConverter& operator=(const PictureConverter&) = delete;

    // The picture, or nothing when its bytes do not make one (a corrupt or short picture).
    std::shared_ptr<VideoFrame> convert(const std::uint8_t* bytes, std::size_t size) {
        if (format_ == V4L2_PIX_FMT_YUYV) {
            if (size < std::size_t(width_) * height_ * 2) return nullptr;
            const std::uint8_t* planes[4] = {bytes, nullptr, nullptr, nullptr};
            const int strides[4] = {width_ * 2, 0, 0, 0};
            return scale(planes, strides, width_, height_, AV_PIX_FMT_YUYV422);
        }
        if (!decoder_ && !openDecoder()) return nullptr;
        packet_->data = const_cast<std::uint8_t*>(bytes);
        packet_->size = int(std::min<std::size_t>(size, 1u << 30));
        if (avcodec_send_packet(decoder_, packet_) < 0) return nullptr;
        if (avcodec_receive_frame(decoder_, decoded_) < 0) return nullptr;
        auto frame = scale(decoded_->data, decoded_->linesize, decoded_->width, decoded_->height,
                           AVPixelFormat(decoded_->format));
        av_frame_unref(decoded_);
        return frame;
    }

private:
    bool openDecoder() {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
        if (!codec) return false;
        decoder_ = avcodec_alloc_context3(codec);
        decoded_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        if (!decoder_ || !decoded_ || !packet_) return false;
        decoder_->thread_count = 1;
        if (avcodec_open2(decoder_, codec, nullptr) < 0) {
            avcodec_free_context(&decoder_);
            return false;
        }
        return true;
    }

    // A picture of any size converted to a BGRA frame of the mode's size.
    std::shared_ptr<VideoFrame> scale(const std::uint8_t* const* planes, const int* strides, int width, int height,
                                      AVPixelFormat format) {
        if (width <= 0 || height <= 0 || format == AV_PIX_FMT_NONE) return nullptr;
        if (!scaler_ || width != sourceWidth_ || height != sourceHeight_ || format != sourceFormat_) {
            if (scaler_) sws_freeContext(scaler_);
            scaler_ = sws_getContext(width, height, format, width_, height_, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr,
                                     nullptr, nullptr);
            sourceWidth_ = width;
            sourceHeight_ = height;
            sourceFormat_ = format;
            if (!scaler_) return nullptr;
        }
        auto frame = std::make_shared<VideoFrame>(VideoFrame::make(width_, height_, PixelFormat::bgra));
        std::uint8_t* out[4] = {frame->planes[0].data(), nullptr, nullptr, nullptr};
        const int outStrides[4] = {frame->strides[0], 0, 0, 0};
        if (sws_scale(scaler_, planes, strides, 0, height, out, outStrides) <= 0) return nullptr;
        return frame;
    }

    const std::uint32_t format_;
    const int width_;
    const int height_;
    AVCodecContext* decoder_ = nullptr;
    AVFrame* decoded_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* scaler_ = nullptr;
    int sourceWidth_ = 0;
    int sourceHeight_ = 0;
    AVPixelFormat sourceFormat_ = AV_PIX_FMT_NONE;
};

struct MappedBuffer {
    void* address = nullptr;
    std::size_t length = 0;
};

class V4L2Stream final : public CameraStream {
public:
    V4L2Stream(std::string uid, std::shared_ptr<V4L2Device> kernel, int fd, std::vector<MappedBuffer> buffers,
               V4L2Mode mode)
        : CameraStream(std::move(uid)), kernel_(std::move(kernel)), fd_(fd), buffers_(std::move(buffers)),
          converter_(mode.pixelFormat, mode.width, mode.height) {
        thread_ = std::thread([this] { run(); });
    }
    ~V4L2Stream() override { stop(); }

    void stop() override {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        clearConsumers();
        if (fd_ < 0) return;
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        kernel_->ioctl(fd_, VIDIOC_STREAMOFF, &type);
        for (const MappedBuffer& buffer : buffers_) kernel_->unmap(buffer.address, buffer.length);
        buffers_.clear();
        kernel_->close(fd_);
        fd_ = -1;
    }

private:
    void run() {
        pthread_setname_np(pthread_self(), "korvanto.camera");
        std::optional<std::int64_t> previous;
        while (!stopping_) {
            const int ready = kernel_->poll(fd_, 100);
            if (ready == 0) continue;
            if (ready < 0) return end(CameraError::unreadable);
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            const int result = kernel_->ioctl(fd_, VIDIOC_DQBUF, &buffer);
            if (result == -EAGAIN) continue;
            if (result < 0 || buffer.index >= buffers_.size()) return end(CameraError::unreadable);
            const std::int64_t arrival = hostNow().value;
            if (!(buffer.flags & V4L2_BUF_FLAG_ERROR)) {
                const std::size_t used = std::min<std::size_t>(buffer.bytesused, buffers_[buffer.index].length);
                auto picture = converter_.convert(static_cast<const std::uint8_t*>(buffers_[buffer.index].address), used);
                if (picture) {
                    const std::int64_t stamp =
                        std::int64_t(buffer.timestamp.tv_sec) * 1'000'000'000 + std::int64_t(buffer.timestamp.tv_usec) * 1000;
                    const bool monotonic =
                        (buffer.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
                    const std::int64_t at = V4L2Camera::pictureTime(monotonic, stamp, arrival, previous);
                    previous = at;
                    deliver(CameraFrame{std::move(picture), at});
                } else {
                    noteDropped();
                }
            } else {
                noteDropped();
            }
            if (kernel_->ioctl(fd_, VIDIOC_QBUF, &buffer) < 0) return end(CameraError::unreadable);
        }
    }

    std::shared_ptr<V4L2Device> kernel_;
    int fd_;
    std::vector<MappedBuffer> buffers_;
    PictureConverter converter_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// The modes of one format: its sizes and, per size, the rate nearest 30.
void addModes(V4L2Device& kernel, int fd, std::uint32_t format, std::vector<V4L2Mode>& modes) {
    auto rateFor = [&](int width, int height) {
        int best = 0;
        for (std::uint32_t i = 0; i < 64; ++i) {
            v4l2_frmivalenum interval{};
            interval.index = i;
            interval.pixel_format = format;
            interval.width = std::uint32_t(width);
            interval.height = std::uint32_t(height);
            if (kernel.ioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) < 0) break;
            if (interval.type != V4L2_FRMIVAL_TYPE_DISCRETE) return 30;  // a range: ask for 30
            if (interval.discrete.numerator == 0) continue;
            const int fps = int(interval.discrete.denominator / interval.discrete.numerator);
            if (best == 0 || std::abs(fps - 30) < std::abs(best - 30)) best = fps;
        }
        return best;
    };
    for (std::uint32_t i = 0; i < 256; ++i) {
        v4l2_frmsizeenum size{};
        size.index = i;
        size.pixel_format = format;
        if (kernel.ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) < 0) break;
        if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            const int w = int(size.discrete.width), h = int(size.discrete.height);
            modes.push_back({format, w, h, rateFor(w, h)});
        } else {
            // A range of sizes: 1280 × 720 clamped into it.
            const auto& range = size.stepwise;
            const int w = int(std::clamp<std::uint32_t>(1280, range.min_width, range.max_width));
            const int h = int(std::clamp<std::uint32_t>(720, range.min_height, range.max_height));
            modes.push_back({format, w, h, rateFor(w, h)});
            break;
        }
    }
}

}  // namespace

std::shared_ptr<V4L2Device> V4L2Device::system() { return std::make_shared<SystemDevice>(); }

std::optional<V4L2Mode> V4L2Camera::chooseMode(const std::vector<V4L2Mode>& offered) {
    std::optional<V4L2Mode> best;
    auto rank = [](std::uint32_t format) { return format == V4L2_PIX_FMT_MJPEG ? 0 : 1; };
    for (const V4L2Mode& mode : offered) {
        if (mode.pixelFormat != V4L2_PIX_FMT_MJPEG && mode.pixelFormat != V4L2_PIX_FMT_YUYV) continue;
        if (mode.width < 16 || mode.height < 16) continue;
        if (!best) {
            best = mode;
            continue;
        }
        if (rank(mode.pixelFormat) != rank(best->pixelFormat)) {
            if (rank(mode.pixelFormat) < rank(best->pixelFormat)) best = mode;
            continue;
        }
        const auto d = distanceToHD(mode), bestD = distanceToHD(*best);
        const std::int64_t pixels = std::int64_t(mode.width) * mode.height;
        const std::int64_t bestPixels = std::int64_t(best->width) * best->height;
        if (d != bestD) {
            if (d < bestD) best = mode;
            continue;
        }
        if (pixels != bestPixels) {
            if (pixels < bestPixels) best = mode;
            continue;
        }
        if (std::abs(mode.fps - 30) < std::abs(best->fps - 30)) best = mode;
    }
    return best;
}

std::int64_t V4L2Camera::pictureTime(bool monotonicStamp, std::int64_t stampNs, std::int64_t arrivalNs,
                                     std::optional<std::int64_t> previousNs) {
    if (!monotonicStamp) return arrivalNs;
    if (stampNs > arrivalNs || stampNs < arrivalNs - 1'000'000'000) return arrivalNs;
    if (previousNs && stampNs <= *previousNs) return arrivalNs;
    return stampNs;
}

CameraOpenResult V4L2Camera::open(const CameraDevice& device, std::shared_ptr<V4L2Device> kernel) {
    const int fd = kernel->open(device.node);
    if (fd < 0) return {nullptr, cameraErrorFromErrno(-fd)};
    auto fail = [&](CameraError error) -> CameraOpenResult {
        kernel->close(fd);
        return {nullptr, error};
    };
    v4l2_capability capability{};
    if (int result = kernel->ioctl(fd, VIDIOC_QUERYCAP, &capability); result < 0)
        return fail(result == -ENOTTY ? CameraError::notFound : cameraErrorFromErrno(-result));
    const std::uint32_t caps =
        (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps : capability.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) return fail(CameraError::unreadable);

    std::vector<V4L2Mode> modes;
    for (std::uint32_t i = 0; i < 64; ++i) {
        v4l2_fmtdesc description{};
        description.index = i;
        description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (kernel->ioctl(fd, VIDIOC_ENUM_FMT, &description) < 0) break;
        if (description.pixelformat == V4L2_PIX_FMT_MJPEG || description.pixelformat == V4L2_PIX_FMT_YUYV)
            addModes(*kernel, fd, description.pixelformat, modes);
    }
    const auto mode = chooseMode(modes);
    if (!mode) return fail(CameraError::unreadable);

    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = std::uint32_t(mode->width);
    format.fmt.pix.height = std::uint32_t(mode->height);
    format.fmt.pix.pixelformat = mode->pixelFormat;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    if (int result = kernel->ioctl(fd, VIDIOC_S_FMT, &format); result < 0) return fail(cameraErrorFromErrno(-result));
    // The driver may answer with another mode: what it answers is what it sends.
    V4L2Mode chosen{format.fmt.pix.pixelformat, int(format.fmt.pix.width), int(format.fmt.pix.height), mode->fps};
    if ((chosen.pixelFormat != V4L2_PIX_FMT_MJPEG && chosen.pixelFormat != V4L2_PIX_FMT_YUYV) || chosen.width < 16 ||
        chosen.height < 16 || chosen.width > 8192 || chosen.height > 8192)
        return fail(CameraError::unreadable);
    if (mode->fps > 0) {
        v4l2_streamparm parameters{};
        parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        parameters.parm.capture.timeperframe.numerator = 1;
        parameters.parm.capture.timeperframe.denominator = std::uint32_t(mode->fps);
        kernel->ioctl(fd, VIDIOC_S_PARM, &parameters);  // a camera keeping its own rate is fine
    }

    v4l2_requestbuffers request{};
    request.count = 4;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (int result = kernel->ioctl(fd, VIDIOC_REQBUFS, &request); result < 0) return fail(cameraErrorFromErrno(-result));
    if (request.count == 0) return fail(CameraError::unreadable);
    std::vector<MappedBuffer> buffers;
    auto unmapAll = [&] {
        for (const MappedBuffer& buffer : buffers) kernel->unmap(buffer.address, buffer.length);
    };
    for (std::uint32_t i = 0; i < request.count; ++i) {
        v4l2_buffer buffer{};
        buffer.index = i;
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        void* address = nullptr;
        if (kernel->ioctl(fd, VIDIOC_QUERYBUF, &buffer) == 0 && buffer.length > 0)
            address = kernel->map(fd, buffer.length, off_t(buffer.m.offset));
        if (!address || kernel->ioctl(fd, VIDIOC_QBUF, &buffer) < 0) {
            if (address) kernel->unmap(address, buffer.length);
            unmapAll();
            return fail(CameraError::unreadable);
        }
        buffers.push_back({address, buffer.length});
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (int result = kernel->ioctl(fd, VIDIOC_STREAMON, &type); result < 0) {
        unmapAll();
        return fail(cameraErrorFromErrno(-result));
    }
    return {std::make_shared<V4L2Stream>(device.uid, std::move(kernel), fd, std::move(buffers), chosen), std::nullopt};
}

}  // namespace korvanto
