#pragma once
// The connected displays seen three ways: by display id (the screen capture's ids), by the toolkit's
// coordinates (points, origin at the top-left of the root window, y down) and in the global space the
// area geometry is written for (points, origin at the bottom-left of the primary display, y up). The flip
// between the two spaces happens here and nowhere else. A plain value; rebuild it when displays change.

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
        bool operator==(const Display&) const = default;
    };

    // In the platform's order; the first is the primary display (the origin of the global space).
    std::vector<Display> displays;

    const Display* display(std::uint32_t id) const;

    // The one y flip: top-down points ⇄ global points. Without displays the flip is about 0.
    RectD toGlobal(const RectD& topDown) const;
    RectD toTopDown(const RectD& global) const;

    // A remembered area on its display: in global points with its display, or in top-down points.
    // Nothing when no display has the area's id, or the area does not fit that display (off it, too
    // small, absurdly large: the values come from the preferences file).
    std::optional<std::pair<RectD, Display>> globalRect(const SavedArea& area) const;
    std::optional<RectD> topDownRect(const SavedArea& area) const;

    // The top-left corner (top-down points) of the area's control bar of size `bar`, placed beside the
    // area (top-down) within the display's available rectangle with `gap` points between.
    PointD barTopLeft(const RectD& areaTopDown, SizeD bar, const Display& display, double gap) const;
};

}  // namespace korvanto
