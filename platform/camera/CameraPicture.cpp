#include "platform/camera/CameraPicture.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

namespace korvanto {
namespace {

// Fixed point small enough for 16-bit lanes: luma with 6 fraction bits, chroma with 7 (every sum stays
// within ±2^15 for any sample values; a coefficient's rounding moves a sample by under one level).
constexpr int kLumaShift = 6;
constexpr int kChromaShift = 7;

// BT.601 YCbCr of either range to BT.709 video range: luma from all three samples (the matrices differ),
// chroma from the two chroma samples (grey stays grey).
struct Coefficients {
    int lumaOffset;  // subtracted from a source luma sample
    int yy, yb, yr;  // output luma from luma, Cb - 128, Cr - 128 (kLumaShift)
    int bb, br;      // output Cb from Cb - 128, Cr - 128 (kChromaShift)
    int rb, rr;      // output Cr
};

Coefficients coefficientsFor(bool fullRange) {
    // Normalised 601: Y' in 0…1, Pb and Pr in -0.5…0.5.
    constexpr double kr601 = 0.299, kb601 = 0.114;
    constexpr double kr709 = 0.2126, kb709 = 0.0722;
    const double kg601 = 1 - kr601 - kb601, kg709 = 1 - kr709 - kb709;
    // R'G'B' of (Y', Pb, Pr) in 601.
    const std::array<std::array<double, 3>, 3> toRgb{{
        {1, 0, 2 * (1 - kr601)},
        {1, -2 * (1 - kb601) * kb601 / kg601, -2 * (1 - kr601) * kr601 / kg601},
        {1, 2 * (1 - kb601), 0},
    }};
    // (Y', Pb, Pr) of R'G'B' in 709.
    const std::array<std::array<double, 3>, 3> fromRgb{{
        {kr709, kg709, kb709},
        {-kr709 / (2 * (1 - kb709)), -kg709 / (2 * (1 - kb709)), 0.5},
        {0.5, -kg709 / (2 * (1 - kr709)), -kb709 / (2 * (1 - kr709))},
    }};
    std::array<std::array<double, 3>, 3> m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) m[i][j] += fromRgb[i][k] * toRgb[k][j];
    const double lumaSpan = fullRange ? 255 : 219, chromaSpan = fullRange ? 255 : 224;
    auto fixed = [](double v, int shift) { return int(std::lround(v * (1 << shift))); };
    Coefficients c{};
    c.lumaOffset = fullRange ? 0 : 16;
    c.yy = fixed(219 * m[0][0] / lumaSpan, kLumaShift);
    c.yb = fixed(219 * m[0][1] / chromaSpan, kLumaShift);
    c.yr = fixed(219 * m[0][2] / chromaSpan, kLumaShift);
    c.bb = fixed(224 * m[1][1] / chromaSpan, kChromaShift);
    c.br = fixed(224 * m[1][2] / chromaSpan, kChromaShift);
    c.rb = fixed(224 * m[2][1] / chromaSpan, kChromaShift);
    c.rr = fixed(224 * m[2][2] / chromaSpan, kChromaShift);
    return c;
}

const Coefficients& coefficients(bool fullRange) {
    static const Coefficients full = coefficientsFor(true), video = coefficientsFor(false);
    return fullRange ? full : video;
}

inline std::uint8_t clampByte(int v) { return std::uint8_t(std::min(std::max(v, 0), 255)); }

// One layout's conversion, written out per layout so the compiler sees constant steps; the loops run over
// contiguous output samples in 16-bit arithmetic, so they compile to wide vector code.
template <int LumaStep, int ChromaStep, bool HalfWidth, bool HalfHeight>
void convert(const CameraYCbCr& s, const Coefficients& k, VideoFrame& out) {
    const int w = out.width, h = out.height;
    std::uint8_t* yOut = out.planes[0].data();
    std::uint8_t* cbOut = out.planes[1].data();
    std::uint8_t* crOut = out.planes[2].data();
    const int yStride = out.strides[0], cStride = out.strides[1];
    const auto lumaBase = std::int16_t((16 << kLumaShift) + (1 << (kLumaShift - 1)) - k.yy * k.lumaOffset);
    const auto yy = std::int16_t(k.yy), yb = std::int16_t(k.yb), yr = std::int16_t(k.yr);
    // Per output luma sample: what its chroma adds (the matrices differ), for one row at a time.
    std::vector<std::int16_t> term(static_cast<std::size_t>(w));
    std::int16_t* t = term.data();
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* luma = s.luma + std::size_t(y) * s.lumaStride;
        const std::size_t chromaRow = std::size_t(HalfHeight ? y / 2 : y) * s.chromaStride;
        const std::uint8_t* cb = s.cb + chromaRow;
        const std::uint8_t* cr = s.cr + chromaRow;
        if (!HalfHeight || y % 2 == 0) {
            if constexpr (HalfWidth) {
                for (int i = 0; i < w / 2; ++i) {
                    const auto v = std::int16_t(lumaBase + yb * std::int16_t(cb[i * ChromaStep] - 128) +
                                                yr * std::int16_t(cr[i * ChromaStep] - 128));
                    t[2 * i] = v;
                    t[2 * i + 1] = v;
                }
            } else {
                for (int x = 0; x < w; ++x)
                    t[x] = std::int16_t(lumaBase + yb * std::int16_t(cb[x * ChromaStep] - 128) +
                                        yr * std::int16_t(cr[x * ChromaStep] - 128));
            }
        }
        std::uint8_t* row = yOut + std::size_t(y) * yStride;
        for (int x = 0; x < w; ++x)
            row[x] = clampByte(std::int16_t(yy * std::int16_t(luma[x * LumaStep]) + t[x]) >> kLumaShift);
    }
    const int cw = w / 2, ch = h / 2;
    const auto bb = std::int16_t(k.bb), br = std::int16_t(k.br), rb = std::int16_t(k.rb), rr = std::int16_t(k.rr);
    constexpr std::int16_t chromaRound = 1 << (kChromaShift - 1);
    for (int cy = 0; cy < ch; ++cy) {
        const int r0 = HalfHeight ? cy : 2 * cy, r1 = HalfHeight ? cy : 2 * cy + 1;
        const std::uint8_t* cb0 = s.cb + std::size_t(r0) * s.chromaStride;
        const std::uint8_t* cb1 = s.cb + std::size_t(r1) * s.chromaStride;
        const std::uint8_t* cr0 = s.cr + std::size_t(r0) * s.chromaStride;
        const std::uint8_t* cr1 = s.cr + std::size_t(r1) * s.chromaStride;
        std::uint8_t* bRow = cbOut + std::size_t(cy) * cStride;
        std::uint8_t* rRow = crOut + std::size_t(cy) * cStride;
        for (int cx = 0; cx < cw; ++cx) {
            const int a = (HalfWidth ? cx : 2 * cx) * ChromaStep;
            const int b = (HalfWidth ? cx : 2 * cx + 1) * ChromaStep;
            // The mean of the (up to four) samples the output sample covers, centred on 0.
            const auto sb = std::int16_t(((cb0[a] + cb0[b] + cb1[a] + cb1[b] + 2) >> 2) - 128);
            const auto sr = std::int16_t(((cr0[a] + cr0[b] + cr1[a] + cr1[b] + 2) >> 2) - 128);
            bRow[cx] = clampByte((std::int16_t(bb * sb + br * sr + chromaRound) >> kChromaShift) + 128);
            rRow[cx] = clampByte((std::int16_t(rb * sb + rr * sr + chromaRound) >> kChromaShift) + 128);
        }
    }
}

