#include "app/KorvantoApp/pictures/MarkupDocument.h"

#include <algorithm>
#include <cmath>

namespace korvanto {

namespace {

bool markupBlank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; });
}

// Minimum edges inside, maximum edges outside; a rectangle of no width or height holds nothing.
bool insideMarkupRect(double x, double y, double w, double h, PointD p) {
    return w > 0 && h > 0 && p.x >= x && p.x < x + w && p.y >= y && p.y < y + h;
}

double markupSegmentDistance(PointD p, PointD a, PointD b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double dd = dx * dx + dy * dy;
    double cx = a.x, cy = a.y;
    if (dd > 0) {
        const double u = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / dd, 0.0, 1.0);
        cx = a.x + dx * u;
        cy = a.y + dy * u;
    }
    return std::hypot(p.x - cx, p.y - cy);
}

}  // namespace

std::string_view MarkupTools::rawValue(MarkupTool tool) {
    switch (tool) {
        case MarkupTool::arrow: return "arrow";
        case MarkupTool::box: return "box";
        case MarkupTool::text: return "text";
    }
    return "arrow";
}

const MarkupColor MarkupColor::palette[MarkupColor::paletteCount] = {
    {1.0, 0.27, 0.23}, {1.0, 0.8, 0.04}, {0.19, 0.82, 0.35}, {0.04, 0.52, 1.0}, {1.0, 1.0, 1.0}};

MarkupColor MarkupColor::at(long long index) { return palette[std::clamp<long long>(index, 0, paletteCount - 1)]; }

MarkupItem MarkupItem::make(MarkupTool tool, MarkupColor color, PointD start, std::optional<PointD> end,
                            std::string text) {
    MarkupItem item;
    item.tool = tool;
    item.color = color;
    item.start = start;
    item.end = end.value_or(start);
    item.text = std::move(text);
    return item;
}

bool MarkupItem::isTooSmall() const {
    switch (tool) {
        case MarkupTool::arrow: return std::hypot(end.x - start.x, end.y - start.y) < 6;
        case MarkupTool::box: return std::abs(end.x - start.x) < 4 || std::abs(end.y - start.y) < 4;
        case MarkupTool::text: return markupBlank(text);
    }
    return true;
}

RectD MarkupDocument::spanned(PointD a, PointD b) {
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::abs(a.x - b.x), std::abs(a.y - b.y)};
}

const MarkupItem* MarkupDocument::selectedItem() const {
    if (!selected) return nullptr;
    for (const MarkupItem& item : items_)
        if (item.id == *selected) return &item;
    return nullptr;
}

void MarkupDocument::checkpoint() { history_.push_back(items_); }

void MarkupDocument::add(const MarkupItem& item) {
    if (item.isTooSmall()) return;
    checkpoint();
    items_.push_back(item);
    selected = item.id;
}

void MarkupDocument::update(const QUuid& id, bool undoable, const std::function<void(MarkupItem&)>& change) {
    auto it = std::find_if(items_.begin(), items_.end(), [&](const MarkupItem& item) { return item.id == id; });
    if (it == items_.end()) return;
    MarkupItem copy = *it;
    change(copy);
    if (copy == *it) return;
    if (undoable) checkpoint();
    // The snapshot may have moved the vector's storage: find the place again.
    it = std::find_if(items_.begin(), items_.end(), [&](const MarkupItem& item) { return item.id == id; });
    *it = std::move(copy);
}

void MarkupDocument::move(const QUuid& id, double dx, double dy) {
    if (dx == 0 && dy == 0) return;
    for (MarkupItem& item : items_) {
        if (item.id != id) continue;
        item.start = {item.start.x + dx, item.start.y + dy};
        item.end = {item.end.x + dx, item.end.y + dy};
        return;
    }
}

bool MarkupDocument::remove(const QUuid& id) {
    auto it = std::find_if(items_.begin(), items_.end(), [&](const MarkupItem& item) { return item.id == id; });
    if (it == items_.end()) return false;
    const auto index = it - items_.begin();
    checkpoint();
    items_.erase(items_.begin() + index);
    if (selected == id) selected.reset();
    return true;
}

bool MarkupDocument::deleteSelected() {
    if (!selected) return false;
    return remove(*selected);
}

void MarkupDocument::undo() {
    if (history_.empty()) return;
    items_ = std::move(history_.back());
    history_.pop_back();
    if (selected && !selectedItem()) selected.reset();
}

std::optional<QUuid> MarkupDocument::hit(PointD p, double tolerance, const MarkupTextMeasure& measure) const {
    for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
        const MarkupItem& item = *it;
        switch (item.tool) {
            case MarkupTool::arrow:
                if (markupSegmentDistance(p, item.start, item.end) <= tolerance) return item.id;
                break;
            case MarkupTool::box: {
                const RectD r = spanned(item.start, item.end);
                const bool outer = insideMarkupRect(r.x - tolerance, r.y - tolerance, r.width + 2 * tolerance,
                                          r.height + 2 * tolerance, p);
                const double iw = r.width - 2 * tolerance, ih = r.height - 2 * tolerance;
                const bool innerEmpty = iw <= 0 || ih <= 0;
                if (outer && (innerEmpty || !insideMarkupRect(r.x + tolerance, r.y + tolerance, iw, ih, p))) return item.id;
                break;
            }
            case MarkupTool::text: {
                const SizeD size = measure ? measure(item.text) : SizeD{};
                const double half = tolerance / 2;
                if (insideMarkupRect(item.start.x - half, item.start.y - half, size.width + tolerance, size.height + tolerance, p))
                    return item.id;
                break;
            }
        }
    }
    return std::nullopt;
}

}  // namespace korvanto
