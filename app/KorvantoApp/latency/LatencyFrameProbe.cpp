#include "app/KorvantoApp/latency/LatencyFrameProbe.h"

#include <algorithm>
#include <cstdlib>

namespace korvanto {

namespace {

std::uint8_t clampByte(double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0)); }

// (B + 2G + R) / 4 of a video-range BT.709 colour.
std::uint8_t fromYCbCr(int y, int cb, int cr) {
    const double l = 1.164383 * (y - 16);
    const double r = l + 1.792741 * (cr - 128);
    const double g = l - 0.213249 * (cb - 128) - 0.532909 * (cr - 128);
    const double b = l + 2.112402 * (cb - 128);
    return static_cast<std::uint8_t>((clampByte(b) + 2 * clampByte(g) + clampByte(r)) / 4);
}

}  // namespace

LatencyFrameProbe::Grid LatencyFrameProbe::grid(const VideoFrame& picture) {
    Grid out{};
    const int w = picture.width, h = picture.height;
    if (w <= 0 || h <= 0 || picture.planes.empty()) return out;
    for (int i = 0; i < rows; ++i) {
        const int y = ((2 * i + 1) * h) / (2 * rows);
        for (int k = 0; k < columns; ++k) {
            const int x = ((2 * k + 1) * w) / (2 * columns);
            std::uint8_t value = 0;
            switch (picture.format) {
                case PixelFormat::bgra: {
                    const std::uint8_t* p = picture.planes[0].data() + y * picture.strides[0] + 4 * x;
                    value = static_cast<std::uint8_t>((p[0] + 2 * p[1] + p[2]) / 4);
                    break;
                }
                case PixelFormat::nv12: {
                    const int luma = picture.planes[0][y * picture.strides[0] + x];
                    const std::uint8_t* c = picture.planes[1].data() + (y / 2) * picture.strides[1] + (x / 2) * 2;
                    value = fromYCbCr(luma, c[0], c[1]);
                    break;
                }
                case PixelFormat::yuv420p: {
                    const int luma = picture.planes[0][y * picture.strides[0] + x];
                    const int cb = picture.planes[1][(y / 2) * picture.strides[1] + x / 2];
                    const int cr = picture.planes[2][(y / 2) * picture.strides[2] + x / 2];
                    value = fromYCbCr(luma, cb, cr);
                    break;
                }
            }
            out[i * columns + k] = value;
        }
    }
    return out;
}

LatencyFrameProbe::Measure LatencyFrameProbe::measure(const VideoFrame& picture) {
    const Grid now = grid(picture);
    Measure m;
    long sum = 0;
    for (std::uint8_t v : now) sum += v;
    m.luma = static_cast<double>(sum) / now.size();
    if (previous_.size() == now.size()) {
        long change = 0;
        for (std::size_t i = 0; i < now.size(); ++i) change += std::abs(int(now[i]) - int(previous_[i]));
        m.motion = static_cast<double>(change) / now.size();
    }
    previous_.assign(now.begin(), now.end());
    return m;
}

}  // namespace korvanto
