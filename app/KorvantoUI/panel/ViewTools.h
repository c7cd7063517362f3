#pragma once
// Small building blocks the panel's views share: plain-text labels in a palette colour, the queued
// refresh after a preference change, and `DigitLabel`, a text whose digits sit in cells of one width so
// a running clock or size never jumps.
//
// Main thread.

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoUI/kit/Controls.h"

namespace korvanto {

// A plain-text label at a pixel size in one colour.
inline QLabel* textLabel(const QString& text, qreal size, const QColor& colour, QWidget* parent,
                         QFont::Weight weight = QFont::Normal) {
    auto* result = new QLabel(text, parent);
    result->setTextFormat(Qt::PlainText);
    result->setFont(pixelFont(size, weight));
    QPalette colours = result->palette();
    colours.setColor(QPalette::WindowText, colour);
    result->setPalette(colours);
    return result;
}

// Sets a label's text only when it differs, so an unchanged reading neither relays out nor repaints.
inline void setTextIfChanged(QLabel* label, const QString& text) {
    if (label->text() != text) label->setText(text);
}

// Runs `refresh` one turn after the preferences announce a change (they announce before storing).
inline std::uint64_t followSettings(AppSettings& settings, QWidget* view, std::function<void()> refresh) {
    QPointer<QWidget> weak(view);
    auto queued = std::make_shared<bool>(false);
    return settings.addObserver([weak, refresh, queued] {
        if (!weak || *queued) return;
        *queued = true;
        QTimer::singleShot(0, weak, [refresh, queued] {
            *queued = false;
            refresh();
        });
    });
}

// A text whose digits each take the width of the widest digit (the font has no tabular figures here),
// drawn right-aligned. A new text of the same width repaints only the cells whose character changed and
// leaves the layout alone; only a change of width asks for a new layout.
class DigitLabel : public QWidget {
    Q_OBJECT
public:
    DigitLabel(qreal size, QFont::Weight weight, const QColor& colour, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return text_; }
    void setColour(const QColor& colour);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void changeEvent(QEvent*) override;

private:
    int advanceOf(QChar c) const;
    int textWidth(const QString& text) const;
    QString text_;
    QColor colour_;
    int cell_ = 0;  // the widest digit's advance in the current font
};

// A box of one line's height, as wide as its layout makes it, holding one label at its full size. A
// label in a layout asks the layouts above it for a new geometry at every new text; in the box, which
// has no layout and keeps the label at a fixed size, a new text only repaints the label. For one-line
// texts that change while shown.
class LineSlot : public QWidget {
    Q_OBJECT
public:
    // Takes `label` in (its font and contents margins decide the height).
    LineSlot(QLabel* label, QWidget* parent);

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    QLabel* label_;
};

// A one-pixel line across the row in the palette's line colour, between groups of rows.
QFrame* divider(const Palette& p, QWidget* parent);

// A text with a symbol before it, wrapping over as many lines as it needs.
QWidget* symbolText(const QString& symbol, const QString& text, qreal size, const QColor& colour, QWidget* parent,
                    QLabel** textLabelOut = nullptr);

// A label that elides its text in the middle (or at the end) to the width it gets, on one line unless told.
class ElidedLabel : public QLabel {
    Q_OBJECT
    Q_PROPERTY(QString fullText READ fullText)
public:
    ElidedLabel(qreal size, const QColor& colour, Qt::TextElideMode mode, QWidget* parent = nullptr);
    void setFullText(const QString& text);
    QString fullText() const { return full_; }
    // More than one line: the text wraps at words and is shortened only when it needs more lines.
    void setLines(int lines);
    QSize minimumSizeHint() const override { return {20, QLabel::minimumSizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void elide();
    QString full_;
    Qt::TextElideMode mode_;
    int lines_ = 1;
};

}  // namespace korvanto
