#pragma once
// Drawing the annotations of a picture (arrows, rounded boxes, texts with a soft drop shadow), rendering
// them onto the picture and saving the result over the picture's own file without ever leaving a
// half-written file under its name. The editor's canvas draws with the same functions and measures its
// text field with the same font, so what is shown is what is saved.
//
// Stateless. `draw`, `render` and the measures use Qt's painting and fonts: the thread that owns the
// QApplication (the main thread here). `save` blocks for the encoding and the file work.

#include <QFont>
#include <QImage>
#include <QPainter>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/KorvantoApp/pictures/MarkupDocument.h"
#include "app/KorvantoApp/pictures/PictureSeries.h"

namespace korvanto::MarkupRenderer {

inline constexpr double lineWidth = 4.5;  // arrows and boxes, in points
inline constexpr double textPoints = 30;  // the size of annotation text, in points

enum class SaveError { render, write };

// The item colour as a Qt colour.
QColor color(const MarkupColor& c);
// The desktop's sans-serif font, semibold, `size` pixels per point.
QFont font(double size);
// The size of one line of `text` at `textPoints` (an empty text measured as one blank), rounded up to
// whole points. Line breaks count as blanks, as drawn.
SizeD textSize(const std::string& text);
// The measure of the document's hit tests.
MarkupTextMeasure measure();
// What an item's drawing covers, in points (without its shadow).
RectD bounds(const MarkupItem& item);

// The arrow's head length and the half width of its base for an arrow of `length` points.
struct ArrowHead {
    double length = 0, halfWidth = 0;
};
ArrowHead arrowHead(double length);

// Paints the items in order onto `painter` (its coordinates are picture points), with the shadow: the
// items' coverage blurred by 3 × `shadowScale` device pixels, black at 35 %, `shadowScale` device pixels
// lower. No items: the painter is not touched.
void draw(const std::vector<MarkupItem>& items, QPainter& painter, double shadowScale);

// A copy of `picture` with the items drawn on it at `scale` pixels per point; null when no picture of that
// size can be made (too large to allocate, or not a BGRA picture).
StillPicture render(const StillPicture& picture, const std::vector<MarkupItem>& items, double scale);

// The identity of a file (device and inode), to notice a file replaced behind our back.
struct FileIdentity {
    std::uint64_t device = 0, inode = 0;
    bool operator==(const FileIdentity&) const = default;
    static std::optional<FileIdentity> of(const std::filesystem::path& file);
};

struct SaveResult {
    StillPicture picture;             // the rendered picture, on success
    std::optional<SaveError> error;   // what failed
    std::string detail;               // the failing step in words (for the log)
    bool ok() const { return !error; }
};

// Renders and writes the picture as JPEG (quality 90) when `jpg`, else PNG — the extension of `over`
// only names the temporary file — to ".markup-<UUID>.<ext>" beside `over`, syncs it, renames it over
// `over` and syncs the folder. When `expected` is given and `over` is gone or another file by then, the
// save fails. On every failure `over` is left as it was and the temporary file is removed.
SaveResult save(const StillPicture& picture, const std::vector<MarkupItem>& items, double scale,
                const std::filesystem::path& over, bool jpg, std::optional<FileIdentity> expected = std::nullopt);

}  // namespace korvanto::MarkupRenderer
