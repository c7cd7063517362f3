#pragma once
// The pure geometry of screen areas: the rectangle a drag draws, resizing and moving it by its handles,
// the aspect presets, the pixel size a recording of it gets, the place of the control bar beside it, the
// test whether a remembered area still fits its display, and the conversions between global screen
// coordinates (y up, origin at the primary display's bottom-left) and display-local ones (y down, origin
// at the display's top-left). No state; callable from any thread.
//
// `RectD` is a double rectangle with the rounding and intersection rules these functions rely on (a
// negative size is standardised; a null intersection is the zero rectangle; "integral" floors the origin
// and ceils the far edges). QRectF differs on all three, so it is not used here.

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvanto {

struct PointD {
    double x = 0, y = 0;
    bool operator==(const PointD&) const = default;
};

struct SizeD {
    double width = 0, height = 0;
    bool operator==(const SizeD&) const = default;
};

struct RectD {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const RectD&) const = default;

    // The same rectangle with a non-negative width and height.
    RectD standardized() const;
    double minX() const { return standardized().x; }
    double minY() const { return standardized().y; }
    double maxX() const { auto s = standardized(); return s.x + s.width; }
    double maxY() const { auto s = standardized(); return s.y + s.height; }
    double midX() const { auto s = standardized(); return s.x + s.width / 2; }
    double midY() const { auto s = standardized(); return s.y + s.height / 2; }
    double w() const { return standardized().width; }
    double h() const { return standardized().height; }
    bool isEmpty() const { return width == 0 || height == 0; }

    // Nullopt when the two share no area and touch along no edge (the null rectangle).
    std::optional<RectD> intersection(const RectD& other) const;
    // Origin rounded down and far edges rounded up to whole units.
    RectD integral() const;
    // Grown by dx on the left and right and by dy at the top and bottom (negative shrinks).
    RectD outset(double dx, double dy) const;
    RectD offset(double dx, double dy) const;
    // True when `inner` lies wholly inside (edges may touch).
    bool contains(const RectD& inner) const;
    bool contains(PointD p) const;  // minX ≤ x < maxX, minY ≤ y < maxY
};

struct AreaMath {
    AreaMath() = delete;

    static constexpr double minSide = 4;
    static constexpr double clickSide = 64;

    // Hit-test priority order.
    enum class Handle { topLeft, top, topRight, right, bottomRight, bottom, bottomLeft, left, move };
    enum class Preset { wide, tall, square };
    static constexpr Preset presets[] = {Preset::wide, Preset::tall, Preset::square};
    // "16:9", "9:16", "1:1".
    static std::string_view rawValue(Preset p);
    static std::optional<Preset> presetFromRaw(std::string_view raw);
    static double ratio(Preset p);

    struct PixelSize {
        int width = 0, height = 0;
        bool operator==(const PixelSize&) const = default;
    };

    // The rectangle dragged from a to b (any direction), cut to `bounds`; the zero rectangle when the
    // drag lies wholly outside.
    static RectD rect(PointD a, PointD b, const RectD& bounds);
    // The rectangle after dragging `handle` by `by` (width = dx, height = dy); handle names follow a
    // y-down space. Edges are clamped into `bounds`, then each side is floored at `minSide` (the floor
    // may carry an edge past the bounds).
    static RectD resize(const RectD& r, Handle handle, SizeD by, const RectD& bounds, double minSide);
    // The largest rectangle of the preset's ratio in the current rectangle (or, when that has a side
    // under 4, in the centred 70 % of the bounds), centred on it, integral, shifted into the bounds.
    static RectD apply(Preset preset, const RectD& current, const RectD& bounds);
    // The even pixel size (at least 2 × 2, or 0 × 0 for an empty size) of `points` at `scale`, reduced
    // (never enlarged) to fit maxWidth and, when given, maxHeight.
    static PixelSize outputSize(SizeD points, double scale, int maxWidth, std::optional<int> maxHeight);
    // Where the control bar goes beside `area` in a y-up space: below, right, left, above, else inside,
    // 4 points from the edges of `visible`.
    static PointD barOrigin(const RectD& area, SizeD bar, const RectD& visible, double gap);
    // A display-local rectangle fits its display when both sides are at least 4 and it overhangs the
    // display by at most 1 point on any side.
    static bool fits(const RectD& r, int displayWidth, int displayHeight);
    // Global (y up) to display-local (y down) and back; `screenFrame` is the display in global coordinates.
    static RectD displayRect(const RectD& global, const RectD& screenFrame);
    static RectD globalRect(const RectD& display, const RectD& screenFrame);
};

}  // namespace korvanto
