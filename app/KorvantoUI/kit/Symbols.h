#pragma once
// The application's symbols: small SVG drawings bundled in the program, named like the symbols the
// views ask for ("display", "moon", "pin.fill", …), drawn in one colour.
//
// Main thread (QPixmap).

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace korvanto {

namespace Symbols {

// Whether a symbol of that name is bundled.
bool has(const QString& name);
// The symbol drawn in `color` into a square of `size` logical pixels (device pixel ratio `dpr`); an
// empty pixmap for an unknown name.
QPixmap pixmap(const QString& name, const QColor& color, int size, qreal dpr = 1.0);
// The same as an icon holding 16, 22, 32 and 48 pixel renderings.
QIcon icon(const QString& name, const QColor& color);

}  // namespace Symbols

}  // namespace korvanto
