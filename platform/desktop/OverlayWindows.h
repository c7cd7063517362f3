#pragma once
// The X server and window-manager side of the application's overlay windows (area selector, countdown
// disc, area frame and bar, ink window, drawing bar): the capture mark that keeps them out of recordings,
// click-through, shapes without a compositor, staying on every desktop above other windows, and the
// stacking order between them. The windows themselves are the toolkit's; they are named by X window id.
// `openOverlayWindows()` picks the implementation (X11 on a connection of its own).
//
// Capture mark: the CARDINAL property `_LUMBREVIX_CAPTURE` on a top-level window. 0 means "never in a
// recorded frame or picture" (every overlay but the ink window), 1 "recorded" (the ink window). The
// screen capture reads it; a window without it is an ordinary window of some program.
//
// Every operation may be called from any thread (one lock); each costs a request or a round trip.
// Operations on a window that no longer exists fail quietly (false / nothing).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen/ScreenTypes.h"

namespace korvanto {

enum class CaptureMark : std::uint32_t { never = 0, recorded = 1 };

// Levels of the overlays; a higher level stays above a lower one.
enum class OverlayLevel : int {
    areaFrame = 2,
    areaBar = 25,
    selector = 1000,
    countdown = 1000,
    ink = 1000,
    drawingBar = 1001,
};

struct LeveledWindow {
    std::uint32_t window = 0;
    OverlayLevel level = OverlayLevel::areaFrame;
};

class OverlayWindows {
public:
    virtual ~OverlayWindows() = default;

    // A compositing manager runs (the selection _NET_WM_CM_S<screen> has an owner): translucent windows
    // show as translucent. Without one an ARGB window's transparent parts are black, so shapes stand in.
    virtual bool compositorPresent() = 0;

    // Click-through: an empty input region (XFixes), or back to the window's whole area. Switchable at
    // any time without re-creating the window.
    virtual bool setClickThrough(std::uint32_t window, bool through) = 0;
    // The window's visible shape (XShape bounding region) as rectangles in window coordinates; an empty
    // list gives the plain rectangular window back.
    virtual bool setShape(std::uint32_t window, const std::vector<ScreenRect>& rects) = 0;

    virtual bool setCaptureMark(std::uint32_t window, CaptureMark mark) = 0;
    // The mark of a window; nothing when it has none (or one of the wrong type or size).
    virtual std::optional<CaptureMark> captureMark(std::uint32_t window) = 0;

    // Above other windows, on every desktop, left out of task bars and pagers: the EWMH state atoms and
    // _NET_WM_DESKTOP 0xFFFFFFFF, written as properties before mapping and asked of the window manager
    // after. Without a window manager nothing reads them; the window stays where stacking puts it.
    virtual bool keepAbove(std::uint32_t window) = 0;

    // Raises the windows in their level order (lowest first, equal levels in the given order), so each
    // ends above every lower level and the highest level on top. Called after mapping and whenever
    // another window has covered one of them.
    virtual void restack(const std::vector<LeveledWindow>& windows) = 0;
};

// The given X display ("" = $DISPLAY); null when it cannot be reached.
std::unique_ptr<OverlayWindows> openOverlayWindows(const std::string& displayName = "");

}  // namespace korvanto
