#include "app/KorvantoUI/overlays/AreaRecordHUD.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <cmath>

#include "app/KorvantoApp/controller/RecorderModel.h"
#include "app/KorvantoUI/kit/Controls.h"
#include "app/KorvantoUI/kit/Symbols.h"
#include "app/KorvantoUI/kit/Text.h"
#include "app/KorvantoUI/overlays/OverlayKit.h"

namespace korvanto {

namespace {

constexpr double kOutset = 4;

QColor systemRed() { return QColor(255, 59, 48); }
QColor systemOrange() { return QColor(255, 149, 0); }

class FrameWindow : public OverlayWindow {
public:
    FrameWindow() : OverlayWindow({OverlayLevel::areaFrame, CaptureMark::never, true, true, false}) {
        setObjectName("areaFrame");
    }
    AreaRecordHUD::Look look = AreaRecordHUD::Look::preview;

    // The drawn band: the window's edge to 4 points in, the area itself left out.
    void reshape() {
        const QRect all = rect();
        setShape(QRegion(all).subtracted(QRegion(all.adjusted(int(kOutset), int(kOutset), -int(kOutset), -int(kOutset)))));
    }

protected:
    void resizeEvent(QResizeEvent*) override { reshape(); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(rect(), Qt::transparent);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        const QRectF path = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
        p.setBrush(Qt::NoBrush);
        switch (look) {
            case AreaRecordHUD::Look::preview: {
                p.setPen(QPen(QColor(0, 0, 0, qRound(0.35 * 255)), 5));
                p.drawRect(path);
                QPen dash(QColor(255, 255, 255, qRound(0.95 * 255)), 3);
                dash.setDashPattern({8.0 / 3, 6.0 / 3});  // in line widths: 8 on, 6 off
                p.setPen(dash);
                p.drawRect(path);
                break;
            }
            case AreaRecordHUD::Look::recording: p.setPen(QPen(systemRed(), 3)); p.drawRect(path); break;
            case AreaRecordHUD::Look::paused: p.setPen(QPen(systemOrange(), 3)); p.drawRect(path); break;
        }
    }
};

}  // namespace

// The bar: a frameless tool window that never activates, dragged by its background.
class AreaBarWindow : public OverlayWindow {
public:
    explicit AreaBarWindow(AreaRecordHUD* hud)
        : OverlayWindow({OverlayLevel::areaBar, CaptureMark::never, true, false, false}), hud_(hud) {
        setObjectName("areaBar");
        setToolTip(qL("Lohista riba, kuhu soovid"));
        const Palette& p = Palette::darkSet();
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 8, 12, 8);
        row->setSpacing(8);
        record = new PillButton(qL("●  Salvesta"), p.red, Qt::white, 14, this);
        record->setObjectName("areaBar.record");
        dismiss = new QPushButton(QStringLiteral("\u2715"), this);
        dismiss->setObjectName("areaBar.dismiss");
        dismiss->setFlat(true);
        dismiss->setFixedSize(24, 24);
        dismiss->setFont(pixelFont(11, QFont::Bold));
        dismiss->setToolTip(qL("Peida raam"));
        dismiss->setAccessibleName(qL("Peida raam"));
        QColor dim = p.text;
        dim.setAlphaF(0.7);
        dismiss->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: %1; }")
                                   .arg(dim.name(QColor::HexArgb)));
        dot = new QWidget(this);
        dot->setFixedSize(9, 9);
        time = new QLabel(this);
        time->setObjectName("areaBar.time");
        QFont tf = pixelFont(14, QFont::DemiBold);
        tf.setStyleHint(QFont::Monospace);
        tf.setFamily(QStringLiteral("monospace"));
        time->setFont(tf);
        time->setStyleSheet(QStringLiteral("color: %1;").arg(p.text.name()));
        pause = new PillButton(qL("Paus"), p.tile, p.text, 12, this);
        pause->setObjectName("areaBar.pause");
        stop = new PillButton(qL("Lõpeta"), p.red, Qt::white, 12, this);
        stop->setObjectName("areaBar.stop");
        for (QWidget* w : std::initializer_list<QWidget*>{record, dismiss, dot, time, pause, stop})
            row->addWidget(w, 0, Qt::AlignVCenter);
        QObject::connect(record, &QAbstractButton::clicked, this, [this] { act(&AreaRecordHUD::onRecord); });
        QObject::connect(dismiss, &QAbstractButton::clicked, this, [this] { act(&AreaRecordHUD::onDismiss); });
        QObject::connect(pause, &QAbstractButton::clicked, this, [this] { act(&AreaRecordHUD::onPause); });
        QObject::connect(stop, &QAbstractButton::clicked, this, [this] { act(&AreaRecordHUD::onStop); });
    }

    void setValues(bool armed, double elapsed, bool paused) {
        record->setVisible(armed);
        dismiss->setVisible(armed);
        for (QWidget* w : std::initializer_list<QWidget*>{dot, time, pause, stop}) w->setVisible(!armed);
        dotColour = paused ? systemOrange() : systemRed();
        time->setText(qs(RecorderModel::menuBarClock(elapsed)));
        pause->setText(paused ? qL("Jätka") : qL("Paus"));
        pause->setAccessibleName(pause->text());
        dot->update();
        layout()->activate();
    }

    QPushButton* dismiss;
    PillButton *record, *pause, *stop;
    QWidget* dot;
    QLabel* time;
    QColor dotColour = systemRed();

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(rect(), Qt::transparent);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        const Palette& palette = Palette::darkSet();
        p.setBrush(palette.bg);
        p.setPen(QPen(palette.line, 1));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
        if (dot->isVisible()) {
            p.setPen(Qt::NoPen);
            p.setBrush(dotColour);
            p.drawEllipse(QRectF(dot->geometry()));
        }
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) grabOffset_ = e->globalPosition().toPoint() - pos();
    }
    // Only a drag of the user moves the bar this way; the HUD's own placements never pass here.
    void mouseMoveEvent(QMouseEvent* e) override {
        if (!grabOffset_) return;
        move(e->globalPosition().toPoint() - *grabOffset_);
        if (hud_) hud_->barMoved();
    }
    void mouseReleaseEvent(QMouseEvent*) override { grabOffset_.reset(); }

