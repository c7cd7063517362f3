#include "app/KorvantoUI/kit/InfoDot.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/KorvantoUI/kit/Controls.h"
#include "app/KorvantoUI/kit/Symbols.h"
#include "app/KorvantoUI/kit/Text.h"

namespace korvanto {

InfoDot::InfoDot(const Palette& p, const QString& text, const QString& id, QWidget* parent)
    : QToolButton(parent), p_(p), text_(text) {
    setObjectName(id);
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    setIcon(Symbols::icon("info.circle", p.label));
    setIconSize(QSize(14, 14));
    setStyleSheet("QToolButton { border: none; background: transparent; padding: 0; }");
    setToolTip(text);
    setAccessibleName(qL("Lisainfo"));
    setAccessibleDescription(text);
    connect(this, &QToolButton::clicked, this, &InfoDot::toggle);
}

InfoDot::~InfoDot() { delete popover_; }

bool InfoDot::shown() const { return popover_ && popover_->isVisible(); }

void InfoDot::toggle() {
    if (shown()) {
        popover_->hide();
        return;
    }
    if (!popover_) {
        popover_ = new QFrame(this, Qt::Popup);
        popover_->setObjectName(objectName() + ".popover");
        // The press that closes the popover outside it is not replayed on this button, so a press on the
        // button while it is open only closes it.
        popover_->setAttribute(Qt::WA_NoMouseReplay);
        popover_->setFixedWidth(popoverWidth);
        popover_->setStyleSheet(QString("QFrame { background: %1; border: 1px solid %2; border-radius: 6px; }")
                                    .arg(colourCss(p_.bg), colourCss(p_.line)));
        auto* layout = new QVBoxLayout(popover_);
        layout->setContentsMargins(padding, padding, padding, padding);
        auto* label = new QLabel(text_, popover_);
        label->setObjectName("text");
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setFont(pixelFont(12));
        label->setStyleSheet(QString("QLabel { border: none; color: %1; }").arg(colourCss(p_.text)));
        layout->addWidget(label);
        popover_->setFixedHeight(popover_->heightForWidth(popoverWidth) > 0 ? popover_->heightForWidth(popoverWidth)
                                                                              : popover_->sizeHint().height());
    }
    popover_->move(mapToGlobal(QPoint(width() / 2 - popoverWidth / 2, height() + 4)));
    popover_->show();
}

}  // namespace korvanto