void convertGrey(const CameraYCbCr& s, const Coefficients& k, VideoFrame& out) {
    const int lumaBase = (16 << kLumaShift) + (1 << (kLumaShift - 1)) - k.yy * k.lumaOffset;
    for (int y = 0; y < out.height; ++y) {
        const std::uint8_t* luma = s.luma + std::size_t(y) * s.lumaStride;
        std::uint8_t* row = out.planes[0].data() + std::size_t(y) * out.strides[0];
        for (int x = 0; x < out.width; ++x) row[x] = clampByte((k.yy * luma[x * s.lumaStep] + lumaBase) >> kLumaShift);
    }
    std::fill(out.planes[1].begin(), out.planes[1].end(), std::uint8_t{128});
    std::fill(out.planes[2].begin(), out.planes[2].end(), std::uint8_t{128});
}

}  // namespace

std::shared_ptr<VideoFrame> CameraPicturePool::take(int width, int height) {
    for (auto& frame : frames_) {
        // Held by the pool alone: no consumer has it, and none can get it but through the pool.
        if (frame.use_count() == 1 && frame->width == width && frame->height == height) {
            // The last consumer's release of its reference happens before the picture is written again.
            std::atomic_thread_fence(std::memory_order_acquire);
            return frame;
        }
    }
    auto frame = std::make_shared<VideoFrame>(VideoFrame::make(width, height, PixelFormat::yuv420p));
    if (frames_.size() >= kKept) {
        // Another size, or every kept one busy: a size change replaces the kept frames as they come free.
        std::erase_if(frames_, [&](const auto& kept) {
            return kept.use_count() == 1 && (kept->width != width || kept->height != height);
        });
    }
    if (frames_.size() < kKept) frames_.push_back(frame);
    return frame;
}

