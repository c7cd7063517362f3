#include "app/KorvantoUI/overlays/CountdownOverlay.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>

#include "app/KorvantoUI/kit/Controls.h"
#include "app/KorvantoUI/overlays/OverlayKit.h"

namespace korvanto {
namespace {

// The dark panel colour; translucent only where a compositor can show it.
QColor discColour() {
    QColor c = QColor::fromRgbF(23 / 255.0, 58 / 255.0, 60 / 255.0);
    if (OverlayWindow::compositorPresent()) c.setAlphaF(0.85);
    return c;
}

class Disc : public OverlayWindow {
public:
    Disc() : OverlayWindow({OverlayLevel::countdown, CaptureMark::never, true, true, false}) {
        setObjectName("countdown");
        setFixedSize(CountdownOverlay::side, CountdownOverlay::side);
        // Without a compositor the window is round by its shape; with one, by its transparent corners.
        if (!compositorPresent()) setShape(QRegion(0, 0, CountdownOverlay::side, CountdownOverlay::side, QRegion::Ellipse));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(rect(), Qt::transparent);
        p.setPen(Qt::NoPen);
        p.setBrush(discColour());
        p.drawEllipse(rect());
    }
};

}  // namespace

CountdownOverlay::~CountdownOverlay() { hide(); }

void CountdownOverlay::show(int seconds, QScreen* screen) {
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    if (!window_) {
        window_ = new Disc();
        const QRect frame = screen->geometry();
        window_->move(frame.x() + frame.width() / 2 - side / 2, frame.y() + frame.height() / 2 - side / 2);
        label_ = new QLabel(window_);
        label_->setObjectName("countdown.number");
        QFont font = pixelFont(110, QFont::DemiBold);
        font.setStyleHint(QFont::Monospace);
        label_->setFont(font);
        label_->setAlignment(Qt::AlignCenter);
        label_->setStyleSheet("color: white; background: transparent;");
        label_->setGeometry(0, 40, side, 140);  // (0, 40, 220, 140) from the bottom-left is the same from the top
    }
    label_->setText(QString::number(seconds));
    window_->showOverlay();
}

void CountdownOverlay::hide() {
    if (window_) {
        window_->hide();
        delete window_.data();
    }
    window_ = nullptr;
    label_ = nullptr;
}

}  // namespace korvanto
