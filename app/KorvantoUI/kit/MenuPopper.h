#pragma once
// Pop-up menus described as plain lists of entries, popped 4 px below the control that was clicked.
//
// Main thread.

#include <QIcon>
#include <QKeySequence>
#include <QPointer>
#include <QRect>
#include <QString>
#include <functional>
#include <variant>
#include <vector>

class QMenu;
class QWidget;

namespace korvanto {

struct MenuEntry {
    struct Item {
        QString title;
        bool checked = false;
        bool enabled = true;
        std::function<void()> action;
        QString objectName;  // the entry's accessibility identifier, when it has one
        QIcon icon;
        QKeySequence shortcut;  // shown beside the title
    };
    struct Header {
        QString title;
    };
    struct Submenu {
        QString title;
        std::vector<MenuEntry> entries;
    };
    struct ImageItem {  // always enabled; the picture is shown at 16 × 16
        QString title;
        QIcon image;
        bool checked = false;
        std::function<void()> action;
    };
    struct Separator {};

    std::variant<Item, Header, Submenu, ImageItem, Separator> value;
};

namespace MenuPopper {

// "&" shown as itself rather than as a mnemonic marker (titles from other programs are plain text).
QString escapedTitle(const QString& title);

// A menu of the entries, owned by `parent` (nullptr: the caller owns it). An item's action runs after the
// whole menu (a submenu's top menu included) has closed.
QMenu* build(const std::vector<MenuEntry>& entries, QWidget* parent = nullptr);

// Builds the menu now and pops it on the event loop's next turn: its top-left 4 px below the anchor's
// bottom-left corner; without a visible anchor, in the active window (else the first visible top-level
// window) 100 px left of its centre and 60 px below its top; with no window nothing is shown. Nothing
// pops while another popup (a menu or a popover) is open. The menu deletes itself when it closes.
void pop(const std::vector<MenuEntry>& entries, QWidget* anchor);

// Where `pop` puts the menu's top-left corner for this anchor, in global coordinates; nullopt: no place.
std::optional<QPoint> popPoint(QWidget* anchor);

// The top-left corner that keeps a menu of `size` opened at `at` wholly inside `area`: below `at` when
// there is room, else above it (a tray at the screen's bottom edge), and moved in from the right edge.
QPoint placedInside(QSize size, QPoint at, const QRect& area);

// Pops `menu` at `at`, kept inside the available area (the work area less the panels) of the screen
// under `at`.
void popInside(QMenu* menu, QPoint at);

}  // namespace MenuPopper

}  // namespace korvanto
