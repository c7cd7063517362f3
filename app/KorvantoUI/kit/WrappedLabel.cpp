#include "app/KorvantoUI/kit/WrappedLabel.h"

#include <QEvent>

namespace korvanto {

WrappedLabel::WrappedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
}

int WrappedLabel::heightForWidth(int width) const {
    // The text is compared at each question: `setText` is not virtual, and a changed text must not keep
    // the old heights.
    if (text() != measuredText_) {
        heights_.clear();
        measuredText_ = text();
    }
    if (auto it = heights_.constFind(width); it != heights_.constEnd()) return *it;
    const int height = QLabel::heightForWidth(width);
    heights_.insert(width, height);
    return height;
}

void WrappedLabel::changeEvent(QEvent* event) {
    // What else shapes the text: its font, style and margins.
    switch (event->type()) {
        case QEvent::FontChange:
        case QEvent::StyleChange:
        case QEvent::ContentsRectChange:
        case QEvent::LanguageChange:
            heights_.clear();
            break;
        default: break;
    }
    QLabel::changeEvent(event);
}

}  // namespace korvanto
