#pragma once
// Qt's own controls and dialogs in the application's look and language: the application palette made
// from the kit's palette (so push buttons, fields, message boxes and file dialogs paint in the theme's
// colours), Qt's own translations of its texts where the system has them, and the application's dialogs
// opened above its always-on-top panel, centred in the free area of the screen they belong to, with the
// catalog's texts on file dialogs (Qt has no Estonian). Main thread.

#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QPalette>
#include <QString>
#include <QStyle>
#include <optional>

#include "app/KorvantoUI/kit/Palette.h"

namespace korvanto::Dialogs {

// Every role of a Qt palette from the kit's palette: window `bg`, buttons `tile` with `text` (disabled:
// `label` on `bg`), fields `tile` in the dark set and white in the light one, selection `tileOn` with
// `onTile`, placeholder texts `label`.
QPalette qtPalette(const Palette& p);
// The application's style: Qt's Fusion with push buttons and button-like boxes painted flat in the
// palette's button colour (Fusion shades them lighter than the colour it is given).
QStyle* makeStyle();
// Makes `p` the application's palette; the desktop's own palette is kept for telling whether the
// desktop is dark (`desktopPalette`).
void applyToApplication(const Palette& p);
// The desktop's palette from before the application's first palette was set.
QPalette desktopPalette();

// Loads Qt's own translation of its texts for the interface language, now and at every change of it
// (none is loaded for a language the system has none for).
void followInterfaceLanguage();

// A dialog about to be shown for `near` (a widget of the window it belongs to; may be null): above the
// always-on-top panel, centred in the available area of `near`'s screen (else the primary screen).
void present(QDialog& dialog, QWidget* near);
// A message box as the application shows one: plain text, palette and place as above.
void prepare(QMessageBox& box, QWidget* near);
// A file dialog with the catalog's texts for its labels and buttons, its place as above; the desktop's
// portal chooser is used where Qt is set up for one (then the dialog's own texts are the portal's).
void prepare(QFileDialog& dialog, QWidget* near);

// Moves (and if need be shrinks) a shown top-level window so that its frame lies inside the available
// area of its screen; before the window manager has framed it, room is kept for a usual frame.
void keepFrameInside(QWidget* window);
// Keeps a window (an editor sheet) inside the available area of its screen: never larger than that
// area, and moved back inside whenever it is shown or grows.
void keepOnScreen(QWidget* window);

// The one file or folder the user chose; nothing when cancelled.
std::optional<QString> chooseFile(QWidget* near, const QString& title, const QString& folder = {},
                                  const QString& filter = {});
std::optional<QString> chooseFolder(QWidget* near, const QString& title, const QString& folder,
                                    const QString& accept);

}  // namespace korvanto::Dialogs
