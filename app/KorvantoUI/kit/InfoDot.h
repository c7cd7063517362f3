#pragma once
// A small round information button: a click opens a popover below it with an explanation (a Qt::Popup
// 280 px wide, 12 px padding, the text wrapping); the next click, or a click outside, closes it. The text
// is also the tooltip and the accessible description; the accessible name is "Lisainfo". The caller gives
// the identifier (objectName). Main thread.

#include <QFrame>
#include <QPointer>
#include <QToolButton>

#include "app/KorvantoUI/kit/Palette.h"

class QLabel;

namespace korvanto {

class InfoDot : public QToolButton {
    Q_OBJECT
public:
    static constexpr int popoverWidth = 280;
    static constexpr int padding = 12;

    InfoDot(const Palette& p, const QString& text, const QString& id, QWidget* parent = nullptr);
    ~InfoDot() override;

    bool shown() const;
    // The popover window (made at the first opening).
    QFrame* popover() const { return popover_; }

private:
    void toggle();

    Palette p_;
    QString text_;
    QPointer<QFrame> popover_;
};

}  // namespace korvanto
