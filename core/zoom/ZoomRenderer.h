#pragma once
// The one picture path of zoomed copies: cut a rectangle out of a source frame and scale it to the
// output size, on YUV 4:2:0 frames on the CPU.
//
// A held camera (snap) takes whole-pixel crops through Lanczos (libswscale on a pointer-offset crop); a
// moving camera takes fractional crops through an own bilinear sampler, so the picture glides instead
// of stepping by whole pixels. Pixels outside the frame repeat the nearest edge pixel, never black.
// Rectangles are in source pixels, top-left origin (ZoomCamera::rect).
//
// Threads: one renderer per export or preview, called from one thread at a time; it splits the
// bilinear sampling of a frame over worker threads of its own for the duration of the call.

#include <filesystem>
#include <functional>
#include <memory>

#include "core/capture/CaptureOptions.h"
#include "core/zoom/ZoomCamera.h"
#include "platform/media/FrameScaler.h"
#include "platform/media/VideoFrame.h"

namespace korvanto {

class ZoomRenderer {
public:
    // Works on a writable copy of the whole source frame before the crop (redaction).
    using Filter = std::function<void(media::VideoFrame& source)>;

    // threads 0: up to the machine's cores, at most 8.
    explicit ZoomRenderer(int threads = 0);

    // The rectangle actually shown: with snap the origin rounded half away from zero, then the origin
    // clamped into the frame (lower bound first, so a rectangle larger than the frame gets a negative
    // origin). The size is kept.
    static Rect placed(Rect rect, Size frame, bool snap);

    // Draws `rect` of `source` into the whole of `out` (its size is the output size). Width and height
    // scale independently.
    void render(const media::VideoFrame& source, Rect rect, media::VideoFrame& out, bool snap,
                const Filter& filter = {});

    // True when `render` would give `source` itself: the output is the source's size and the placed
    // rectangle is the whole frame (whole pixels when `snap`, exactly otherwise). The caller may then use
    // the source, or its filtered copy, in place of a rendered frame.
    static bool isWhole(const media::VideoFrame& source, Rect rect, int outWidth, int outHeight, bool snap);

    // A probe picture; a failed write leaves no file and says nothing.
    static void writePNG(const media::VideoFrame& frame, const std::filesystem::path& file);

private:
    void sample(const media::VideoFrame& source, Rect rect, media::VideoFrame& out);

    int threads_;
    media::LanczosScaler scaler_;
};

// The zoom editor's live picture: for a playback time and the decoded source frame at that time, the
// frame the export would show. Runs on the caller's thread (the editor's player); one hook per player.
struct ZoomPreview {
    using Hook = std::function<media::VideoFrame(double t, const media::VideoFrame& source)>;
    static Hook hook(ZoomCamera camera, Size sourceSize, Size outSize, std::shared_ptr<ZoomRenderer> renderer);
};

}  // namespace korvanto
