#pragma once
// The application's own colours: thirteen named members in a dark and a light set. Every view of the
// panel, the settings window and the recordings window paints with the set its window shows; nothing
// paints with a colour of its own.
//
// Main thread (the sets themselves are immutable and may be read anywhere).

#include <QColor>
#include <QPalette>

#include "app/KorvantoApp/settings/SettingsTypes.h"

namespace korvanto {

struct Palette {
    QColor bg;      // window and panel background
    QColor tile;    // unselected tile or segment
    QColor tileOn;  // selected tile or segment
    QColor line;    // rule above a source row; level-bar track
    QColor label;   // row names, footer links
    QColor text;    // primary text
    QColor why;     // secondary text, notes, chevrons
    QColor green;   // level fill in the normal range, waveform bars, recovery box
    QColor red;     // level fill above 0.98 of the scale, errors
    QColor warn;    // level fill above 0.9, warnings
    QColor chip;    // chip controls
    QColor onTile;  // text and symbol on a selected tile or segment
    QColor icon;    // symbol of an unselected tile
    bool dark = true;

    static const Palette& darkSet();
    static const Palette& lightSet();

    // Qt 6.4 tells no colour scheme: a window palette whose window colour is darker than middle grey
    // counts as a dark desktop.
    static bool systemLooksDark(const QPalette& system);
    // The set for the theme preference: dark, light, or by the desktop's window palette.
    static const Palette& forTheme(Theme theme, const QPalette& system);
};

// A colour as a style sheet writes it, alpha included ("#80ffffff").
inline QString colourCss(const QColor& colour) { return colour.name(QColor::HexArgb); }

}  // namespace korvanto
