#include "platform/media/FrameScaler.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "platform/media/ffmpeg/FrameSupport.h"

namespace korvanto::media {

struct LanczosScaler::Impl {
    SwsContext* context = nullptr;
    AVFrame* view = av_frame_alloc();  // the crop: the source's buffers, its plane pointers moved
    int srcW = 0, srcH = 0, dstW = 0, dstH = 0;
    ~Impl() {
        sws_freeContext(context);
        av_frame_free(&view);
    }
};

namespace {

// A Lanczos context whose rows are scaled in slices on several threads.
SwsContext* lanczosContext(int srcW, int srcH, int dstW, int dstH) {
    SwsContext* c = sws_alloc_context();
    if (!c) return nullptr;
    const int threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    av_opt_set_int(c, "srcw", srcW, 0);
    av_opt_set_int(c, "srch", srcH, 0);
    av_opt_set_int(c, "src_format", AV_PIX_FMT_YUV420P, 0);
    av_opt_set_int(c, "dstw", dstW, 0);
    av_opt_set_int(c, "dsth", dstH, 0);
    av_opt_set_int(c, "dst_format", AV_PIX_FMT_YUV420P, 0);
    av_opt_set_int(c, "sws_flags", SWS_LANCZOS, 0);
    av_opt_set_int(c, "threads", threads, 0);
    if (sws_init_context(c, nullptr, nullptr) < 0) {
        sws_freeContext(c);
        return nullptr;
    }
    return c;
}

}  // namespace

LanczosScaler::LanczosScaler() : impl_(std::make_unique<Impl>()) {}
LanczosScaler::~LanczosScaler() = default;

bool LanczosScaler::scale(const VideoFrame& source, int x, int y, int w, int h, VideoFrame& out) {
    const AVFrame* src = avFrame(source);
    AVFrame* dst = out.empty() ? nullptr : out.handle()->frame;
    if (!src || !dst || !impl_->view || w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > source.width() ||
        y + h > source.height()) {
        return false;
    }
    Impl& s = *impl_;
    if (!s.context || s.srcW != w || s.srcH != h || s.dstW != out.width() || s.dstH != out.height()) {
        sws_freeContext(s.context);
        s.context = lanczosContext(w, h, out.width(), out.height());
        if (!s.context) return false;
        s.srcW = w;
        s.srcH = h;
        s.dstW = out.width();
        s.dstH = out.height();
    }
    av_frame_unref(s.view);
    if (av_frame_ref(s.view, src) < 0) return false;
    s.view->width = w;
    s.view->height = h;
    s.view->data[0] += static_cast<std::ptrdiff_t>(y) * src->linesize[0] + x;
    for (int p = 1; p < 3; ++p) s.view->data[p] += static_cast<std::ptrdiff_t>(y / 2) * src->linesize[p] + x / 2;
    const int result = sws_scale_frame(s.context, dst, s.view);
    av_frame_unref(s.view);
    return result >= 0;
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
