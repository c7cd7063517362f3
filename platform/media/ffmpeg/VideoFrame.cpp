#include "platform/media/VideoFrame.h"

#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "platform/media/ffmpeg/FrameSupport.h"

namespace korvanto::media {
namespace {

void tagBt709(AVFrame* f) {
    f->color_primaries = AVCOL_PRI_BT709;
    f->color_trc = AVCOL_TRC_BT709;
    f->colorspace = AVCOL_SPC_BT709;
    f->color_range = AVCOL_RANGE_MPEG;
}

std::shared_ptr<VideoFrame::Handle> allocateHandle(int width, int height) {
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return nullptr;
    auto handle = std::make_shared<VideoFrame::Handle>();
    if (!handle->frame) return nullptr;
    AVFrame* f = handle->frame;
    f->format = AV_PIX_FMT_YUV420P;
    f->width = width;
    f->height = height;
    if (av_frame_get_buffer(f, 64) < 0) return nullptr;
    tagBt709(f);
    return handle;
}

}  // namespace

VideoFrame VideoFrame::allocate(int width, int height) {
    auto handle = allocateHandle(width, height);
    if (!handle) return {};
    VideoFrame frame(handle);
    for (int p = 0; p < 3; ++p) {
        for (int y = 0; y < frame.planeHeight(p); ++y) {
            std::memset(frame.data(p) + static_cast<std::ptrdiff_t>(y) * frame.stride(p), p == 0 ? 16 : 128,
                        static_cast<std::size_t>(frame.planeWidth(p)));
        }
    }
    return frame;
}

int VideoFrame::width() const { return frame_ ? frame_->frame->width : 0; }
int VideoFrame::height() const { return frame_ ? frame_->frame->height : 0; }
const std::uint8_t* VideoFrame::data(int plane) const { return frame_ ? frame_->frame->data[plane] : nullptr; }
std::uint8_t* VideoFrame::data(int plane) { return frame_ ? frame_->frame->data[plane] : nullptr; }
int VideoFrame::stride(int plane) const { return frame_ ? frame_->frame->linesize[plane] : 0; }
int VideoFrame::planeWidth(int plane) const { return plane == 0 ? width() : (width() + 1) / 2; }
int VideoFrame::planeHeight(int plane) const { return plane == 0 ? height() : (height() + 1) / 2; }

bool VideoFrame::isWritable() const {
    return frame_ && frame_.use_count() == 1 && av_frame_is_writable(frame_->frame) > 0;
}

VideoFrame VideoFrame::writableCopy() const {
    if (!frame_) return {};
    auto handle = allocateHandle(width(), height());
    if (!handle) return {};
    if (av_frame_copy(handle->frame, frame_->frame) < 0) return {};
    av_frame_copy_props(handle->frame, frame_->frame);
    VideoFrame copy(handle);
    copy.pts = pts;
    copy.timescale = timescale;
    return copy;
}

VideoFrame frameReferencing(const AVFrame* source) {
    if (!source || source->width <= 0 || source->height <= 0) return {};
    if (source->format == AV_PIX_FMT_YUV420P || source->format == AV_PIX_FMT_YUVJ420P) {
        auto handle = std::make_shared<VideoFrame::Handle>();
        if (!handle->frame || av_frame_ref(handle->frame, source) < 0) return {};
        // Full-range (J) sources are rare; they are handed on as they are, tagged as they came.
        if (handle->frame->format == AV_PIX_FMT_YUVJ420P) handle->frame->format = AV_PIX_FMT_YUV420P;
        return VideoFrame(handle);
    }
    auto handle = allocateHandle(source->width, source->height);
    if (!handle) return {};
    SwsContext* sws = sws_getContext(source->width, source->height, static_cast<AVPixelFormat>(source->format),
                                     source->width, source->height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                                     nullptr, nullptr);
    if (!sws) return {};
    sws_scale(sws, source->data, source->linesize, 0, source->height, handle->frame->data, handle->frame->linesize);
    sws_freeContext(sws);
    av_frame_copy_props(handle->frame, source);
    return VideoFrame(handle);
}

}  // namespace korvanto::media
