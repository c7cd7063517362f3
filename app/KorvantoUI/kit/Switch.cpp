#include "app/KorvantoUI/kit/Switch.h"

#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>

namespace korvanto {

Switch::Switch(const Palette& p, const QString& label, QWidget* parent) : QAbstractButton(parent), p_(p) {
    setCheckable(true);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
    setProperty("value", QStringLiteral("0"));
    connect(this, &QAbstractButton::toggled, this, [this](bool on) {
        setProperty("value", on ? QStringLiteral("1") : QStringLiteral("0"));
        update();
    });
}

void Switch::setOn(bool on) {
    const QSignalBlocker quiet(this);
    setChecked(on);
    setProperty("value", on ? QStringLiteral("1") : QStringLiteral("0"));
    update();
}

void Switch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath capsule;
    capsule.addRoundedRect(track, track.height() / 2, track.height() / 2);
    painter.fillPath(capsule, isChecked() ? p_.tileOn : p_.tile);
    painter.setPen(QPen(p_.line, 1));
    painter.drawPath(capsule);
    const qreal d = track.height() - 4;
    const qreal x = isChecked() ? track.right() - 2 - d : track.left() + 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? p_.onTile : p_.label);
    painter.drawEllipse(QRectF(x, track.top() + 2, d, d));
}

}  // namespace korvanto
