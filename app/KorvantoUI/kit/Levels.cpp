#include "app/KorvantoUI/kit/Levels.h"

#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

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

namespace {

// The waveform's geometry: bars 2.5 wide every 4 px, the newest 6.5 from the right edge, none left of 4.
constexpr double kStep = 4;
constexpr double kBarWidth = 2.5;
constexpr double kNewestFromRight = 6.5;
constexpr double kLeftmost = 4;

}  // namespace

Waveform::Waveform(const Palette& p, std::function<MeterLevels()> levels, QWidget* parent, Pacing pacing)
    : QWidget(parent), colour_(p.green), levels_(std::move(levels)), pacing_(pacing) {
    setObjectName("rec.waveform");
    setAccessibleName(qL("Helilaine"));
    timer_.setInterval(100);
    connect(&timer_, &QTimer::timeout, this, &Waveform::sample);
}

void Waveform::setPalette(const Palette& p) {
    colour_ = p.green;
    barsStale_ = true;
    redraw();
}

void Waveform::setPaused(bool paused) {
    if (paused == paused_) return;
    paused_ = paused;
    sameLooks_ = 0;
    barsStale_ = true;
    redraw();
}

Waveform::Look Waveform::lookOf(double v) const {
    const double usable = height() - 8;
    const double barHeight = std::max(std::pow(v, 1.3) * usable, 2.0);
    return {static_cast<int>(std::lround(barHeight * 64)),
            static_cast<int>(std::lround((paused_ ? 0.3 : 0.5 + 0.5 * v) * 255))};
}

int Waveform::barSlots() const {
    const double newest = width() - kNewestFromRight;
    if (newest < kLeftmost) return 0;
    return static_cast<int>(std::floor((newest - kLeftmost) / kStep)) + 1;
}

void Waveform::sample() {
    const MeterLevels levels = levels_ ? levels_() : MeterLevels{};
    const double v = paused_ ? 0.0 : Meter::fraction(std::max(levels.system, levels.mic));
    const bool alike = !history_.empty() && lookOf(history_.back()) == lookOf(v);
    sameLooks_ = alike ? std::min(sameLooks_ + 1, 1 << 20) : 1;
    history_.push_back(v);
    const std::size_t keep = static_cast<std::size_t>(width() * 0.25) + 2;
    while (history_.size() > keep) history_.pop_front();
    const QString value = QString::number(static_cast<int>(v * 100)) + " %";
    if (property("value").toString() != value) {
        setProperty("value", value);
        setAccessibleDescription(value);
    }
    // Every bar in sight alike, and alike the one that takes the newest place: the picture stays.
    const int slots = barSlots();
    if (sameLooks_ > slots && static_cast<int>(history_.size()) > slots) return;
    if (!scrollBars()) barsStale_ = true;
    redraw();
}

void Waveform::redraw() {
    ++redraws_;
    update();
}

void Waveform::drawBar(QPainter& painter, double x, double v) const {
    const double h = height();
    const double barHeight = std::max(std::pow(v, 1.3) * (h - 8), 2.0);
    QColor colour = colour_;
    colour.setAlphaF(paused_ ? 0.3 : 0.5 + 0.5 * v);
    QPainterPath bar;
    bar.addRoundedRect(QRectF(x, 0.5 * h - barHeight / 2, kBarWidth, barHeight), kBarWidth / 2, kBarWidth / 2);
    painter.fillPath(bar, colour);
}

void Waveform::renderBars() {
    const qreal ratio = devicePixelRatioF();
    bars_ = QImage((QSizeF(size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    bars_.setDevicePixelRatio(ratio);
    bars_.fill(Qt::transparent);
    barsStale_ = false;
    if (bars_.isNull()) return;
    QPainter painter(&bars_);
    painter.setRenderHint(QPainter::Antialiasing);
    const int slots = std::min(barSlots(), static_cast<int>(history_.size()));
    double x = width() - kNewestFromRight;
    for (auto it = history_.rbegin(); it != history_.rbegin() + slots; ++it, x -= kStep) drawBar(painter, x, *it);
}

bool Waveform::scrollBars() {
    const qreal ratio = devicePixelRatioF();
    if (barsStale_ || bars_.isNull() || bars_.devicePixelRatio() != ratio ||
        bars_.size() != (QSizeF(size()) * ratio).toSize())
        return false;
    // Whole device pixels only: a fractional step would blur the bars it moves.
    const double step = kStep * ratio;
    const int shift = static_cast<int>(std::lround(step));
    const int columns = bars_.width();
    if (std::abs(step - shift) > 1e-6 || shift >= columns) return false;
    const int slots = barSlots();
    if (slots == 0) return true;
    // Kept: from the oldest bar's place to the right end of the newest but one; the rest is cleared.
    const double newest = width() - kNewestFromRight;
    const double oldest = newest - kStep * (slots - 1);
    const int keepFrom = std::clamp(static_cast<int>(std::floor(oldest * ratio)), 0, columns);
    const int keepTo = std::clamp(static_cast<int>(std::ceil((newest - kStep + kBarWidth) * ratio)), keepFrom, columns);
    for (int y = 0; y < bars_.height(); ++y) {
        auto* line = reinterpret_cast<std::uint32_t*>(bars_.scanLine(y));
        std::memmove(line, line + shift, sizeof(std::uint32_t) * static_cast<std::size_t>(columns - shift));
        std::fill(line, line + keepFrom, 0u);
        std::fill(line + keepTo, line + columns, 0u);
    }
    QPainter painter(&bars_);
    painter.setRenderHint(QPainter::Antialiasing);
    drawBar(painter, newest, history_.back());
    return true;
}

// A new size draws the bars anew at the next paint (the drawn image no longer fits); the looks compared
// depend on the height.
void Waveform::resizeEvent(QResizeEvent* event) {
    if (event->size() != event->oldSize()) sameLooks_ = 0;
}

void Waveform::showEvent(QShowEvent*) {
    if (pacing_ == Pacing::ownTimer) timer_.start();
}
void Waveform::hideEvent(QHideEvent*) { timer_.stop(); }

void Waveform::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor background = colour_;
    background.setAlphaF(0.06);
    QPainterPath frame;
    frame.addRoundedRect(QRectF(rect()), 6, 6);
    painter.fillPath(frame, background);
    if (barsStale_ || bars_.devicePixelRatio() != devicePixelRatioF() ||
        bars_.size() != (QSizeF(size()) * devicePixelRatioF()).toSize())
        renderBars();
    painter.drawImage(QPointF(0, 0), bars_);
}

}  // namespace korvanto
