#pragma once
// The shared controls the panel and the other windows are built from, painted with a `Palette` rather
// than the desktop style: `ModeTile`, `SegmentButton` (for `Segmented` and the kind switch),
// `PillButton`, `FooterLink` and `SourceRow`.
//
// Each control carries its accessibility identifier as objectName, its translated label as accessible
// name, and its state as the dynamic properties "selected" (bool) and "value" (text), so tests and
// assistive tools read what a user sees. Font sizes are pixel sizes. Main thread.

#include <QAbstractButton>
#include <QPointer>
#include <QStringList>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "app/KorvantoUI/kit/MenuPopper.h"
#include "app/KorvantoUI/kit/Palette.h"

class QLabel;
class QHBoxLayout;

namespace korvanto {

class PanelPopover;

// A font of the desktop's family at a pixel size (the sizes the views name are logical pixels).
QFont pixelFont(qreal size, QFont::Weight weight = QFont::Normal);

// A label's (or any text widget's) text colour, through its palette: unlike a style sheet it does not
// make the widget polished again with a style of its own, which a window of many labels pays for. A colour
// it already has set is left alone (no palette change, no repaint), so a refresh ten times a second costs
// nothing while the colour holds.
void setTextColour(QWidget* widget, const QColor& colour);

// A large selectable tile: symbol over title, optional note. A tile with a note is drawn at opacity 0.55
// and still acts: what an unavailable mode does is the caller's business.
class ModeTile : public QAbstractButton {
    Q_OBJECT
public:
    // `titleKey` is the untranslated title: the identifier is "mode." + titleKey.
    ModeTile(const Palette& p, QString symbol, QString titleKey, QWidget* parent = nullptr);
    void setPalette(const Palette& p);
    void setSelected(bool selected);
    bool selected() const { return selected_; }
    void setDisabledNote(std::optional<QString> note);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // How the title is painted under the symbol: on one line at the tile's size or a smaller one, else
    // broken at a space onto two lines, else shortened with an ellipsis. `room` is the width it fits in
    // (each line's width at `font` is at most that).
    struct TitleLayout {
        QFont font;
        QStringList lines;
        int room = 0;
        int top = 0;  // of the first line, in the tile
        int lineHeight = 0;
    };
    TitleLayout titleLayout() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void refreshAccessibility();
    Palette p_;
    QString symbol_;
    QString titleKey_;
    bool selected_ = false;
    std::optional<QString> note_;
};

// One option of a segmented choice: a title (verbatim) with an optional symbol on a rounded rectangle,
// filled `tileOn` when selected and `unselectedFill` otherwise.
class SegmentButton : public QAbstractButton {
    Q_OBJECT
public:
    struct Style {
        qreal fontSize = 12;
        qreal radius = 7;
        int minHeight = 0;
        int hPad = 10;
        int vPad = 5;
        bool clearWhenUnselected = false;  // the kind switch: no fill when unselected
    };
    SegmentButton(const Palette& p, QString title, QString symbol, Style style, QWidget* parent = nullptr);
    void setPalette(const Palette& p);
    void setSelected(bool selected);
    bool selected() const { return selected_; }
    QSize sizeHint() const override;
    // A segment never shrinks below its title.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Palette p_;
    QString title_;
    QString symbol_;
    Style style_;
    bool selected_ = false;
};

// A row of segments bound to a value: clicking sets the value (also when already selected) and emits
// `chosen`; a value no option has shows every segment unselected.
class Segmented : public QWidget {
    Q_OBJECT
public:
    struct Option {
        QVariant value;
        QString title;  // verbatim; the identifier is "seg." + title
    };
    Segmented(const Palette& p, std::vector<Option> options, QWidget* parent = nullptr);
    void setSelection(const QVariant& value);
    QVariant selection() const { return selection_; }
    void setPalette(const Palette& p);

Q_SIGNALS:
    void chosen(const QVariant& value);

private:
    std::vector<Option> options_;
    std::vector<SegmentButton*> buttons_;
    QVariant selection_;
};

// A capsule button: `fill` (0.75 opacity while pressed), a gloss and a thin border; label in `fg`,
// optionally after a symbol. A disabled pill is drawn at 0.45 opacity.
class PillButton : public QAbstractButton {
    Q_OBJECT
public:
    PillButton(QString title, QColor fill, QColor fg, int hPad, QWidget* parent = nullptr);
    void setColors(QColor fill, QColor fg);
    // A symbol before the title (empty: none); the dynamic property "symbol" names it.
    void setSymbol(const QString& symbol);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor fill_;
    QColor fg_;
    int hPad_;
    QString symbol_;
};

// A small symbol-and-title link of the footer; identifier "link." + the untranslated title.
class FooterLink : public QAbstractButton {
    Q_OBJECT
public:
    FooterLink(const Palette& p, QString titleKey, QString symbol, QString help, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Palette p_;
    QString symbol_;
};

// The width of the panel's name column ("Mikrofon", "Kaamera", …): 86, or the widest of those names in
// the interface's language at 14.5 px, so that no name is cut ("Computer sound", "Nombre de archivo").
int nameColumnWidth();

// The labelled row of a source: name column `nameColumnWidth()` wide, the value as a button that opens a menu or a
// popover, an optional reason line, and a trailing control. The row owns its popover, so refreshing the
// value never closes it; rows are updated in place, never rebuilt.
class SourceRow : public QWidget {
    Q_OBJECT
public:
    using MenuBuilder = std::function<std::vector<MenuEntry>()>;
    // Builds the popover's content; the argument closes the popover.
    using PopoverBuilder = std::function<QWidget*(std::function<void()> close)>;

    // `nameKey` is untranslated; the value button's identifier is `axID`, else "src." + nameKey.
    SourceRow(const Palette& p, QString nameKey, QWidget* trailing = nullptr, QString axID = {},
              QWidget* parent = nullptr);
    void setValue(const QString& value);
    // A new untranslated name; the value button's identifier follows it unless the row was given `axID`.
    void setName(const QString& nameKey);
    QString nameKey() const { return nameKey_; }
    // nullopt hides the reason line; an empty text shows an empty line.
    void setWhy(std::optional<QString> why, std::optional<QColor> color = std::nullopt);
    // The reason line as shown (nullopt while hidden) and its colour.
    std::optional<QString> why() const;
    QColor whyColor() const;
    void setMenu(MenuBuilder menu) { menu_ = std::move(menu); }
    void setPopover(PopoverBuilder popover) { popover_ = std::move(popover); }
    QAbstractButton* valueButton() const { return valueButton_; }
    bool popoverShown() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void clicked();
    Palette p_;
    QString nameKey_;
    bool ownID_ = false;
    QLabel* nameLabel_ = nullptr;
    QAbstractButton* valueButton_ = nullptr;
    QLabel* whyLabel_ = nullptr;
    MenuBuilder menu_;
    PopoverBuilder popover_;
    QPointer<PanelPopover> open_;
};

}  // namespace korvanto
