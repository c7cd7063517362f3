#include "core/zoom/ZoomRenderer.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

namespace korvanto {
namespace {

struct Tap {
    int i0, i1;
    int w1;  // weight of i1 in 1/256
};

// Source taps along one axis for `count` output samples covering [origin, origin + length) of a plane
// `limit` samples long, sampled at pixel centres and clamped to the edge.
std::vector<Tap> taps(double origin, double length, int count, int limit) {
    std::vector<Tap> result(static_cast<std::size_t>(std::max(count, 0)));
    const double step = length / count;
    for (int o = 0; o < count; ++o) {
        double s = origin + (o + 0.5) * step - 0.5;
        s = std::min(std::max(s, 0.0), static_cast<double>(limit - 1));
        const int i0 = static_cast<int>(std::floor(s));
        const int i1 = std::min(i0 + 1, limit - 1);
        const int w1 = static_cast<int>(std::lround((s - i0) * 256));
        result[static_cast<std::size_t>(o)] = {i0, i1, w1};
    }
    return result;
}

void samplePlane(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride, const std::vector<Tap>& xs,
                 const std::vector<Tap>& ys, int rowBegin, int rowEnd) {
    const int width = static_cast<int>(xs.size());
    for (int oy = rowBegin; oy < rowEnd; ++oy) {
        const Tap& ty = ys[static_cast<std::size_t>(oy)];
        const std::uint8_t* r0 = src + static_cast<std::ptrdiff_t>(ty.i0) * srcStride;
        const std::uint8_t* r1 = src + static_cast<std::ptrdiff_t>(ty.i1) * srcStride;
        std::uint8_t* out = dst + static_cast<std::ptrdiff_t>(oy) * dstStride;
        const int wy1 = ty.w1, wy0 = 256 - ty.w1;
        for (int ox = 0; ox < width; ++ox) {
            const Tap& tx = xs[static_cast<std::size_t>(ox)];
            const int wx1 = tx.w1, wx0 = 256 - tx.w1;
            const int top = r0[tx.i0] * wx0 + r0[tx.i1] * wx1;
            const int bottom = r1[tx.i0] * wx0 + r1[tx.i1] * wx1;
            out[ox] = static_cast<std::uint8_t>((top * wy0 + bottom * wy1 + (1 << 15)) >> 16);
        }
    }
}

}  // namespace

ZoomRenderer::ZoomRenderer(int threads)
    : threads_(threads > 0 ? threads : static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u))) {}

Rect ZoomRenderer::placed(Rect rect, Size frame, bool snap) {
    double x = rect.x, y = rect.y;
    if (snap) {
        x = std::round(x);  // halves away from zero
        y = std::round(y);
    }
    x = std::min(std::max(x, 0.0), frame.width - rect.width);
    y = std::min(std::max(y, 0.0), frame.height - rect.height);
    return {x, y, rect.width, rect.height};
}

bool ZoomRenderer::isWhole(const media::VideoFrame& source, Rect rect, int outWidth, int outHeight, bool snap) {
    const int w = source.width(), h = source.height();
    if (source.empty() || outWidth != w || outHeight != h) return false;
    if (!std::isfinite(rect.x) || !std::isfinite(rect.y)) return false;
    const Rect r = placed(rect, {static_cast<double>(w), static_cast<double>(h)}, snap);
    if (snap) {
        return r.x == 0 && r.y == 0 && std::lround(r.width) == w && std::lround(r.height) == h;
    }
    return r.x == 0 && r.y == 0 && r.width == w && r.height == h;
}

void ZoomRenderer::sample(const media::VideoFrame& source, Rect rect, media::VideoFrame& out) {
    struct PlaneJob {
        std::vector<Tap> xs, ys;
    };
    PlaneJob jobs[3];
    for (int p = 0; p < 3; ++p) {
        const double f = p == 0 ? 1.0 : 0.5;
        jobs[p].xs = taps(rect.x * f, rect.width * f, out.planeWidth(p), source.planeWidth(p));
        jobs[p].ys = taps(rect.y * f, rect.height * f, out.planeHeight(p), source.planeHeight(p));
    }
    const int bands = std::max(1, std::min(threads_, out.height() / 32));
    auto work = [&](int band) {
        for (int p = 0; p < 3; ++p) {
            const int rows = out.planeHeight(p);
            const int begin = rows * band / bands, end = rows * (band + 1) / bands;
            samplePlane(source.data(p), source.stride(p), out.data(p), out.stride(p), jobs[p].xs, jobs[p].ys, begin, end);
        }
    };
    std::vector<std::jthread> helpers;
    helpers.reserve(static_cast<std::size_t>(bands - 1));
    for (int band = 1; band < bands; ++band) helpers.emplace_back(work, band);
    work(0);
}

void ZoomRenderer::render(const media::VideoFrame& source, Rect rect, media::VideoFrame& out, bool snap,
                          const Filter& filter) {
    if (source.empty() || out.empty()) return;
    const media::VideoFrame* frame = &source;
    media::VideoFrame filtered;
    if (filter) {
        filtered = source.writableCopy();
        if (filtered.empty()) return;
        filter(filtered);
        frame = &filtered;
    }
    const Size size{static_cast<double>(frame->width()), static_cast<double>(frame->height())};
    // Never an empty or non-finite crop (ZoomCamera keeps crops at least 2 px already).
    if (!(rect.width >= 1) || !std::isfinite(rect.width)) rect.width = std::min(2.0, size.width);
    if (!(rect.height >= 1) || !std::isfinite(rect.height)) rect.height = std::min(2.0, size.height);
    if (!std::isfinite(rect.x)) rect.x = 0;
    if (!std::isfinite(rect.y)) rect.y = 0;
    const Rect r = placed(rect, size, snap);
    if (snap) {
        const int x = static_cast<int>(r.x), y = static_cast<int>(r.y);
        const int w = static_cast<int>(std::lround(r.width)), h = static_cast<int>(std::lround(r.height));
        if (x >= 0 && y >= 0 && x + w <= frame->width() && y + h <= frame->height() &&
            scaler_.scale(*frame, x, y, w, h, out)) {
            return;
        }
    }
    sample(*frame, r, out);
}

void ZoomRenderer::writePNG(const media::VideoFrame& frame, const std::filesystem::path& file) {
    media::writePng(frame, file);
}

ZoomPreview::Hook ZoomPreview::hook(ZoomCamera camera, Size sourceSize, Size outSize,
                                    std::shared_ptr<ZoomRenderer> renderer) {
    const int outW = std::max(2, static_cast<int>(outSize.width) & ~1);
    const int outH = std::max(2, static_cast<int>(outSize.height) & ~1);
    return [camera = std::move(camera), sourceSize, outW, outH, renderer = std::move(renderer)](
               double t, const media::VideoFrame& source) {
        auto out = media::VideoFrame::allocate(outW, outH);
        if (out.empty() || source.empty()) return out;
        const auto state = camera.state(t);
        renderer->render(source, ZoomCamera::rect(state.z, state.centre, sourceSize), out, state.holding);
        return out;
    };
}

}  // namespace korvanto
