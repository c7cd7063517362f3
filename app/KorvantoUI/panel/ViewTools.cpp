#include "app/KorvantoUI/panel/ViewTools.h"

#include <QHBoxLayout>
#include <QPainter>

#include "app/KorvantoUI/kit/Symbols.h"

namespace korvanto {

DigitLabel::DigitLabel(qreal size, QFont::Weight weight, const QColor& colour, QWidget* parent)
    : QWidget(parent), colour_(colour) {
    setFont(pixelFont(size, weight));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void DigitLabel::setText(const QString& text) {
    if (text == text_) return;
    const bool resized = text.size() != text_.size();
    text_ = text;
    setAccessibleDescription(text);
    if (resized) updateGeometry();
    update();
}

void DigitLabel::setColour(const QColor& colour) {
    colour_ = colour;
    update();
}

int DigitLabel::cellWidth() const {
    const QFontMetrics metrics(font());
    int widest = 0;
    for (char c = '0'; c <= '9'; ++c) widest = std::max(widest, metrics.horizontalAdvance(QChar(c)));
    return widest;
}

QSize DigitLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    const int cell = cellWidth();
    int width = 0;
    for (QChar c : text_) width += c.isDigit() ? cell : metrics.horizontalAdvance(c);
    return {width + 1, metrics.height()};
}

void DigitLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(colour_);
    const QFontMetrics metrics(font());
    const int cell = cellWidth();
    int x = std::max(0, width() - sizeHint().width());  // right-aligned in a wider frame
    for (QChar c : text_) {
        const int advance = c.isDigit() ? cell : metrics.horizontalAdvance(c);
        painter.drawText(QRect(x, 0, advance, height()), Qt::AlignCenter, QString(c));
        x += advance;
    }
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

void ElidedLabel::elide() { setText(QFontMetrics(font()).elidedText(full_, mode_, std::max(0, width()))); }

}  // namespace korvanto
