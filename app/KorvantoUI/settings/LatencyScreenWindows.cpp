#include "app/KorvantoUI/settings/LatencyScreenWindows.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include "app/KorvantoUI/kit/Controls.h"
#include "app/KorvantoUI/kit/X11.h"
#include "app/KorvantoUI/overlays/OverlayKit.h"

namespace korvanto {

namespace {

// A black window over one whole screen that the runner paints white for a flash.
class FlashWindow final : public OverlayWindow {
public:
    FlashWindow(QScreen* screen, const QString& hint)
        : OverlayWindow(Kind{OverlayLevel::drawingBar, CaptureMark::never, true, false, false}) {
        setObjectName("latency.flash.window");
        setGeometry(screen->geometry());
        hint_ = new QLabel(hint, this);
        hint_->setFont(pixelFont(15));
        hint_->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                                 .arg(colourCss(QColor::fromRgbF(0.35, 0.35, 0.35))));
        hint_->adjustSize();
        hint_->move((width() - hint_->width()) / 2, height() - 60 - hint_->height());
    }
    void setWhite(bool white) {
        white_ = white;
        hint_->setVisible(!white);
    }
    bool white() const { return white_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), white_ ? Qt::white : Qt::black);
    }

private:
    QLabel* hint_ = nullptr;
    bool white_ = false;
};

// The countdown and clap prompt, 460 × 230, its centre 80 px above the screen's centre.
class CueWindow final : public OverlayWindow {
public:
    explicit CueWindow(QScreen* screen) : OverlayWindow(Kind{OverlayLevel::areaBar, CaptureMark::never, true, true, false}) {
        setObjectName("latency.cue");
        const QRect s = screen->geometry();
        setGeometry(s.center().x() - 230, s.center().y() - 195, 460, 230);
        if (!compositorPresent()) {
            QPainterPath path;
            path.addRoundedRect(QRectF(0, 0, 460, 230), 24, 24);
            setShape(QRegion(path.toFillPolygon().toPolygon()));
        }
        big = new QLabel(this);
        big->setObjectName("latency.cue.big");
        big->setAlignment(Qt::AlignCenter);
        big->setFont(pixelFont(86, QFont::Bold));
        big->setGeometry(0, 42, 460, 110);
        small = new QLabel(this);
        small->setObjectName("latency.cue.small");
        small->setAlignment(Qt::AlignCenter);
        small->setFont(pixelFont(19, QFont::Medium));
        small->setGeometry(12, 166, 436, 30);
        small->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                                 .arg(colourCss(QColor::fromRgbF(1, 1, 1, 0.85))));
    }
    QLabel* big = nullptr;
    QLabel* small = nullptr;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgbF(0.11, 0.11, 0.12, 0.92));
        painter.drawRoundedRect(QRectF(rect()), 24, 24);
    }
};

}  // namespace

LatencyScreenWindows::~LatencyScreenWindows() { closeAll(); }

void LatencyScreenWindows::openFlash(const std::string& hint) {
    for (QScreen* screen : QGuiApplication::screens()) {
        auto* window = new FlashWindow(screen, QString::fromStdString(hint));
        // A screen removed during the measurement takes its window along; the others go on.
        QObject::connect(screen, &QObject::destroyed, window, &QObject::deleteLater);
        window->showOverlay();
        windows_.emplace_back(window);
    }
    X11::sync();
}

double LatencyScreenWindows::paint(bool white) {
    for (const auto& window : windows_) {
        if (auto* flash = dynamic_cast<FlashWindow*>(window.data())) {
            flash->setWhite(white);
            flash->repaint();
        }
    }
    X11::sync();  // the display has the new colour once this round trip returns
    return CameraLatencyRunner::hostNow();
}

QColor LatencyScreenWindows::cueColor(const QString& text) {
    const bool digits = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
    return digits ? QColor(Qt::white) : QColor::fromRgbF(1.0, 0.32, 0.27);
}

void LatencyScreenWindows::showCue(const std::string& big, const std::string& small) {
    if (cueBig_.empty()) {
        for (QScreen* screen : QGuiApplication::screens()) {
            auto* window = new CueWindow(screen);
            QObject::connect(screen, &QObject::destroyed, window, &QObject::deleteLater);
            window->showOverlay();
            windows_.emplace_back(window);
            cueBig_.emplace_back(window->big);
            cueSmall_.emplace_back(window->small);
        }
    }
    const QString bigText = QString::fromStdString(big);
    for (const auto& label : cueBig_) {
        if (!label) continue;
        label->setText(bigText);
        label->setAccessibleName(bigText);
        label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colourCss(cueColor(bigText))));
    }
    for (const auto& label : cueSmall_)
        if (label) label->setText(QString::fromStdString(small));
    X11::flush();
}

void LatencyScreenWindows::closeAll() {
    for (const auto& window : windows_) {
        if (!window) continue;
        window->hide();
        window->deleteLater();
    }
    windows_.clear();
    cueBig_.clear();
    cueSmall_.clear();
    X11::flush();
}

std::vector<QWidget*> LatencyScreenWindows::windows() const {
    std::vector<QWidget*> out;
    for (const auto& window : windows_)
        if (window) out.push_back(window.data());
    return out;
}

}  // namespace korvanto
