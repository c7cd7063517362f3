#include "app/KorvantoApp/tools/ScreenMap.h"

#include <cmath>

namespace korvanto {

const ScreenMap::Display* ScreenMap::display(std::uint32_t id) const {
    for (const Display& d : displays)
        if (d.id == id) return &d;
    return nullptr;
}

RectD ScreenMap::Display::pixelFrame() const {
    if (!pixels.isEmpty()) return pixels.standardized();
    const RectD f = frame.standardized();
    return {f.x * scale, f.y * scale, f.width * scale, f.height * scale};
}

namespace {

// Edges, not sizes, are scaled and rounded: x = 10.5 points at scale 1.5 starts at pixel 16, and its far
// edge lands where the neighbour's near edge does.
RectD scaledEdges(const RectD& r, double factor, bool round) {
    const RectD s = r.standardized();
    const auto edge = [&](double v) { return round ? std::round(v * factor) : v * factor; };
    const double x0 = edge(s.x), y0 = edge(s.y), x1 = edge(s.x + s.width), y1 = edge(s.y + s.height);
    return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

RectD ScreenMap::Display::toPixels(const RectD& localPoints) const {
    return scaledEdges(localPoints, scale > 0 ? scale : 1, true);
}

RectD ScreenMap::Display::toPoints(const RectD& localPixels) const {
    return scaledEdges(localPixels, 1 / (scale > 0 ? scale : 1), false);
}

PointD ScreenMap::toTopDownPoint(PointD rootPixel) const {
    if (displays.empty()) return rootPixel;
    const Display* holder = &displays.front();
    for (const Display& d : displays)
        if (d.pixelFrame().contains(rootPixel)) {
            holder = &d;
            break;
        }
    const RectD px = holder->pixelFrame(), pt = holder->frame.standardized();
    const double s = holder->scale > 0 ? holder->scale : 1;
    return {pt.x + (rootPixel.x - px.x) / s, pt.y + (rootPixel.y - px.y) / s};
}

PointD ScreenMap::toRootPixel(PointD topDown) const {
    if (displays.empty()) return topDown;
    const Display* holder = &displays.front();
    for (const Display& d : displays)
        if (d.frame.standardized().contains(topDown)) {
            holder = &d;
            break;
        }
    const RectD px = holder->pixelFrame(), pt = holder->frame.standardized();
    const double s = holder->scale > 0 ? holder->scale : 1;
    return {px.x + (topDown.x - pt.x) * s, px.y + (topDown.y - pt.y) * s};
}

RectD ScreenMap::toGlobal(const RectD& topDown) const {
    const RectD primary = displays.empty() ? RectD{} : displays.front().frame.standardized();
    return {topDown.minX() - primary.x, primary.maxY() - topDown.maxY(), topDown.w(), topDown.h()};
}

RectD ScreenMap::toTopDown(const RectD& global) const {
    const RectD primary = displays.empty() ? RectD{} : displays.front().frame.standardized();
    return {global.minX() + primary.x, primary.maxY() - global.maxY(), global.w(), global.h()};
}

std::optional<std::pair<RectD, ScreenMap::Display>> ScreenMap::globalRect(const SavedArea& area) const {
    const Display* d = display(area.displayID);
    if (!d) return std::nullopt;
    // The fit is judged in pixels, as the recorder judges it, then the area is shown in points.
    const RectD r{area.rect.x, area.rect.y, area.rect.width, area.rect.height};
    const RectD px = d->pixelFrame();
    const double w = std::round(px.w()), h = std::round(px.h());
    if (!(w < 1e9 && h < 1e9) || !AreaMath::fits(r, static_cast<int>(w), static_cast<int>(h))) return std::nullopt;
    return std::pair{AreaMath::globalRect(d->toPoints(r), toGlobal(d->frame)), *d};
}

std::optional<RectD> ScreenMap::topDownRect(const SavedArea& area) const {
    auto g = globalRect(area);
    if (!g) return std::nullopt;
    return toTopDown(g->first);
}

PointD ScreenMap::barTopLeft(const RectD& areaTopDown, SizeD bar, const Display& display, double gap) const {
    const RectD visible = display.available.isEmpty() ? display.frame : display.available;
    const PointD origin = AreaMath::barOrigin(toGlobal(areaTopDown), bar, toGlobal(visible), gap);
    const RectD placed = toTopDown({origin.x, origin.y, bar.width, bar.height});
    return {placed.x, placed.y};
}

}  // namespace korvanto