std::shared_ptr<VideoFrame> cameraPicture(const CameraYCbCr& s, CameraPicturePool* pool) {
    const int w = s.width - s.width % 2, h = s.height - s.height % 2;
    if (w < 2 || h < 2 || !s.luma) return nullptr;
    auto out = pool ? pool->take(w, h) : std::make_shared<VideoFrame>(VideoFrame::make(w, h, PixelFormat::yuv420p));
    const Coefficients& k = coefficients(s.fullRange);
    if (!s.cb || !s.cr) {
        convertGrey(s, k, *out);
        return out;
    }
    const bool planar = s.lumaStep == 1 && s.chromaStep == 1;
    if (planar && s.chromaHalfWidth && s.chromaHalfHeight) convert<1, 1, true, true>(s, k, *out);
    else if (planar && s.chromaHalfWidth) convert<1, 1, true, false>(s, k, *out);
    else if (planar && s.chromaHalfHeight) convert<1, 1, false, true>(s, k, *out);
    else if (planar) convert<1, 1, false, false>(s, k, *out);
    else if (s.lumaStep == 2 && s.chromaStep == 4 && s.chromaHalfWidth && !s.chromaHalfHeight)
        convert<2, 4, true, false>(s, k, *out);  // YUYV
    else
        return nullptr;
    return out;
}

YCbCr709 ycbcr709(int r, int g, int b) {
    const double rn = std::clamp(r, 0, 255) / 255.0, gn = std::clamp(g, 0, 255) / 255.0, bn = std::clamp(b, 0, 255) / 255.0;
    const double y = 0.2126 * rn + 0.7152 * gn + 0.0722 * bn;
    const double pb = (bn - y) / 1.8556, pr = (rn - y) / 1.5748;
    auto byte = [](double v) { return std::uint8_t(std::clamp(std::lround(v), 0L, 255L)); };
    return {byte(16 + 219 * y), byte(128 + 224 * pb), byte(128 + 224 * pr)};
}

struct ShownPicture::Impl {
    SwsContext* scaler = nullptr;
    int sourceWidth = 0, sourceHeight = 0, width = 0, height = 0;
    PixelFormat format = PixelFormat::bgra;
    ~Impl() {
        if (scaler) sws_freeContext(scaler);
    }
};

ShownPicture::ShownPicture() : impl_(std::make_unique<Impl>()) {}
ShownPicture::~ShownPicture() = default;

