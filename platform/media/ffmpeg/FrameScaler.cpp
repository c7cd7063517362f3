#include "platform/media/FrameScaler.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "platform/media/ffmpeg/FrameSupport.h"

namespace korvanto::media {

struct LanczosScaler::Impl {
    SwsContext* context = nullptr;
    int srcW = 0, srcH = 0, dstW = 0, dstH = 0;
    ~Impl() { sws_freeContext(context); }
};

LanczosScaler::LanczosScaler() : impl_(std::make_unique<Impl>()) {}
LanczosScaler::~LanczosScaler() = default;

bool LanczosScaler::scale(const VideoFrame& source, int x, int y, int w, int h, VideoFrame& out) {
    if (source.empty() || out.empty() || w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > source.width() ||
        y + h > source.height()) {
        return false;
    }
    Impl& s = *impl_;
    if (!s.context || s.srcW != w || s.srcH != h || s.dstW != out.width() || s.dstH != out.height()) {
        sws_freeContext(s.context);
        s.context = sws_getContext(w, h, AV_PIX_FMT_YUV420P, out.width(), out.height(), AV_PIX_FMT_YUV420P,
                                   SWS_LANCZOS | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
        if (!s.context) return false;
        s.srcW = w;
        s.srcH = h;
        s.dstW = out.width();
        s.dstH = out.height();
    }
    const std::uint8_t* planes[4] = {
        source.data(0) + static_cast<std::ptrdiff_t>(y) * source.stride(0) + x,
        source.data(1) + static_cast<std::ptrdiff_t>(y / 2) * source.stride(1) + x / 2,
        source.data(2) + static_cast<std::ptrdiff_t>(y / 2) * source.stride(2) + x / 2, nullptr};
    const int strides[4] = {source.stride(0), source.stride(1), source.stride(2), 0};
    std::uint8_t* outPlanes[4] = {out.data(0), out.data(1), out.data(2), nullptr};
    const int outStrides[4] = {out.stride(0), out.stride(1), out.stride(2), 0};
    return sws_scale(s.context, planes, strides, 0, h, outPlanes, outStrides) > 0;
}

std::vector<std::uint8_t> pngBytes(const VideoFrame& frame) {
    const AVFrame* source = avFrame(frame);
    if (!source) return {};
    const int w = frame.width(), h = frame.height();
    std::vector<std::uint8_t> result;
    SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_RGB24,
                                     SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    AVFrame* rgb = av_frame_alloc();
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVPacket* packet = av_packet_alloc();
    if (sws && rgb && context && packet) {
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(sws, bt709, 0, bt709, 1, 0, 1 << 16, 1 << 16);
        rgb->format = AV_PIX_FMT_RGB24;
        rgb->width = w;
        rgb->height = h;
        context->width = w;
        context->height = h;
        context->pix_fmt = AV_PIX_FMT_RGB24;
        context->time_base = AVRational{1, 25};
        if (av_frame_get_buffer(rgb, 0) >= 0 &&
            sws_scale(sws, source->data, source->linesize, 0, h, rgb->data, rgb->linesize) > 0 &&
            avcodec_open2(context, codec, nullptr) >= 0 && avcodec_send_frame(context, rgb) >= 0 &&
            avcodec_receive_packet(context, packet) >= 0) {
            result.assign(packet->data, packet->data + packet->size);
        }
    }
    av_packet_free(&packet);
    avcodec_free_context(&context);
    av_frame_free(&rgb);
    sws_freeContext(sws);
    return result;
}

bool writePng(const VideoFrame& frame, const std::filesystem::path& file) {
    const auto bytes = pngBytes(frame);
    if (bytes.empty()) return false;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    const bool ok = ::close(fd) == 0 && written == bytes.size();
    if (!ok) {
        std::error_code ec;
        std::filesystem::remove(file, ec);
    }
    return ok;
}

}  // namespace korvanto::media
