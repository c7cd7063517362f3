#pragma once
// A picture in the export and editing pipelines: 8-bit YUV 4:2:0 in three planes (Y, then Cb and Cr at
// half width and half height, rounded up), video range, BT.709 tags.
//
// Refcounted: copying a VideoFrame shares its pixels (a decoder's frame stays shared with the decoder's
// pool). Write only into a frame you own alone: `isWritable` says so, `writableCopy` makes one. A frame
// may move between threads; one frame is written by one thread at a time.
//
// (The capture side's `korvanto::VideoFrame` of SampleBuffer.h is a different, plain BGRA/NV12 type.)

#include <cstdint>
#include <memory>
#include <optional>

namespace korvanto::media {

class VideoFrame {
public:
    VideoFrame() = default;
    // A new frame owned alone: Y 16, Cb/Cr 128 (video-range black). Empty for sizes ≤ 0 or too large.
    static VideoFrame allocate(int width, int height);

    bool empty() const { return !frame_; }
    int width() const;
    int height() const;
    // Plane 0 is Y, 1 Cb, 2 Cr. Rows may be padded: a row starts every `stride(plane)` bytes.
    const std::uint8_t* data(int plane) const;
    std::uint8_t* data(int plane);
    int stride(int plane) const;
    int planeWidth(int plane) const;
    int planeHeight(int plane) const;

    // True when no other holder (frame copy, decoder) shares the pixels.
    bool isWritable() const;
    // A deep copy owned alone.
    VideoFrame writableCopy() const;

    // Presentation time in ticks of `timescale` (set by whoever made the frame), when known.
    std::optional<std::int64_t> pts;
    std::int32_t timescale = 0;

    struct Handle;  // the library's frame
    const std::shared_ptr<Handle>& handle() const { return frame_; }
    explicit VideoFrame(std::shared_ptr<Handle> handle) : frame_(std::move(handle)) {}

private:
    std::shared_ptr<Handle> frame_;
};

}  // namespace korvanto::media
