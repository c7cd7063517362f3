#pragma once
// Still pictures as image files: a BGRA picture (the screen source's format) encoded as PNG or JPEG.
// Stateless and thread-safe; encoding a 1080p picture takes tens of milliseconds, so callers on the main
// thread hand it to a worker.

#include <cstdint>
#include <vector>

#include "platform/media/SampleBuffer.h"

namespace korvanto {

enum class StillFormat : std::uint8_t { png, jpeg };

// The file bytes of `picture` (BGRA; its alpha is ignored: screen pictures are opaque). PNG is
// lossless 8-bit RGB; JPEG is baseline 4:2:0 at `jpegQuality` (1–100, libjpeg's scale). Empty when the
// picture is not BGRA, is empty, or the encoder fails.
std::vector<std::uint8_t> encodeStill(const VideoFrame& picture, StillFormat format, int jpegQuality = 90);

}  // namespace korvanto
