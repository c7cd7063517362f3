#pragma once
// The connected displays seen four ways: by display id (the screen capture's ids), in device pixels (the
// root window's, which the screen capture, the input events and stored areas count in), by the toolkit's
// coordinates (points, origin at the top-left of the root window, y down; pixels / the display's scale)
// and in the global space the area geometry is written for (points, origin at the bottom-left of the
// primary display, y up). The flip between the two point spaces, and every change between points and
// pixels, happens here and nowhere else. A plain value; rebuild it when displays change.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "app/KorvantoApp/settings/AutoStop.h"
#include "app/KorvantoApp/tools/AreaMath.h"

namespace korvanto {

struct ScreenMap {
    struct Display {
        std::uint32_t id = 0;
        RectD frame;      // top-down points (the toolkit's screen geometry)
        RectD available;  // top-down points without panels and docks; the frame when unknown
        double scale = 1; // pixels per point
        // The display in the root window's pixels (the screen capture's bounds); when empty, the frame
        // times the scale.
        RectD pixels;
        bool operator==(const Display&) const = default;

        RectD pixelFrame() const;
        // Display-local rectangles (origin at the display's top-left corner, y down): points ⇄ device
        // pixels. Every edge goes to its nearest pixel, so rectangles that touch in points touch in
        // pixels, and whole points at a fractional scale never lose the pixel under an edge.
        RectD toPixels(const RectD& localPoints) const;
        RectD toPoints(const RectD& localPixels) const;
    };

    // In the platform's order; the first is the primary display (the origin of the global space).
    std::vector<Display> displays;

    const Display* display(std::uint32_t id) const;

    // The one y flip: top-down points ⇄ global points. Without displays the flip is about 0.
    RectD toGlobal(const RectD& topDown) const;
    RectD toTopDown(const RectD& global) const;

    // A point of the root window in device pixels (an input event's) as the toolkit's top-down point, and
    // back, through the display that holds it: the primary one when none does. Displays of different
    // scales each keep their own origin, so this is no single factor.
    PointD toTopDownPoint(PointD rootPixel) const;
    PointD toRootPixel(PointD topDown) const;

    // A remembered area (display-local device pixels) on its display: in global points with its display,
    // or in top-down points. Nothing when no display has the area's id, or the area does not fit that
    // display (off it, too small, absurdly large: the values come from the preferences file).
    std::optional<std::pair<RectD, Display>> globalRect(const SavedArea& area) const;
    std::optional<RectD> topDownRect(const SavedArea& area) const;

    // The top-left corner (top-down points) of the area's control bar of size `bar`, placed beside the
    // area (top-down) within the display's available rectangle with `gap` points between.
    PointD barTopLeft(const RectD& areaTopDown, SizeD bar, const Display& display, double gap) const;
};

}  // namespace korvanto
