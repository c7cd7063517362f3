#pragma once
// The annotations of one saved picture: arrows, rounded boxes and texts in one of five colours, in drawing
// order, with a selection, an undo history and hit testing. No drawing here: the renderer paints the
// items and the editor changes them only through these operations.
//
// Coordinates are picture points (pixels divided by the capture scale), origin at the top left, y down.
// A document is a value; the editor keeps one per window on the main thread.

#include <QUuid>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/KorvantoApp/tools/AreaMath.h"

namespace korvanto {

enum class MarkupTool { arrow, box, text };

struct MarkupTools {
    static constexpr MarkupTool all[] = {MarkupTool::arrow, MarkupTool::box, MarkupTool::text};
    // "arrow", "box", "text": used in object names ("markup.tool.box").
    static std::string_view rawValue(MarkupTool tool);
};

// An opaque sRGB colour, components 0…1.
struct MarkupColor {
    double r = 0, g = 0, b = 0;
    bool operator==(const MarkupColor&) const = default;

    static constexpr int paletteCount = 5;
    // Red, yellow, green, blue, white: the drawing colours of the screen tools, in their order.
    static const MarkupColor palette[paletteCount];
    // The palette colour of `index` clamped into 0…4.
    static MarkupColor at(long long index);
};

struct MarkupItem {
    QUuid id = QUuid::createUuid();
    MarkupTool tool = MarkupTool::arrow;
    MarkupColor color;
    PointD start;  // arrow tail, one box corner, or the text's top-left corner
    PointD end;    // arrow head, the opposite corner; for a text the same as `start`
    std::string text;  // UTF-8; texts only

    bool operator==(const MarkupItem&) const = default;

    // A new item with a fresh id; `end` defaults to `start`.
    static MarkupItem make(MarkupTool tool, MarkupColor color, PointD start, std::optional<PointD> end = std::nullopt,
                           std::string text = {});

    // Invisible or accidental: an arrow shorter than 6, a box narrower or lower than 4, a text that is
    // blank after trimming white space and line breaks.
    bool isTooSmall() const;
};

// The size a text takes when drawn, in picture points (the renderer's measure; whole points).
using MarkupTextMeasure = std::function<SizeD(const std::string& text)>;

class MarkupDocument {
public:
    bool operator==(const MarkupDocument&) const = default;

    const std::vector<MarkupItem>& items() const { return items_; }
    std::optional<QUuid> selected;

    bool canUndo() const { return !history_.empty(); }
    // The item named by `selected`, if it exists.
    const MarkupItem* selectedItem() const;

    // Records the current items as one undo step.
    void checkpoint();
    // Appends and selects the item (one undo step); a too-small item is ignored.
    void add(const MarkupItem& item);
    // Applies `change` to a copy of the item `id` and puts it in place, as an undo step when `undoable`.
    // A change that changes nothing (or an unknown id) does nothing.
    void update(const QUuid& id, bool undoable, const std::function<void(MarkupItem&)>& change);
    // Shifts the item by the offsets without an undo step (a drag records one itself when it begins).
    void move(const QUuid& id, double dx, double dy);
    // Removes the item (one undo step) and drops the selection of it; false for an unknown id.
    bool remove(const QUuid& id);
    bool deleteSelected();
    // Back to the items before the last step; a selection of an item that is gone is dropped.
    void undo();
    // The topmost item at `point` within `tolerance` points; texts are measured by `measure`.
    std::optional<QUuid> hit(PointD point, double tolerance, const MarkupTextMeasure& measure) const;

    // The rectangle spanned by two opposite corners.
    static RectD spanned(PointD a, PointD b);

private:
    std::vector<MarkupItem> items_;
    std::vector<std::vector<MarkupItem>> history_;  // no limit: one document lives as long as its editor
};

}  // namespace korvanto
