#pragma once
// One still picture of a display or a window through the source's capture streams: the same reads as a
// recording (SHM of the root window for a display, the window's own composite pixmap for a window, the
// pointer from XFixes), taken once at the target's own size.
//
// Blocks until the picture is read (a few milliseconds; at most `timeout`). Any thread.

#include <chrono>
#include <memory>

#include "platform/screen/ScreenSource.h"

namespace korvanto {

// The first picture of `target` in BGRA at its own size, the pointer drawn in when `showsCursor`.
// Errors as `ScreenSource::openStream`; captureFailed when no picture came within `timeout`, or the stream
// ended first (noWindow when its window was destroyed meanwhile).
ScreenResult<std::shared_ptr<const VideoFrame>> grabStill(
    ScreenSource& source, const ScreenTarget& target, bool showsCursor,
    std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

// The `rect` part of a BGRA picture (clipped to it); nullptr when nothing of it is inside.
std::shared_ptr<const VideoFrame> cropStill(const VideoFrame& picture, const ScreenRect& rect);

}  // namespace korvanto
