#pragma once
// The lines both editor sheets (zoom and redaction) show around their editing part: the title, the line
// that tells why the file cannot be edited, and which of loading, unavailable and editor shows for the
// model's phase. Main thread.

#include <QString>

#include "app/KorvantoApp/zoom/ZoomEditorModel.h"
#include "app/KorvantoUI/kit/Palette.h"

class QLabel;
class QWidget;

namespace korvanto {

class ElidedLabel;

// The sheet's title: 15 px semibold, elided in the middle, `width` wide.
ElidedLabel* sheetTitle(const Palette& p, const QString& text, int width, const char* name, QWidget* parent);

// An info symbol and the reason beside it, wrapped; `reason` receives the reason's label.
QWidget* unavailableLine(const Palette& p, const char* name, QLabel** reason, QWidget* parent);

// Shows the loading line, the unavailable line with its reason, or the editor, by `phase`.
void showPhase(const ZoomEditorModel::Phase& phase, QWidget* loading, QWidget* unavailable, QLabel* reason,
               QWidget* editor);

}  // namespace korvanto
