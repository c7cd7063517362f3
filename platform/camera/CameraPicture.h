#pragma once
// Camera pictures in the form every consumer takes: planar 4:2:0 with the BT.709 matrix in video range,
// the camera file's encoder format, so the file's writer encodes them as they are. Cameras code their
// pictures as BT.601 YCbCr (MJPEG in full range, YUYV in video range); they are converted once, straight
// from the camera's own samples. Only the bubble needs RGB, and only at the size it paints:
// `ShownPicture` crops and shrinks before converting.
//
// Stateless functions may be called from any thread; a `ShownPicture` is used by one thread at a time.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/media/SampleBuffer.h"

namespace korvanto {

// A camera's YCbCr picture as it lies in memory: luma samples `lumaStep` bytes apart (1 planar, 2 for
// YUYV), chroma samples `chromaStep` bytes apart, at half the width when `chromaHalfWidth` and half the
// height when `chromaHalfHeight`. Samples are BT.601; `fullRange` for JPEG's 0…255, else 16…235/240.
struct CameraYCbCr {
    int width = 0;
    int height = 0;
    const std::uint8_t* luma = nullptr;
    int lumaStride = 0;
    int lumaStep = 1;
    const std::uint8_t* cb = nullptr;  // nullptr with `cr`: a grey picture
    const std::uint8_t* cr = nullptr;
    int chromaStride = 0;
    int chromaStep = 1;
    bool chromaHalfWidth = true;
    bool chromaHalfHeight = true;
    bool fullRange = true;
};

// Frames for a stream's camera pictures, used again once every consumer let go of them, so a picture is
// not written into fresh memory the kernel must clear first. One per stream, used by its feed thread.
class CameraPicturePool {
public:
    static constexpr std::size_t kKept = 24;  // enough for a camera file's encoder and queue at 30 fps
    // A 4:2:0 frame of that size, its samples undefined: a free kept one, else a new one (kept while
    // fewer than `kKept` are).
    std::shared_ptr<VideoFrame> take(int width, int height);

private:
    std::vector<std::shared_ptr<VideoFrame>> frames_;
};

// The picture as 4:2:0 BT.709 video range (`PixelFormat::yuv420p`), at the source's size rounded down to
// even sides (the encoder's 4:2:0 needs them), in a frame of `pool` when one is given; nullptr for a
// picture under 2 × 2.
std::shared_ptr<VideoFrame> cameraPicture(const CameraYCbCr& source, CameraPicturePool* pool = nullptr);

// The BT.709 video-range YCbCr of an RGB colour (0…255 each): {Y, Cb, Cr}.
struct YCbCr709 {
    std::uint8_t y, cb, cr;
};
YCbCr709 ycbcr709(int r, int g, int b);

// A camera picture turned into what the bubble shows: the middle of the picture with the shown side's
// proportions, shrunk (or grown) to exactly that size, as BGRA, mirrored when asked (a mirror's view).
// Keeps its conversion set up between pictures of the same sizes.
class ShownPicture {
public:
    ShownPicture();
    ~ShownPicture();
    ShownPicture(const ShownPicture&) = delete;
    ShownPicture& operator=(const ShownPicture&) = delete;

    // BGRA of `width` × `height` (rows may be longer than 4 × width: read `strides[0]`); nullptr when the
    // picture is empty or the size is not positive.
    std::shared_ptr<VideoFrame> make(const VideoFrame& picture, int width, int height, bool mirrored = false);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace korvanto
