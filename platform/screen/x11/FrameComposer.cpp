#include "platform/screen/x11/FrameComposer.h"
#include "platform/screen/x11/PixelConversion.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace korvanto {
namespace {

double frameBytes(int width, int height, PixelFormat format) {
    return double(std::max(1, width)) * double(std::max(1, height)) * (format == PixelFormat::bgra ? 4 : 1.5);
}

// Frames kept for reuse until told a backlog: about 128 MB of them, at least 8 and at most 32 (1440p
// YUV 23). Fresh frames are costly: their first touch page-faults the whole picture (several
// milliseconds for 1440p, tens on a virtual machine). While the encoder falls behind, the frames
// waiting for it come back to the pool afterwards rather than being made again at the next backlog.
std::size_t poolKeep(int width, int height, PixelFormat format) {
    return std::size_t(std::clamp(128e6 / frameBytes(width, height, format), 8.0, 32.0));
}
constexpr std::uint32_t kOpaque = 0xFF000000u;

void copyOpaque(const std::uint8_t* source, int sourceStride, std::uint8_t* target, int targetStride,
                int width, int height) {
    for (int row = 0; row < height; ++row) {
        const auto* s = reinterpret_cast<const std::uint32_t*>(source + std::ptrdiff_t{row} * sourceStride);
        auto* t = reinterpret_cast<std::uint32_t*>(target + std::ptrdiff_t{row} * targetStride);
        for (int i = 0; i < width; ++i) t[i] = s[i] | kOpaque;
    }
}

void fillBlack(std::uint8_t* target, int stride, const ScreenRect& r) {
    for (int row = r.y; row < r.y + r.height; ++row) {
        auto* t = reinterpret_cast<std::uint32_t*>(target + std::ptrdiff_t{row} * stride) + r.x;
        std::fill(t, t + r.width, kOpaque);
    }
}

void keepMemory(void*, std::uint8_t*) {}

// An AVFrame over memory it does not own, counted as referenced so that swscale reads and writes it in
// place instead of copying it first.
struct BorrowedFrame {
    AVFrame* frame = av_frame_alloc();
    BorrowedFrame(AVPixelFormat format, int width, int height, std::uint8_t* const data[3], const int strides[3],
                  std::size_t bytes) {
        if (!frame) return;
        frame->format = format;
        frame->width = width;
        frame->height = height;
        for (int i = 0; i < 3; ++i) {
            frame->data[i] = data[i];
            frame->linesize[i] = strides[i];
        }
        frame->buf[0] = av_buffer_create(data[0], bytes, keepMemory, nullptr, 0);
    }
    ~BorrowedFrame() { av_frame_free(&frame); }
    bool valid() const { return frame && frame->buf[0]; }
};

}  // namespace

ScreenRect fitPlacement(int sourceWidth, int sourceHeight, int outputWidth, int outputHeight) {
    if (sourceWidth <= 0 || sourceHeight <= 0) return {0, 0, outputWidth, outputHeight};
    const double factor = std::min(double(outputWidth) / sourceWidth, double(outputHeight) / sourceHeight);
    int w = std::clamp(static_cast<int>(std::lround(sourceWidth * factor)), 1, outputWidth);
    int h = std::clamp(static_cast<int>(std::lround(sourceHeight * factor)), 1, outputHeight);
    if (outputWidth - w <= 2 && outputHeight - h <= 2) return {0, 0, outputWidth, outputHeight};
    return {(outputWidth - w) / 2, (outputHeight - h) / 2, w, h};
}

FrameComposer::FrameComposer(int outputWidth, int outputHeight, PixelFormat format, int threads)
    : width_(outputWidth),
      height_(outputHeight),
      format_(format == PixelFormat::yuv420p ? PixelFormat::yuv420p : PixelFormat::bgra),
      threads_(std::max(1, threads)),
      pool_(std::make_shared<Pool>()) {
    pool_->keep = poolKeep(width_, height_, format_);
    if (format_ == PixelFormat::yuv420p && threads_ > 1) workers_ = std::make_unique<SliceWorkers>(threads_);
}

FrameComposer::~FrameComposer() {
    {
        std::lock_guard lock(pool_->mutex);
        pool_->stopping = true;
    }
    pool_->wake.notify_all();
    if (refiller_.joinable()) refiller_.join();
    sws_freeContext(scaler_);
}

void FrameComposer::prepareFrames(int count) {
    std::lock_guard lock(pool_->mutex);
    while (pool_->free.size() < std::min<std::size_t>(std::size_t(count), pool_->keep)) {
        pool_->free.push_back(std::make_unique<VideoFrame>(VideoFrame::make(width_, height_, format_)));
        ++pool_->alive;
    }
}

