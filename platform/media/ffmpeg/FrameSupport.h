#pragma once
// FFmpeg-side definition of media::VideoFrame's handle, for code inside platform/media/ffmpeg only.

extern "C" {
#include <libavutil/frame.h>
}

#include "platform/media/VideoFrame.h"

namespace korvanto::media {

struct VideoFrame::Handle {
    AVFrame* frame = nullptr;
    Handle() : frame(av_frame_alloc()) {}
    ~Handle() { av_frame_free(&frame); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

// A frame that takes a new reference to `source`'s buffers (the source keeps its own), converted to
// YUV 4:2:0 planar first when it is in another format. Empty when that fails.
VideoFrame frameReferencing(const AVFrame* source);

inline const AVFrame* avFrame(const VideoFrame& frame) { return frame.handle() ? frame.handle()->frame : nullptr; }

}  // namespace korvanto::media