private:
    void act(std::function<void()> AreaRecordHUD::*action) {
        if (hud_ && hud_->*action) (hud_->*action)();
    }
    AreaRecordHUD* hud_;
    std::optional<QPoint> grabOffset_;
};

AreaRecordHUD::~AreaRecordHUD() { hide(); }

std::optional<std::pair<RectD, ScreenMap::Display>> AreaRecordHUD::globalRect(const SavedArea& area, const ScreenMap& map) {
    return map.globalRect(area);
}

std::optional<AreaRecordHUD::Look> AreaRecordHUD::frameLook() const {
    if (!frame_) return std::nullopt;
    return static_cast<FrameWindow*>(frame_.data())->look;
}

void AreaRecordHUD::showFrame(const RectD& area, Look look, const ScreenMap& map) {
    const RectD outer = map.toTopDown(area.outset(kOutset, kOutset));
    const QRect target(int(std::floor(outer.minX())), int(std::floor(outer.minY())), int(std::ceil(outer.w())),
                       int(std::ceil(outer.h())));
    if (!frame_) frame_ = new FrameWindow();
    auto* frame = static_cast<FrameWindow*>(frame_.data());
    if (frame->geometry() != target) frame->setGeometry(target);
    if (frame->look != look) {
        frame->look = look;
        frame->update();
    }
    frame->showOverlay();
}

void AreaRecordHUD::showBar(const RectD& area, const ScreenMap::Display& display, bool armed, double elapsed,
                            bool paused, const ScreenMap& map) {
    if (!bar_) {
        placingBar_ = true;
        bar_ = new AreaBarWindow(this);
        placingBar_ = false;
    }
    auto* bar = static_cast<AreaBarWindow*>(bar_.data());
    bar->setValues(armed, elapsed, paused);
    const QSize fitting = bar->sizeHint();
    placingBar_ = true;
    if (userMovedBar_) {
        if (bar->size() != fitting) bar->resize(fitting);
    } else {
        const PointD topLeft = map.barTopLeft(map.toTopDown(area), {double(fitting.width()), double(fitting.height())},
                                              display, 10);
        const QRect target(qRound(topLeft.x), qRound(topLeft.y), fitting.width(), fitting.height());
        if (bar->geometry() != target) bar->setGeometry(target);
    }
    placingBar_ = false;
    if (!bar->isVisible()) {
        placingBar_ = true;
        bar->showOverlay();
        placingBar_ = false;
    }
}

void AreaRecordHUD::barMoved() {
    if (!placingBar_) userMovedBar_ = true;
}

void AreaRecordHUD::hideBar() {
    if (bar_) {
        placingBar_ = true;
        bar_->hide();
        delete bar_.data();
        placingBar_ = false;
    }
    bar_ = nullptr;
    userMovedBar_ = false;
}

void AreaRecordHUD::hide() {
    if (frame_) {
        frame_->hide();
        delete frame_.data();
    }
    frame_ = nullptr;
    hideBar();
}

}  // namespace korvanto
