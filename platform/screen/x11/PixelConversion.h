#pragma once
// The screen picture's conversion to the encoder's format without scaling: 32-bit BGRX (the top byte
// ignored) to YUV 4:2:0 in video range with BT.709 coefficients, each chroma sample the mean of its
// 2 x 2 pixels. The hot loop of a recording: written so that the compiler vectorises it, and built for
// AVX2 besides the baseline where the processor has it. Pure functions, safe on any thread.

#include <cstdint>

namespace korvanto {

// Converts the top `height` rows of `width` pixels of `source` (`stride` bytes per row); `width` and
// `height` must be even. Writes `width` x `height` luma samples and half that in each direction of U
// and V, each plane with its own stride.
void convertBgrxToYuv420(const std::uint8_t* source, int stride, int width, int height, std::uint8_t* y,
                         int yStride, std::uint8_t* u, int uStride, std::uint8_t* v, int vStride);

}  // namespace korvanto
