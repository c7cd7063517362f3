#pragma once
// Turns one picture read from the X server (32 bits per pixel, the top byte undefined) into a frame of
// the stream's fixed output size, BGRA or YUV 4:2:0, and draws the mouse pointer into it.
//
// Frames come from a pool: a frame the consumers have let go of is reused for a later picture, so a
// running stream allocates nothing per frame. The pool keeps as many frames as a consumer's backlog may
// hold, and a thread of its own makes new frames ahead of use while a backlog grows, so that the
// capture thread does not pay for fresh memory (its first touch page-faults the whole picture). Used on
// one capture thread only; a YUV conversion may be split over helper threads of the composer's own, the
// capture thread working on it too.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/media/SampleBuffer.h"
#include "platform/screen/ScreenTypes.h"
#include "platform/screen/x11/SliceWorkers.h"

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
    // Frames of `format`: bgra or yuv420p (video range, BT.709; converted on up to `threads` threads).
    FrameComposer(int outputWidth, int outputHeight, PixelFormat format = PixelFormat::bgra, int threads = 1);
    ~FrameComposer();
    FrameComposer(const FrameComposer&) = delete;
    FrameComposer& operator=(const FrameComposer&) = delete;

    int outputWidth() const { return width_; }
    int outputHeight() const { return height_; }

    // Puts `count` frames into the pool ahead of use, on the calling thread.
    void prepareFrames(int count);
    // From now on the pool keeps up to `backlog` frames (however many a consumer may hold at once, but
    // at most about 256 MB of them and at least 8), and its thread keeps `ready` unused frames made
    // ahead of use while fewer than `backlog` exist.
    void keepFramesAhead(int ready, int backlog);
    // Frames the pool holds unused (for tests).
    std::size_t framesReady() const;

    // A new frame holding the source picture (`stride` bytes per row) placed by `fitPlacement`, every
    // pixel opaque, the rest black. YUV frames are converted straight from `source`, which must stay
    // unchanged until the call returns; their placement is rounded to even pixels.
    std::shared_ptr<VideoFrame> compose(const std::uint8_t* source, int stride, int sourceWidth,
                                        int sourceHeight);

    // Blends the pointer into a source picture itself (32 bits per pixel), keeping what it covers so
    // that `restoreUnderCursor` can put it back: a YUV frame then shows the pointer without a copy of
    // the picture. (x, y) is the pointer picture's top left corner in source pixels.
    void drawCursorIntoSource(std::uint8_t* source, int stride, int sourceWidth, int sourceHeight,
                              const CursorImage& cursor, int x, int y);
    void restoreUnderCursor(std::uint8_t* source, int stride);

    // Blends the pointer into a frame made by `compose` from a source of the given size; (x, y) is the
    // pointer picture's top left corner in source pixels. The pointer keeps its own size; parts
    // outside the picture are cut off.
    void drawCursor(VideoFrame& frame, const CursorImage& cursor, int x, int y, int sourceWidth,
                    int sourceHeight) const;

private:
    std::shared_ptr<VideoFrame> acquire();
    std::shared_ptr<VideoFrame> composeYuv(const std::uint8_t* source, int stride, int sourceWidth,
                                           int sourceHeight);

    struct Pool {
        std::mutex mutex;
        std::condition_variable wake;  // the refill thread's
        std::vector<std::unique_ptr<VideoFrame>> free;
        std::size_t keep = 8;   // frames kept for reuse at most, and made ahead while fewer exist
        std::size_t ready = 0;  // unused frames the refill thread keeps made
        std::size_t alive = 0;  // frames made and not destroyed
        bool stopping = false;
        bool wantsFrame() const { return !stopping && free.size() < ready && alive < keep; }
    };
    void refill();

    int width_;
    int height_;
    PixelFormat format_;
    int threads_;
    ScreenRect under_;                      // source pixels the pointer covers now
    std::vector<std::uint32_t> underPixels_;
    std::shared_ptr<Pool> pool_;
    std::unique_ptr<SliceWorkers> workers_;  // YUV with more than one thread
    std::thread refiller_;                   // started by keepFramesAhead
    SwsContext* scaler_ = nullptr;
    int scalerWidth_ = 0;   // source size the scaler was made for
    int scalerHeight_ = 0;
    ScreenRect scalerPlacement_;
};

}  // namespace korvanto
