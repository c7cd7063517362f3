#pragma once
// The screen source: the displays, the windows a user can record and their states, whether the screen
// is locked, and capture streams of a display, an area of a display or one window.
//
// `openScreenSource()` picks the implementation (X11 through XCB; a Wayland source would be one more
// folder and one more line there). A source and its streams may be used from any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/media/SampleBuffer.h"
#include "platform/screen/ScreenTypes.h"

namespace korvanto {

// What a stream captures.
struct ScreenTarget {
    enum class Kind : std::uint8_t { display, area, window };

    Kind kind = Kind::display;
    std::uint32_t displayID = 0;  // display and area: a `ScreenDisplay::id`
    ScreenRect area;              // area: in the display's own coordinates (0, 0 = its top left corner)
    std::uint32_t windowID = 0;   // window: a `ScreenWindow::id`

    static ScreenTarget display(std::uint32_t id) { return {Kind::display, id, {}, 0}; }
    static ScreenTarget areaOf(std::uint32_t id, ScreenRect rect) { return {Kind::area, id, rect, 0}; }
    static ScreenTarget window(std::uint32_t id) { return {Kind::window, 0, {}, id}; }
};

struct ScreenStreamConfig {
    ScreenTarget target;
    // The size of every delivered frame, fixed for the stream's life; 0 × 0 takes the source's size at
    // opening. The source is scaled into it; a window whose shape changes later is scaled to fit and
    // centred, the rest painted black.
    int width = 0;
    int height = 0;
    int fps = 30;              // 1 … 240
    bool showsCursor = true;   // draw the mouse pointer into the frames
    // bgra, or yuv420p: converted on the capture thread straight from what the server hands out (no
    // copy of the picture in between), on a few threads, ready for the video encoder.
    PixelFormat pixelFormat = PixelFormat::bgra;
    // Opened ahead of a start that may come much later: the connection, the picture memory (touched once)
    // and a first read are made at opening, but the screen is watched (its damage, the pointer's shape,
    // the windows left out) only from start(), so nothing piles up on the connection while it waits.
    bool openedAhead = false;
};

// A running capture of one target on a capture thread of its own ("korvanto.screen").
//
// Every tick of the frame rate delivers one frame of the fixed output size in the configured format,
// stamped with the host clock at the moment it was read (duration one frame period). A frame whose picture changed (pixels
// reported damaged by the X server's DAMAGE extension, the pointer moved or changed shape, the first
// frame) is `complete`; otherwise the previous picture is delivered again, unchanged and shared, as
// `idle`, and nothing is read from the server. Without DAMAGE every frame is read and `complete`. While
// a captured window is unmapped (minimised) its last picture is delivered as `idle`. Ticks fall on a
// fixed grid from the start; a tick woken late, or reached late after a long one, runs at once. When a
// late tick leaves grid points behind, only the latest of them is still taken, as soon as it may run; the
// ones before it are skipped (never made up in a burst; see `planNextTick`). No tick runs sooner than half
// a period after the last one ran and the last picture's stamp, so no two frames are closer than half a
// period. `counters()` tells how many ticks were due, ran and skipped.
//
// The owner calls start() and stop() (and destroys the stream) from one thread at a time.
class ScreenStream {
public:
    // Called on the capture thread for every frame. Must not call stop().
    using FrameHandler = std::function<void(const SampleBuffer&)>;
    // Called on the capture thread, at most once, when the stream ends by itself: `noWindow` when the
    // captured window was destroyed, `captureFailed` when the X connection broke. No frame follows.
    using EndHandler = std::function<void(ScreenError)>;

    virtual ~ScreenStream() = default;  // stops the stream

    // How the ticks went so far; callable from any thread.
    struct Counters {
        std::int64_t due = 0;      // grid ticks from the start until the latest one run or skipped
        std::int64_t ran = 0;      // ticks that delivered a frame
        std::int64_t skipped = 0;  // grid ticks passed by more than half a period while the stream was late
    };
    virtual Counters counters() const { return {}; }

