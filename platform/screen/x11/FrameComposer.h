#pragma once
// Turns one picture read from the X server (32 bits per pixel, the top byte undefined) into a BGRA
// frame of the stream's fixed output size, and draws the mouse pointer into it.
//
// Frames come from a small pool: a frame the consumers have let go of is reused for a later picture,
// so a running stream allocates nothing per frame. Used on one capture thread only.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/media/SampleBuffer.h"
#include "platform/screen/ScreenTypes.h"

struct SwsContext;

namespace korvanto {

// The pointer's picture: premultiplied ARGB, one 32-bit value per pixel (0xAARRGGBB), row by row.
struct CursorImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> argb;
};

// Where a source of the given size lands in an output of the given size: scaled to fit and centred,
// or stretched over the whole output when that is within 2 pixels of the fitted size on each side.
ScreenRect fitPlacement(int sourceWidth, int sourceHeight, int outputWidth, int outputHeight);

class FrameComposer {
public:
    FrameComposer(int outputWidth, int outputHeight);
    ~FrameComposer();
    FrameComposer(const FrameComposer&) = delete;
    FrameComposer& operator=(const FrameComposer&) = delete;

    int outputWidth() const { return width_; }
    int outputHeight() const { return height_; }

    // Puts `count` frames into the pool ahead of use.
    void prepareFrames(int count);

    // A new frame holding the source picture (`stride` bytes per row) placed by `fitPlacement`, every
    // pixel opaque, the rest black.
    std::shared_ptr<VideoFrame> compose(const std::uint8_t* source, int stride, int sourceWidth,
                                        int sourceHeight);

    // Blends the pointer into a frame made by `compose` from a source of the given size; (x, y) is the
    // pointer picture's top left corner in source pixels. The pointer keeps its own size; parts
    // outside the picture are cut off.
    void drawCursor(VideoFrame& frame, const CursorImage& cursor, int x, int y, int sourceWidth,
                    int sourceHeight) const;

private:
    std::shared_ptr<VideoFrame> acquire();

    struct Pool {
        std::mutex mutex;
        std::vector<std::unique_ptr<VideoFrame>> free;
    };

    int width_;
    int height_;
    std::shared_ptr<Pool> pool_;
    SwsContext* scaler_ = nullptr;
    int scalerWidth_ = 0;   // source size the scaler was made for
    int scalerHeight_ = 0;
    ScreenRect scalerPlacement_;
};

}  // namespace korvanto
