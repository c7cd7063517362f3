#include "app/KorvantoApp/tools/ScreenMap.h"

#include <cmath>

namespace korvanto {

const ScreenMap::Display* ScreenMap::display(std::uint32_t id) const {
    for (const Display& d : displays)
        if (d.id == id) return &d;
    return nullptr;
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
    const RectD r{area.rect.x, area.rect.y, area.rect.width, area.rect.height};
    const double w = std::floor(d->frame.w()), h = std::floor(d->frame.h());
    if (!(w < 1e9 && h < 1e9) || !AreaMath::fits(r, static_cast<int>(w), static_cast<int>(h))) return std::nullopt;
    return std::pair{AreaMath::globalRect(r, toGlobal(d->frame)), *d};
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
