#pragma once
// Crop-and-scale of whole-pixel rectangles with libswscale's Lanczos filter, and PNG pictures of frames.
//
// A scaler keeps its swscale context for the last (crop size, output size) pair, so a held crop costs
// no set-up per frame. One scaler is used by one thread at a time; PNG writing is stateless.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/media/VideoFrame.h"

namespace korvanto::media {

class LanczosScaler {
public:
    LanczosScaler();
    ~LanczosScaler();
    LanczosScaler(const LanczosScaler&) = delete;
    LanczosScaler& operator=(const LanczosScaler&) = delete;

    // Scales the rectangle (x, y, w, h) of `source`, which must lie inside it, into the whole of `out`.
    // The crop is a pointer offset into the planes (chroma at x/2, y/2). False when the rectangle is
    // outside the frame or the scaler cannot be set up.
    bool scale(const VideoFrame& source, int x, int y, int w, int h, VideoFrame& out);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// PNG bytes of a frame (RGB, BT.709 video range expanded to full range); empty when encoding fails.
std::vector<std::uint8_t> pngBytes(const VideoFrame& frame);
// Writes pngBytes to a file; on any failure no file is left and false is returned.
bool writePng(const VideoFrame& frame, const std::filesystem::path& file);

}  // namespace korvanto::media
