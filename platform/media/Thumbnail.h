#pragma once
// Small still pictures of movies for lists: one frame decoded at a time, turned upright by the video
// stream's display matrix (a phone video shot upright shows upright), corrected for non-square pixels,
// and scaled with libswscale to fit a box.
//
// Stateless; blocks on the file and the decoder (tens of milliseconds): call it off the main thread.
// Any thread; calls on different threads are independent.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

namespace korvanto::media {

// 8-bit RGBA pixels, rows of `width` × 4 bytes without padding, top row first.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;

    bool operator==(const RgbaImage&) const = default;
};

// The largest size of the aspect ratio `width` : `height` that fits `maxWidth` × `maxHeight` (never
// above the source size, at least 1 × 1). {0, 0} for an empty source.
std::pair<int, int> fitSize(int width, int height, int maxWidth, int maxHeight);

// `source` turned clockwise by `turns` quarter turns (0 to 3).
RgbaImage rotatedClockwise(const RgbaImage& source, int turns);

// The picture shown at `seconds` (the last frame at or before it; the first frame when the movie starts
// later; the last frame when it is shorter), upright, fitting `maxWidth` × `maxHeight`. Nothing when the
// file does not open, has no decodable video or no frame decodes.
std::optional<RgbaImage> videoThumbnail(const std::filesystem::path& file, double seconds, int maxWidth,
                                        int maxHeight);

}  // namespace korvanto::media