std::shared_ptr<VideoFrame> ShownPicture::make(const VideoFrame& picture, int width, int height, bool mirrored) {
    if (width <= 0 || height <= 0 || picture.width < 2 || picture.height < 2 || picture.planes.empty()) return nullptr;
    const std::size_t planesNeeded = picture.format == PixelFormat::yuv420p ? 3 : picture.format == PixelFormat::nv12 ? 2 : 1;
    if (picture.planes.size() < planesNeeded || picture.strides.size() < planesNeeded) return nullptr;
    // The middle part with the shown proportions, on even rows and columns (4:2:0 chroma stays aligned).
    int cropW = picture.width, cropH = picture.height;
    if (std::int64_t(picture.width) * height > std::int64_t(picture.height) * width)
        cropW = int(std::int64_t(picture.height) * width / height);
    else
        cropH = int(std::int64_t(picture.width) * height / width);
    cropW = std::max(2, cropW - cropW % 2);
    cropH = std::max(2, cropH - cropH % 2);
    const int x0 = (picture.width - cropW) / 2 / 2 * 2, y0 = (picture.height - cropH) / 2 / 2 * 2;

    const AVPixelFormat format = picture.format == PixelFormat::yuv420p ? AV_PIX_FMT_YUV420P
                                 : picture.format == PixelFormat::nv12  ? AV_PIX_FMT_NV12
                                                                        : AV_PIX_FMT_BGRA;
    Impl& s = *impl_;
    if (!s.scaler || s.sourceWidth != cropW || s.sourceHeight != cropH || s.width != width || s.height != height ||
        s.format != picture.format) {
        if (s.scaler) sws_freeContext(s.scaler);
        s.scaler = sws_getContext(cropW, cropH, format, width, height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr,
                                  nullptr);
        if (!s.scaler) return nullptr;
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(s.scaler, bt709, picture.format == PixelFormat::bgra ? 1 : 0, bt709, 1, 0, 1 << 16,
                                 1 << 16);
        s.sourceWidth = cropW;
        s.sourceHeight = cropH;
        s.width = width;
        s.height = height;
        s.format = picture.format;
    }
    const std::uint8_t* planes[4] = {};
    int strides[4] = {};
    for (std::size_t i = 0; i < planesNeeded; ++i) strides[i] = picture.strides[i];
    if (picture.format == PixelFormat::bgra) {
        planes[0] = picture.planes[0].data() + std::size_t(y0) * strides[0] + std::size_t(x0) * 4;
    } else {
        planes[0] = picture.planes[0].data() + std::size_t(y0) * strides[0] + x0;
        if (picture.format == PixelFormat::yuv420p) {
            planes[1] = picture.planes[1].data() + std::size_t(y0 / 2) * strides[1] + x0 / 2;
            planes[2] = picture.planes[2].data() + std::size_t(y0 / 2) * strides[2] + x0 / 2;
        } else {
            planes[1] = picture.planes[1].data() + std::size_t(y0 / 2) * strides[1] + x0;
        }
    }
    auto out = std::make_shared<VideoFrame>();
    out->width = width;
    out->height = height;
    out->format = PixelFormat::bgra;
    // Rows padded to 64 bytes, and slack after the last: libswscale writes whole blocks.
    const int stride = (width * 4 + 63) / 64 * 64;
    out->strides = {stride};
    out->planes.emplace_back(std::size_t(stride) * height + 64);
    std::uint8_t* outPlanes[4] = {out->planes[0].data(), nullptr, nullptr, nullptr};
    const int outStrides[4] = {stride, 0, 0, 0};
    if (sws_scale(s.scaler, planes, strides, 0, cropH, outPlanes, outStrides) <= 0) return nullptr;
    if (mirrored) {
        for (int y = 0; y < height; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(out->planes[0].data() + std::size_t(y) * stride);
            std::reverse(row, row + width);
        }
    }
    return out;
}

}  // namespace korvanto
