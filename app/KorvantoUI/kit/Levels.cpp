#include "app/KorvantoUI/kit/Levels.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "app/KorvantoApp/engines/LevelFeed.h"
#include "app/KorvantoUI/kit/Text.h"

namespace korvanto {

namespace Meter {

double fraction(double linear) { return LevelFeed::fraction(static_cast<float>(linear)); }

int key(double linear) { return LevelFeed::key(static_cast<float>(linear)); }

}  // namespace Meter

LevelBar::LevelBar(const Palette& p, Source source, QWidget* parent) : QWidget(parent), p_(p), source_(source) {
    setObjectName("level");
    setAccessibleName(qL("nivoo"));
    setFixedSize(84, 8);
    showLevels(std::nullopt);
}

void LevelBar::configure(const Palette& p, bool active) {
    p_ = p;
    if (active == active_ && shownKey_ != -1) {
        QWidget::update();
        return;
    }
    active_ = active;
    shownKey_ = -2;
    showLevels(last_);
}

void LevelBar::setSource(Source source) {
    if (source == source_) return;
    source_ = source;
    shownKey_ = -2;
    showLevels(last_);
}

void LevelBar::showLevels(std::optional<MeterLevels> levels) {
    last_ = levels;
    const double x = levels ? (source_ == Source::system ? levels->system : levels->mic) : 0.0;
    const int key = active_ ? Meter::key(x) : -3;
    if (key == shownKey_) return;
    shownKey_ = key;
    fraction_ = active_ ? Meter::fraction(x) : 0;
    ++redraws_;
    const QString value = active_ ? QString::number(static_cast<int>(fraction_ * 100)) + " %" : qL("väljas");
    setProperty("value", value);
    setAccessibleDescription(value);
    QWidget::update();
}

void LevelBar::resizeEvent(QResizeEvent*) {
    shownKey_ = -2;
    showLevels(last_);
}

void LevelBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(active_ ? 1.0 : 0.45);
    const qreal radius = height() / 2.0;
    QPainterPath track;
    track.addRoundedRect(QRectF(rect()), radius, radius);
    painter.fillPath(track, p_.line);
    if (!active_ || fraction_ <= 0) return;
    const QColor fill = fraction_ > 0.98 ? p_.red : fraction_ > 0.9 ? p_.warn : p_.green;
    QPainterPath bar;
    bar.addRoundedRect(QRectF(0, 0, std::max(0.0, width() * fraction_), height()), radius, radius);
    painter.fillPath(bar, fill);
}

Waveform::Waveform(const Palette& p, std::function<MeterLevels()> levels, QWidget* parent)
    : QWidget(parent), colour_(p.green), levels_(std::move(levels)) {
    setObjectName("rec.waveform");
    setAccessibleName(qL("Helilaine"));
    timer_.setInterval(100);
    connect(&timer_, &QTimer::timeout, this, &Waveform::sample);
}

void Waveform::setPalette(const Palette& p) {
    colour_ = p.green;
    update();
}

void Waveform::sample() {
    const MeterLevels levels = levels_ ? levels_() : MeterLevels{};
    const double v = paused_ ? 0.0 : Meter::fraction(std::max(levels.system, levels.mic));
    history_.push_back(v);
    const std::size_t keep = static_cast<std::size_t>(width() * 0.25) + 2;
    while (history_.size() > keep) history_.pop_front();
    const QString value = QString::number(static_cast<int>(v * 100)) + " %";
    setProperty("value", value);
    setAccessibleDescription(value);
    update();
}

void Waveform::showEvent(QShowEvent*) { timer_.start(); }
void Waveform::hideEvent(QHideEvent*) { timer_.stop(); }

void Waveform::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor background = colour_;
    background.setAlphaF(0.06);
    QPainterPath frame;
    frame.addRoundedRect(QRectF(rect()), 6, 6);
    painter.fillPath(frame, background);
    const double h = height();
    const double centre = 0.5 * h;
    const double usable = h - 8;
    double x = width() - 2.5;
    for (auto it = history_.rbegin(); it != history_.rend(); ++it) {
        if (x - 4 < 4) break;
        x -= 4;
        const double v = *it;
        const double barHeight = std::max(std::pow(v, 1.3) * usable, 2.0);
        QColor colour = colour_;
        colour.setAlphaF(paused_ ? 0.3 : 0.5 + 0.5 * v);
        QPainterPath bar;
        bar.addRoundedRect(QRectF(x, centre - barHeight / 2, 2.5, barHeight), 1.25, 1.25);
        painter.fillPath(bar, colour);
    }
}

}  // namespace korvanto
