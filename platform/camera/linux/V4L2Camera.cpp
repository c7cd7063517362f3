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
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "platform/camera/CameraPicture.h"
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

// Pictures of the device turned into the cameras' 4:2:0 pictures (CameraPicture.h): MJPEG decoded, then
// each picture's own samples converted once. One per stream, used on its feed thread.
class PictureConverter {
public:
    PictureConverter(std::uint32_t format, int width, int height) : format_(format), width_(width), height_(height) {}
    ~PictureConverter() {
        if (scaler_) sws_freeContext(scaler_);
        av_frame_free(&decoded_);
        av_frame_free(&widened_);
        av_packet_free(&packet_);
        avcodec_free_context(&decoder_);
    }
    PictureConverter(const PictureConverter&) = delete;
    PictureConverter& operator=(const PictureConverter&) = delete;

    // The picture, or nothing when its bytes do not make one (a corrupt or short picture).
    std::shared_ptr<VideoFrame> convert(const std::uint8_t* bytes, std::size_t size) {
        if (format_ == V4L2_PIX_FMT_YUYV) {
            if (size < std::size_t(width_) * height_ * 2) return nullptr;
            CameraYCbCr source;
            source.width = width_;
            source.height = height_;
            source.luma = bytes;
            source.lumaStride = width_ * 2;
            source.lumaStep = 2;
            source.cb = bytes + 1;
            source.cr = bytes + 3;
            source.chromaStride = width_ * 2;
            source.chromaStep = 4;
            source.chromaHalfWidth = true;
            source.chromaHalfHeight = false;
            source.fullRange = false;
            return cameraPicture(source, &pool_);
        }
        if (!decoder_ && !openDecoder()) return nullptr;
        packet_->data = const_cast<std::uint8_t*>(bytes);
        packet_->size = int(std::min<std::size_t>(size, 1u << 30));
        if (avcodec_send_packet(decoder_, packet_) < 0) return nullptr;
        if (avcodec_receive_frame(decoder_, decoded_) < 0) return nullptr;
        auto picture = fromDecoded(decoded_);
        av_frame_unref(decoded_);
        return picture;
    }

private:
    bool openDecoder() {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
        if (!codec) return false;
        decoder_ = avcodec_alloc_context3(codec);
        decoded_ = av_frame_alloc();
        widened_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        if (!decoder_ || !decoded_ || !widened_ || !packet_) return false;
        decoder_->thread_count = 1;
        if (avcodec_open2(decoder_, codec, nullptr) < 0) {
            avcodec_free_context(&decoder_);
            return false;
        }
        return true;
    }

    // A decoded picture's samples converted; a layout the conversion does not read (a rare JPEG
    // subsampling, more than 8 bits) is first widened to full-range 4:4:4 by libswscale, which keeps the
    // matrix.
    std::shared_ptr<VideoFrame> fromDecoded(const AVFrame* frame) {
        const auto format = AVPixelFormat(frame->format);
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
        if (!d || frame->width <= 0 || frame->height <= 0) return nullptr;
        const bool eightBit = d->comp[0].depth == 8 && !(d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL));
        const bool fullRange = frame->color_range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P ||
                               format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P ||
                               format == AV_PIX_FMT_YUVJ440P || format == AV_PIX_FMT_GRAY8;
        CameraYCbCr source;
        source.width = frame->width;
        source.height = frame->height;
        source.luma = frame->data[0];
        source.lumaStride = frame->linesize[0];
        source.fullRange = fullRange;
        if (eightBit && d->nb_components == 1) return cameraPicture(source, &pool_);
        if (eightBit && d->nb_components == 3 && (d->flags & AV_PIX_FMT_FLAG_PLANAR) && d->log2_chroma_w <= 1 &&
            d->log2_chroma_h <= 1 && frame->linesize[1] == frame->linesize[2]) {
            source.cb = frame->data[1];
            source.cr = frame->data[2];
            source.chromaStride = frame->linesize[1];
            source.chromaHalfWidth = d->log2_chroma_w == 1;
            source.chromaHalfHeight = d->log2_chroma_h == 1;
            return cameraPicture(source, &pool_);
        }
        return widened(frame, format);
    }

    std::shared_ptr<VideoFrame> widened(const AVFrame* frame, AVPixelFormat format) {
        if (!scaler_ || frame->width != sourceWidth_ || frame->height != sourceHeight_ || format != sourceFormat_) {
            if (scaler_) sws_freeContext(scaler_);
            scaler_ = sws_getContext(frame->width, frame->height, format, frame->width, frame->height,
                                     AV_PIX_FMT_YUVJ444P, SWS_POINT, nullptr, nullptr, nullptr);
            sourceWidth_ = frame->width;
            sourceHeight_ = frame->height;
            sourceFormat_ = format;
            if (!scaler_) return nullptr;
        }
        av_frame_unref(widened_);
        widened_->format = AV_PIX_FMT_YUVJ444P;
        widened_->width = frame->width;
        widened_->height = frame->height;
        if (av_frame_get_buffer(widened_, 64) < 0) return nullptr;
        if (sws_scale(scaler_, frame->data, frame->linesize, 0, frame->height, widened_->data, widened_->linesize) <= 0)
            return nullptr;
        CameraYCbCr source;
        source.width = frame->width;
        source.height = frame->height;
        source.luma = widened_->data[0];
        source.lumaStride = widened_->linesize[0];
        source.cb = widened_->data[1];
        source.cr = widened_->data[2];
        source.chromaStride = widened_->linesize[1];
        source.chromaHalfWidth = false;
        source.chromaHalfHeight = false;
        source.fullRange = true;
        return cameraPicture(source, &pool_);
    }

    const std::uint32_t format_;
    const int width_;
    const int height_;
    CameraPicturePool pool_;
    AVCodecContext* decoder_ = nullptr;
    AVFrame* decoded_ = nullptr;
    AVFrame* widened_ = nullptr;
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