void FrameComposer::keepFramesAhead(int ready, int backlog) {
    {
        std::lock_guard lock(pool_->mutex);
        const double most = std::max(8.0, 256e6 / frameBytes(width_, height_, format_));
        pool_->keep = std::size_t(std::clamp(double(backlog), 8.0, most));
        pool_->ready = std::size_t(std::max(0, ready));
    }
    if (!refiller_.joinable()) refiller_ = std::thread([this] { refill(); });
    pool_->wake.notify_all();
}

std::size_t FrameComposer::framesReady() const {
    std::lock_guard lock(pool_->mutex);
    return pool_->free.size();
}

void FrameComposer::refill() {
    pthread_setname_np(pthread_self(), "kv.framepool");
    std::unique_lock lock(pool_->mutex);
    for (;;) {
        pool_->wake.wait(lock, [&] { return pool_->stopping || pool_->wantsFrame(); });
        if (pool_->stopping) return;
        ++pool_->alive;
        lock.unlock();
        auto frame = std::make_unique<VideoFrame>(VideoFrame::make(width_, height_, format_));
        lock.lock();
        pool_->free.push_back(std::move(frame));
    }
}

std::shared_ptr<VideoFrame> FrameComposer::acquire() {
    std::unique_ptr<VideoFrame> frame;
    {
        std::lock_guard lock(pool_->mutex);
        if (!pool_->free.empty()) {
            frame = std::move(pool_->free.back());
            pool_->free.pop_back();
        } else {
            ++pool_->alive;  // made below: the refill thread fell behind, or the backlog outgrew the pool
        }
        if (pool_->wantsFrame()) pool_->wake.notify_one();
    }
    if (!frame) frame = std::make_unique<VideoFrame>(VideoFrame::make(width_, height_, format_));
    // The frame goes back to the pool when its last holder lets go, even on another thread, as long as
    // the composer (and its pool) still exists.
    std::weak_ptr<Pool> weak = pool_;
    return std::shared_ptr<VideoFrame>(frame.release(), [weak](VideoFrame* released) {
        std::unique_ptr<VideoFrame> owned(released);
        if (auto pool = weak.lock()) {
            std::lock_guard lock(pool->mutex);
            if (pool->free.size() < pool->keep) pool->free.push_back(std::move(owned));
            else --pool->alive;
        }
    });
}

