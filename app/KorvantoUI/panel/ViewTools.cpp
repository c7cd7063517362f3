#include "app/KorvantoUI/panel/ViewTools.h"

#include <QHBoxLayout>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <utility>

#include "app/KorvantoUI/kit/Symbols.h"

namespace korvanto {

DigitLabel::DigitLabel(qreal size, QFont::Weight weight, const QColor& colour, QWidget* parent)
    : QWidget(parent), colour_(colour) {
    setFont(pixelFont(size, weight));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    changeEvent(nullptr);
}

void DigitLabel::changeEvent(QEvent* event) {
    if (event && event->type() != QEvent::FontChange) return QWidget::changeEvent(event);
    const QFontMetrics metrics(font());
    cell_ = 0;
    for (char c = '0'; c <= '9'; ++c) cell_ = std::max(cell_, metrics.horizontalAdvance(QChar(c)));
    if (!event) return;
    QWidget::changeEvent(event);
    updateGeometry();
    update();
}

int DigitLabel::advanceOf(QChar c) const { return c.isDigit() ? cell_ : QFontMetrics(font()).horizontalAdvance(c); }

int DigitLabel::textWidth(const QString& text) const {
    int width = 0;
    for (QChar c : text) width += advanceOf(c);
    return width;
}

void DigitLabel::setText(const QString& text) {
    if (text == text_) return;
    const QString old = std::exchange(text_, text);
    setAccessibleDescription(text);
    if (old.size() != text.size() || textWidth(old) != textWidth(text)) {
        updateGeometry();
        update();
        return;
    }
    // The same cells in the same places: repaint those whose character changed, with a pixel to spare
    // on each side for glyphs reaching past their cell.
    QRegion changed;
    int x = std::max(0, width() - sizeHint().width());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const int advance = advanceOf(text[i]);
        if (text[i] != old[i]) changed += QRect(x - 1, 0, advance + 2, height());
        x += advance;
    }
    update(changed);
}

void DigitLabel::setColour(const QColor& colour) {
    if (colour == colour_) return;
    colour_ = colour;
    update();
}

QSize DigitLabel::sizeHint() const { return {textWidth(text_) + 1, QFontMetrics(font()).height()}; }

void DigitLabel::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(colour_);
    const QRect dirty = event->rect();
    int x = std::max(0, width() - sizeHint().width());
    for (QChar c : text_) {
        const int advance = advanceOf(c);
        const QRect cellRect(x, 0, advance, height());
        if (cellRect.adjusted(-1, 0, 1, 0).intersects(dirty)) painter.drawText(cellRect, Qt::AlignCenter, QString(c));
        x += advance;
    }
}

LineSlot::LineSlot(QLabel* label, QWidget* parent) : QWidget(parent), label_(label) {
    label_->setParent(this);
    const QMargins margins = label_->contentsMargins();
    setFixedHeight(QFontMetrics(label_->font()).height() + margins.top() + margins.bottom());
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// The label's size fixed to the box's: a label of fixed size asks nobody for a new layout.
void LineSlot::resizeEvent(QResizeEvent*) {
    label_->move(0, 0);
    label_->setFixedSize(size());
}

QFrame* divider(const Palette& p, QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette colours = line->palette();
    colours.setColor(QPalette::Window, p.line);
    line->setPalette(colours);
    return line;
}

QWidget* symbolText(const QString& symbol, const QString& text, qreal size, const QColor& colour, QWidget* parent,
                    QLabel** textLabelOut) {
    auto* line = new QWidget(parent);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* icon = new QLabel(line);
    icon->setPixmap(Symbols::pixmap(symbol, colour, qRound(size)));
    layout->addWidget(icon, 0, Qt::AlignTop);
    QLabel* words = textLabel(text, size, colour, line);
    words->setWordWrap(true);
    words->setObjectName("text");
    layout->addWidget(words, 1);
    if (textLabelOut) *textLabelOut = words;
    return line;
}

ElidedLabel::ElidedLabel(qreal size, const QColor& colour, Qt::TextElideMode mode, QWidget* parent)
    : QLabel(parent), mode_(mode) {
    setTextFormat(Qt::PlainText);
    setFont(pixelFont(size));
    setTextColour(this, colour);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString& text) {
    if (text == full_) return;
    full_ = text;
    setAccessibleName(text);
    elide();
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::setLines(int lines) {
    lines_ = std::max(1, lines);
    setWordWrap(lines_ > 1);
    setMaximumHeight(lines_ > 1 ? QFontMetrics(font()).lineSpacing() * lines_ + contentsMargins().top() +
                                      contentsMargins().bottom()
                                : QWIDGETSIZE_MAX);
    elide();
}

void ElidedLabel::elide() {
    const QFontMetrics metrics(font());
    const int room = std::max(0, contentsRect().width());
    if (lines_ == 1) {
        setText(metrics.elidedText(full_, mode_, room));
        return;
    }
    // The longest shortening that still wraps into the lines.
    const auto fits = [&](const QString& text) {
        return metrics.boundingRect(QRect(0, 0, std::max(1, room), 1 << 20), Qt::TextWordWrap, text).height() <=
               metrics.lineSpacing() * lines_;
    };
    if (room == 0 || fits(full_)) {
        setText(full_);
        return;
    }
    int low = 0, high = room * lines_;
    while (low < high) {
        const int middle = (low + high + 1) / 2;
        if (fits(metrics.elidedText(full_, mode_, middle)))
            low = middle;
        else
            high = middle - 1;
    }
    setText(metrics.elidedText(full_, mode_, low));
}

}  // namespace korvanto
