#include "app/KorvantoApp/tools/AreaMath.h"

#include <algorithm>
#include <cmath>

namespace korvanto {

RectD RectD::standardized() const {
    RectD r = *this;
    if (r.width < 0) {
        r.x += r.width;
        r.width = -r.width;
    }
    if (r.height < 0) {
        r.y += r.height;
        r.height = -r.height;
    }
    return r;
}

std::optional<RectD> RectD::intersection(const RectD& other) const {
    double x0 = std::max(minX(), other.minX());
    double y0 = std::max(minY(), other.minY());
    double x1 = std::min(maxX(), other.maxX());
    double y1 = std::min(maxY(), other.maxY());
    if (x1 < x0 || y1 < y0) return std::nullopt;
    return RectD{x0, y0, x1 - x0, y1 - y0};
}

RectD RectD::integral() const {
    double x0 = std::floor(minX()), y0 = std::floor(minY());
    double x1 = std::ceil(maxX()), y1 = std::ceil(maxY());
    return {x0, y0, x1 - x0, y1 - y0};
}

RectD RectD::outset(double dx, double dy) const {
    RectD s = standardized();
    return {s.x - dx, s.y - dy, s.width + 2 * dx, s.height + 2 * dy};
}

RectD RectD::offset(double dx, double dy) const { return {x + dx, y + dy, width, height}; }

bool RectD::contains(const RectD& inner) const {
    return inner.minX() >= minX() && inner.maxX() <= maxX() && inner.minY() >= minY() && inner.maxY() <= maxY();
}

bool RectD::contains(PointD p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }

std::string_view AreaMath::rawValue(Preset p) {
    switch (p) {
        case Preset::wide: return "16:9";
        case Preset::tall: return "9:16";
        case Preset::square: return "1:1";
    }
    return "1:1";
}

std::optional<AreaMath::Preset> AreaMath::presetFromRaw(std::string_view raw) {
    for (Preset p : presets)
        if (rawValue(p) == raw) return p;
    return std::nullopt;
}

double AreaMath::ratio(Preset p) {
    switch (p) {
        case Preset::wide: return 16.0 / 9.0;
        case Preset::tall: return 9.0 / 16.0;
        case Preset::square: return 1;
    }
    return 1;
}

RectD AreaMath::rect(PointD a, PointD b, const RectD& bounds) {
    RectD r{std::min(a.x, b.x), std::min(a.y, b.y), std::abs(a.x - b.x), std::abs(a.y - b.y)};
    return r.intersection(bounds).value_or(RectD{});
}

namespace {

// Lower bound first, upper bound last: a span longer than the room ends flush with the upper edge.
double clampLowThenHigh(double v, double low, double high) { return std::min(std::max(v, low), high); }

bool isLeft(AreaMath::Handle h) {
    using H = AreaMath::Handle;
    return h == H::topLeft || h == H::left || h == H::bottomLeft;
}
bool isRight(AreaMath::Handle h) {
    using H = AreaMath::Handle;
    return h == H::topRight || h == H::right || h == H::bottomRight;
}
bool isTop(AreaMath::Handle h) {
    using H = AreaMath::Handle;
    return h == H::topLeft || h == H::top || h == H::topRight;
}
bool isBottom(AreaMath::Handle h) {
    using H = AreaMath::Handle;
    return h == H::bottomLeft || h == H::bottom || h == H::bottomRight;
}

}  // namespace

RectD AreaMath::resize(const RectD& r, Handle handle, SizeD by, const RectD& bounds, double minSide) {
    if (handle == Handle::move) {
        RectD m = r.offset(by.width, by.height).standardized();
        double x = clampLowThenHigh(m.x, bounds.minX(), bounds.maxX() - m.width);
        double y = clampLowThenHigh(m.y, bounds.minY(), bounds.maxY() - m.height);
        return {x, y, m.width, m.height};
    }
    double minX = r.minX(), maxX = r.maxX(), minY = r.minY(), maxY = r.maxY();
    if (isLeft(handle)) minX += by.width;
    if (isRight(handle)) maxX += by.width;
    if (isTop(handle)) minY += by.height;
    if (isBottom(handle)) maxY += by.height;
    minX = std::max(minX, bounds.minX());
    minY = std::max(minY, bounds.minY());
    maxX = std::min(maxX, bounds.maxX());
    maxY = std::min(maxY, bounds.maxY());
    if (maxX - minX < minSide) {
        if (isLeft(handle)) minX = maxX - minSide;
        else maxX = minX + minSide;
    }
    if (maxY - minY < minSide) {
        if (isTop(handle)) minY = maxY - minSide;
        else maxY = minY + minSide;
    }
    return {minX, minY, maxX - minX, maxY - minY};
}

RectD AreaMath::apply(Preset preset, const RectD& current, const RectD& bounds) {
    double k = ratio(preset);
    RectD base = current.w() >= 4 && current.h() >= 4
                     ? current.standardized()
                     : RectD{bounds.minX() + bounds.w() * 0.15, bounds.minY() + bounds.h() * 0.15,
                             bounds.w() * 0.7, bounds.h() * 0.7};
    double w = base.width, h = w / k;
    if (h > base.height) {
        h = base.height;
        w = h * k;
    }
    if (w < 4) {
        w = 4;
        h = 4 / k;
    }
    if (h < 4) {
        h = 4;
        w = 4 * k;
    }
    w = std::min(w, bounds.w());
    h = std::min(h, bounds.h());
    RectD r = RectD{base.midX() - w / 2, base.midY() - h / 2, w, h}.integral();
    double x = clampLowThenHigh(r.x, bounds.minX(), bounds.maxX() - r.width);
    double y = clampLowThenHigh(r.y, bounds.minY(), bounds.maxY() - r.height);
    return {x, y, r.width, r.height};
}

AreaMath::PixelSize AreaMath::outputSize(SizeD points, double scale, int maxWidth, std::optional<int> maxHeight) {
    double a = points.width * scale, b = points.height * scale;
    if (!(a > 0) || !(b > 0)) return {0, 0};
    double f = std::min(1.0, maxWidth / a);
    if (maxHeight) f = std::min(f, *maxHeight / b);
    auto even = [](double v) {
        double e = 2 * std::floor(v / 2);
        return e < 2 ? 2 : static_cast<int>(std::min(e, 2147483646.0));
    };
    return {even(a * f), even(b * f)};
}

PointD AreaMath::barOrigin(const RectD& area, SizeD bar, const RectD& visible, double gap) {
    constexpr double margin = 4;
    double bw = bar.width, bh = bar.height;
    double cx = clampLowThenHigh(area.midX() - bw / 2, visible.minX() + margin, visible.maxX() - bw - margin);
    double sy = clampLowThenHigh(area.minY(), visible.minY() + margin, visible.maxY() - bh - margin);
    if (area.minY() - gap - bh >= visible.minY() + margin) return {cx, area.minY() - gap - bh};
    if (area.maxX() + gap + bw <= visible.maxX() - margin) return {area.maxX() + gap, sy};
    if (area.minX() - gap - bw >= visible.minX() + margin) return {area.minX() - gap - bw, sy};
    if (area.maxY() + gap + bh <= visible.maxY() - margin) return {cx, area.maxY() + gap};
    return {cx, clampLowThenHigh(area.minY() + gap, visible.minY() + margin, visible.maxY() - bh - margin)};
}

bool AreaMath::fits(const RectD& r, int displayWidth, int displayHeight) {
    if (!(r.w() >= minSide) || !(r.h() >= minSide)) return false;
    RectD allowed{-1, -1, displayWidth + 2.0, displayHeight + 2.0};
    return allowed.contains(r);
}

RectD AreaMath::displayRect(const RectD& global, const RectD& screenFrame) {
    return {global.minX() - screenFrame.minX(), screenFrame.maxY() - global.maxY(), global.w(), global.h()};
}

RectD AreaMath::globalRect(const RectD& display, const RectD& screenFrame) {
    return {display.minX() + screenFrame.minX(), screenFrame.maxY() - display.maxY(), display.w(), display.h()};
}

}  // namespace korvanto