std::shared_ptr<VideoFrame> FrameComposer::composeYuv(const std::uint8_t* source, int stride, int sourceWidth,
                                                      int sourceHeight) {
    auto frame = acquire();
    ScreenRect place = fitPlacement(sourceWidth, sourceHeight, width_, height_);
    // Chroma is shared by 2 x 2 pixels: the picture starts and ends on even pixels.
    place = {place.x & ~1, place.y & ~1, std::max(2, place.width & ~1), std::max(2, place.height & ~1)};
    const bool filled = place == ScreenRect{0, 0, width_, height_};
    if (!filled) {
        std::fill(frame->planes[0].begin(), frame->planes[0].end(), 16);
        std::fill(frame->planes[1].begin(), frame->planes[1].end(), 128);
        std::fill(frame->planes[2].begin(), frame->planes[2].end(), 128);
    }
    // The common case, a picture of the output's size: converted directly, far cheaper than swscale's
    // general path.
    if (filled && sourceWidth == width_ && sourceHeight == height_) {
        VideoFrame& f = *frame;
        const int pairs = height_ / 2;
        // Bands of whole row pairs (a chroma row each); more bands than threads, so that a thread the
        // machine keeps waiting leaves the rest to the others.
        const int bands = workers_ ? std::min(pairs, 2 * workers_->threads()) : 1;
        auto convertBand = [&](int band) {
            const int first = 2 * (pairs * band / bands);
            const int end = 2 * (pairs * (band + 1) / bands);
            const int u = first / 2;
            convertBgrxToYuv420(source + std::ptrdiff_t{first} * stride, stride, width_, end - first,
                                f.planes[0].data() + std::ptrdiff_t{first} * f.strides[0], f.strides[0],
                                f.planes[1].data() + std::ptrdiff_t{u} * f.strides[1], f.strides[1],
                                f.planes[2].data() + std::ptrdiff_t{u} * f.strides[2], f.strides[2]);
        };
        if (workers_ && bands > 1)
            workers_->run(bands, convertBand);
        else
            convertBand(0);
        return frame;
    }
    if (!scaler_ || scalerWidth_ != sourceWidth || scalerHeight_ != sourceHeight || !(scalerPlacement_ == place)) {
        sws_freeContext(scaler_);
        scaler_ = sws_alloc_context();
        if (scaler_) {
            av_opt_set_int(scaler_, "srcw", sourceWidth, 0);
            av_opt_set_int(scaler_, "srch", sourceHeight, 0);
            av_opt_set_int(scaler_, "src_format", AV_PIX_FMT_BGR0, 0);  // the top byte is undefined
            av_opt_set_int(scaler_, "dstw", place.width, 0);
            av_opt_set_int(scaler_, "dsth", place.height, 0);
            av_opt_set_int(scaler_, "dst_format", AV_PIX_FMT_YUV420P, 0);
            av_opt_set_int(scaler_, "sws_flags", SWS_BILINEAR, 0);
            // Slices of the picture on several threads (the frame API honours this; plain sws_scale does not).
            av_opt_set_int(scaler_, "threads", threads_, 0);
            if (sws_init_context(scaler_, nullptr, nullptr) < 0) {
                sws_freeContext(scaler_);
                scaler_ = nullptr;
            } else {
                const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
                sws_setColorspaceDetails(scaler_, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
            }
        }
        scalerWidth_ = sourceWidth;
        scalerHeight_ = sourceHeight;
        scalerPlacement_ = place;
    }
    if (!scaler_) return frame;  // black
    std::uint8_t* in[3] = {const_cast<std::uint8_t*>(source), nullptr, nullptr};
    const int inStrides[3] = {stride, 0, 0};
    BorrowedFrame from(AV_PIX_FMT_BGR0, sourceWidth, sourceHeight, in, inStrides,
                       std::size_t(stride) * std::size_t(sourceHeight));
    std::uint8_t* out[3];
    int outStrides[3];
    for (int i = 0; i < 3; ++i) {
        const int shift = i == 0 ? 0 : 1;
        outStrides[i] = frame->strides[static_cast<std::size_t>(i)];
        out[i] = frame->planes[static_cast<std::size_t>(i)].data() + std::ptrdiff_t{place.y >> shift} * outStrides[i] +
                 (place.x >> shift);
    }
    BorrowedFrame to(AV_PIX_FMT_YUV420P, place.width, place.height, out, outStrides, frame->planes[0].size());
    if (from.valid() && to.valid()) sws_scale_frame(scaler_, to.frame, from.frame);
    return frame;
}

void FrameComposer::drawCursorIntoSource(std::uint8_t* source, int stride, int sourceWidth, int sourceHeight,
                                         const CursorImage& cursor, int x, int y) {
    under_ = {};
    if (cursor.width <= 0 || cursor.height <= 0) return;
    if (cursor.argb.size() < std::size_t(cursor.width) * std::size_t(cursor.height)) return;
    const ScreenRect visible = ScreenRect{x, y, cursor.width, cursor.height}.intersection({0, 0, sourceWidth, sourceHeight});
    if (visible.isEmpty()) return;
    under_ = visible;
    underPixels_.resize(std::size_t(visible.width) * std::size_t(visible.height));
    for (int row = visible.y; row < visible.y + visible.height; ++row) {
        auto* t = reinterpret_cast<std::uint32_t*>(source + std::ptrdiff_t{row} * stride);
        std::copy(t + visible.x, t + visible.x + visible.width,
                  underPixels_.begin() + std::ptrdiff_t{row - visible.y} * visible.width);
        const std::uint32_t* s = cursor.argb.data() + std::size_t(row - y) * cursor.width;
        for (int col = visible.x; col < visible.x + visible.width; ++col) {
            const std::uint32_t src = s[col - x];
            const std::uint32_t alpha = src >> 24;
            if (alpha == 0) continue;
            if (alpha == 255) {
                t[col] = src;
                continue;
            }
            const std::uint32_t dst = t[col];
            std::uint32_t blended = kOpaque;
            for (int shift = 0; shift < 24; shift += 8) {
                const std::uint32_t sc = (src >> shift) & 0xFF;
                const std::uint32_t dc = (dst >> shift) & 0xFF;
                blended |= std::min<std::uint32_t>(255, sc + (dc * (255 - alpha) + 127) / 255) << shift;
            }
            t[col] = blended;
        }
    }
}

void FrameComposer::restoreUnderCursor(std::uint8_t* source, int stride) {
    if (under_.isEmpty()) return;
    for (int row = under_.y; row < under_.y + under_.height; ++row) {
        auto* t = reinterpret_cast<std::uint32_t*>(source + std::ptrdiff_t{row} * stride);
        auto from = underPixels_.begin() + std::ptrdiff_t{row - under_.y} * under_.width;
        std::copy(from, from + under_.width, t + under_.x);
    }
    under_ = {};
}

std::shared_ptr<VideoFrame> FrameComposer::compose(const std::uint8_t* source, int stride, int sourceWidth,
                                                   int sourceHeight) {
    if (format_ == PixelFormat::yuv420p) return composeYuv(source, stride, sourceWidth, sourceHeight);
    auto frame = acquire();
    std::uint8_t* target = frame->planes[0].data();
    const int targetStride = frame->strides[0];
    if (sourceWidth == width_ && sourceHeight == height_) {
        copyOpaque(source, stride, target, targetStride, width_, height_);
        return frame;
    }
    const ScreenRect place = fitPlacement(sourceWidth, sourceHeight, width_, height_);
    if (!scaler_ || scalerWidth_ != sourceWidth || scalerHeight_ != sourceHeight || !(scalerPlacement_ == place)) {
        sws_freeContext(scaler_);
        // BGR0 in: the top byte the X server hands out is undefined; BGRA out gets it opaque.
        scaler_ = sws_getContext(sourceWidth, sourceHeight, AV_PIX_FMT_BGR0, place.width, place.height,
                                 AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        scalerWidth_ = sourceWidth;
        scalerHeight_ = sourceHeight;
        scalerPlacement_ = place;
    }
    if (place.x > 0) {
        fillBlack(target, targetStride, {0, 0, place.x, height_});
        fillBlack(target, targetStride, {place.x + place.width, 0, width_ - place.x - place.width, height_});
    }
    if (place.y > 0) {
        fillBlack(target, targetStride, {0, 0, width_, place.y});
        fillBlack(target, targetStride, {0, place.y + place.height, width_, height_ - place.y - place.height});
    }
    if (!scaler_) {
        fillBlack(target, targetStride, place);
        return frame;
    }
    const std::uint8_t* sourcePlanes[4] = {source, nullptr, nullptr, nullptr};
    const int sourceStrides[4] = {stride, 0, 0, 0};
    std::uint8_t* targetPlanes[4] = {target + std::ptrdiff_t{place.y} * targetStride + std::ptrdiff_t{place.x} * 4,
                                     nullptr, nullptr, nullptr};
    const int targetStrides[4] = {targetStride, 0, 0, 0};
    sws_scale(scaler_, sourcePlanes, sourceStrides, 0, sourceHeight, targetPlanes, targetStrides);
    return frame;
}

void FrameComposer::drawCursor(VideoFrame& frame, const CursorImage& cursor, int x, int y, int sourceWidth,
                               int sourceHeight) const {
    if (cursor.width <= 0 || cursor.height <= 0 || sourceWidth <= 0 || sourceHeight <= 0) return;
    if (cursor.argb.size() < std::size_t(cursor.width) * std::size_t(cursor.height)) return;
    const ScreenRect place = fitPlacement(sourceWidth, sourceHeight, width_, height_);
    // The pointer's corner moves with the picture's scale; the pointer itself keeps its size.
    const int left = place.x + static_cast<int>(std::floor(double(x) * place.width / sourceWidth));
    const int top = place.y + static_cast<int>(std::floor(double(y) * place.height / sourceHeight));
    const ScreenRect visible = ScreenRect{left, top, cursor.width, cursor.height}.intersection(place);
    if (visible.isEmpty()) return;
    std::uint8_t* target = frame.planes[0].data();
    const int stride = frame.strides[0];
    for (int row = visible.y; row < visible.y + visible.height; ++row) {
        const std::uint32_t* s = cursor.argb.data() + std::size_t(row - top) * cursor.width;
        auto* t = reinterpret_cast<std::uint32_t*>(target + std::ptrdiff_t{row} * stride);
        for (int col = visible.x; col < visible.x + visible.width; ++col) {
            const std::uint32_t src = s[col - left];
            const std::uint32_t alpha = src >> 24;
            if (alpha == 0) continue;
            if (alpha == 255) {
                t[col] = src;
                continue;
            }
            const std::uint32_t dst = t[col];
            std::uint32_t out = kOpaque;
            for (int shift = 0; shift < 24; shift += 8) {
                // Premultiplied "over": result = source + target × (1 − alpha).
                const std::uint32_t sc = (src >> shift) & 0xFF;
                const std::uint32_t dc = (dst >> shift) & 0xFF;
                const std::uint32_t c = std::min<std::uint32_t>(255, sc + (dc * (255 - alpha) + 127) / 255);
                out |= c << shift;
            }
            t[col] = out;
        }
    }
}

}  // namespace korvanto
