#include "platform/screen/x11/PixelConversion.h"

#include <cstddef>

namespace korvanto {
namespace {

// BT.709 in video range, 15-bit fixed point: luma 219/255 x (0.2126, 0.7152, 0.0722); chroma 224/255 x
// the rows of the colour-difference matrix. Rounded so that each chroma row sums to zero (grey stays 128).
constexpr int kYr = 5983, kYg = 20127, kYb = 2032;
constexpr int kUr = -3298, kUg = -11094, kUb = 14392;
constexpr int kVr = 14392, kVg = -13072, kVb = -1320;

#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
#define KORVANTO_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KORVANTO_CLONES
#endif

KORVANTO_CLONES
void convertRowPair(const std::uint8_t* __restrict a, const std::uint8_t* __restrict b, int width,
                    std::uint8_t* __restrict ya, std::uint8_t* __restrict yb, std::uint8_t* __restrict u,
                    std::uint8_t* __restrict v) {
    constexpr int yOffset = (16 << 15) + (1 << 14);
    for (int x = 0; x < width; ++x) {
        ya[x] = static_cast<std::uint8_t>((kYr * a[4 * x + 2] + kYg * a[4 * x + 1] + kYb * a[4 * x] + yOffset) >> 15);
        yb[x] = static_cast<std::uint8_t>((kYr * b[4 * x + 2] + kYg * b[4 * x + 1] + kYb * b[4 * x] + yOffset) >> 15);
    }
    // Sums of four pixels: two more bits, so two more bits of shift.
    constexpr int cOffset = (128 << 17) + (1 << 16);
    for (int x = 0; x < width / 2; ++x) {
        const int bs = a[8 * x] + a[8 * x + 4] + b[8 * x] + b[8 * x + 4];
        const int gs = a[8 * x + 1] + a[8 * x + 5] + b[8 * x + 1] + b[8 * x + 5];
        const int rs = a[8 * x + 2] + a[8 * x + 6] + b[8 * x + 2] + b[8 * x + 6];
        u[x] = static_cast<std::uint8_t>((kUr * rs + kUg * gs + kUb * bs + cOffset) >> 17);
        v[x] = static_cast<std::uint8_t>((kVr * rs + kVg * gs + kVb * bs + cOffset) >> 17);
    }
}

}  // namespace

void convertBgrxToYuv420(const std::uint8_t* source, int stride, int width, int height, std::uint8_t* y,
                         int yStride, std::uint8_t* u, int uStride, std::uint8_t* v, int vStride) {
    for (int row = 0; row + 1 < height; row += 2) {
        const std::uint8_t* a = source + std::ptrdiff_t{row} * stride;
        std::uint8_t* ya = y + std::ptrdiff_t{row} * yStride;
        convertRowPair(a, a + stride, width, ya, ya + yStride, u + std::ptrdiff_t{row / 2} * uStride,
                       v + std::ptrdiff_t{row / 2} * vStride);
    }
}

}  // namespace korvanto