    // False while what a left-out window covers may still show stale pixels (a short while after the
    // windows below it were redirected): a still picture waits for a frame delivered when this is true.
    // Asked from the frame handler (the capture thread).
    virtual bool picturesSettled() const { return true; }

    virtual int outputWidth() const = 0;
    virtual int outputHeight() const = 0;
    // What is read, in root coordinates, at opening (for a window: its own area, without frame).
    virtual ScreenRect sourceRect() const = 0;

    // Starts the capture thread; false when it already ran.
    virtual bool start(FrameHandler onFrame, EndHandler onEnd) = 0;
    // Stops the capture thread and waits for it. No handler runs after stop() returns. Idempotent; not
    // from a handler.
    virtual void stop() = 0;
};

// The tick grid after a tick ran: `readyNs` is the soonest the next tick may run (see ScreenStream), in
// nanoseconds from the grid's origin, `tick` the grid index that ran. The next tick is the next grid point;
// when `readyNs` is more than half a period past it, the latest grid point at or before `readyNs` (run at
// once, late, so a machine that stalled for a period or two still loses no picture), and the grid points
// between are skipped.
struct TickPlan {
    std::int64_t next = 0;
    std::int64_t skipped = 0;
    bool operator==(const TickPlan&) const = default;
};
TickPlan planNextTick(std::int64_t tick, std::int64_t readyNs, std::int64_t periodNs);

class ScreenSource {
public:
    virtual ~ScreenSource() = default;

    // The displays (XRandR monitors), the primary one first, each with its connector and EDID identity.
    virtual ScreenResult<std::vector<ScreenDisplay>> displays() = 0;
    // Every top-level client window the window manager lists (_NET_CLIENT_LIST, in its order), or, with
    // no window manager, the mapped top-level children of the root window from bottom to top. Windows
    // that vanish while they are read are left out.
    virtual ScreenResult<std::vector<ScreenWindow>> windows() = 0;
    // The same windows in stacking order, front-most first (_NET_CLIENT_LIST_STACKING read backwards;
    // with no window manager the mapped top-level children of the root from top to bottom). What covers
    // what on screen is decided by this order.
    virtual ScreenResult<std::vector<ScreenWindow>> windowsFrontToBack() = 0;
    // One window as `windows()` would describe it; a destroyed window comes back with only its id and
    // the visibility `gone`.
    virtual ScreenResult<ScreenWindow> window(std::uint32_t id) = 0;
    // True while a screen saver runs (the MIT-SCREEN-SAVER state is on), which counts as locked, or
    // while power saving has put the display to sleep (DPMS enabled and in standby, suspend or off).
    virtual ScreenResult<bool> screenLockedOrAsleep() = 0;
    // Checks the target and prepares a stream (not yet started). Errors: noDisplay (unknown display id),
    // areaTooSmall, noWindow (gone or not on screen), invalidRequest, missingExtension,
    // unsupportedFormat, captureFailed.
    virtual ScreenResult<std::unique_ptr<ScreenStream>> openStream(const ScreenStreamConfig& config) = 0;
};

// One still picture of a display or an area (BGRA, the source's size) with the same windows left out as
// in recordings: a stream opened for the purpose, its first settled picture. Blocks the caller up to
// `timeout` (captureFailed when no picture came in time). Any thread.
ScreenResult<std::shared_ptr<const VideoFrame>> takeStill(ScreenSource& source, const ScreenTarget& target,
                                                          bool showsCursor,
                                                          std::chrono::milliseconds timeout = std::chrono::seconds(3));

// The screen source of the given X display name ("" = $DISPLAY); noDisplay when none can be reached.
ScreenResult<std::unique_ptr<ScreenSource>> openScreenSource(const std::string& displayName = "");

}  // namespace korvanto
