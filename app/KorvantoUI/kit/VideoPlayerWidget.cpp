#include "app/KorvantoUI/kit/VideoPlayerWidget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPainter>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "app/KorvantoApp/zoom/ZoomEditorModel.h"
#include "app/KorvantoUI/kit/Controls.h"
#include "app/KorvantoUI/kit/Symbols.h"
#include "app/KorvantoUI/kit/Text.h"
#include "platform/sound/SoundOutputs.h"

namespace korvanto {

namespace {
constexpr int kSliderSteps = 10000;
}

VideoPlayerWidget::VideoPlayerWidget(const Palette& p, QWidget* parent)
    : QWidget(parent), p_(p), self_(std::make_shared<VideoPlayerWidget*>(this)) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addStretch(1);
    auto* bar = new QWidget(this);
    bar->setFixedHeight(controlsHeight);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 0, 8, 4);
    row->setSpacing(8);
    playButton_ = new QToolButton(bar);
    playButton_->setObjectName("player.play");
    playButton_->setAutoRaise(true);
    playButton_->setIconSize(QSize(14, 14));
    playButton_->setStyleSheet("QToolButton { border: none; background: transparent; }");
    slider_ = new QSlider(Qt::Horizontal, bar);
    slider_->setObjectName("player.position");
    slider_->setRange(0, kSliderSteps);
    time_ = new QLabel(bar);
    time_->setObjectName("player.time");
    time_->setFont(pixelFont(11));
    time_->setStyleSheet("QLabel { color: white; }");
    row->addWidget(playButton_);
    row->addWidget(slider_, 1);
    row->addWidget(time_);
    layout->addWidget(bar);

    connect(playButton_, &QToolButton::clicked, this, [this] { playing() ? pause() : play(); });
    connect(slider_, &QSlider::sliderPressed, this, [this] { sliderHeld_ = true; });
    connect(slider_, &QSlider::sliderReleased, this, [this] { sliderHeld_ = false; });
    connect(slider_, &QSlider::valueChanged, this, [this](int value) {
        if (!player_ || !slider_->isSliderDown()) return;
        seek(duration() * value / kSliderSteps);
    });
    refreshControls();
}

VideoPlayerWidget::~VideoPlayerWidget() {
    self_.reset();
    player_.reset();  // joins the decode thread before the widget goes
}

bool VideoPlayerWidget::open(const std::filesystem::path& file) {
    player_.reset();
    auto player = media::MoviePlayer::open(file);
    if (!player) return false;
    player_ = std::move(player);
    player_->setSoundOutput(makeSoundOutput("Lumbrevix preview"));
    builtFor_ = {};
    std::weak_ptr<VideoPlayerWidget*> weak = self_;
    const QRect r = pictureRect();
    const qreal dpr = devicePixelRatioF();
    if (factory_) {
        builtFor_ = QSize(std::max(2, qRound(r.width() * dpr)), std::max(2, qRound(r.height() * dpr)));
        player_->setTransform(factory_(builtFor_));
    }
    player_->start(
        [weak, target = QPointer<QObject>(this)](media::RgbaPicture picture) {
            if (!target) return;
            QMetaObject::invokeMethod(
                target.data(),
                [weak, picture = std::move(picture)]() mutable {
                    if (auto self = weak.lock()) (*self)->present(std::move(picture));
                },
                Qt::QueuedConnection);
        },
        std::max(2, qRound(r.width() * dpr)), std::max(2, qRound(r.height() * dpr)));
    refreshControls();
    return true;
}

void VideoPlayerWidget::play() {
    if (!player_) return;
    if (shownAt_ + player_->frameInterval() >= duration() - 1e-6) player_->seek(0);
    player_->play();
    refreshControls();
}

void VideoPlayerWidget::pause() {
    if (!player_) return;
    player_->pause();
    refreshControls();
}

bool VideoPlayerWidget::playing() const { return player_ && player_->playing(); }

void VideoPlayerWidget::seek(double seconds) {
    if (player_) player_->seek(std::max(0.0, seconds));
}

double VideoPlayerWidget::duration() const { return player_ ? player_->duration() : 0; }

void VideoPlayerWidget::setFrameTransform(TransformFactory factory) {
    factory_ = std::move(factory);
    if (!player_) return;
    const QRect r = pictureRect();
    const qreal dpr = devicePixelRatioF();
    builtFor_ = QSize(std::max(2, qRound(r.width() * dpr)), std::max(2, qRound(r.height() * dpr)));
    player_->setTransform(factory_ ? factory_(builtFor_) : media::MoviePlayer::Transform{});
}

QRect VideoPlayerWidget::pictureRect() const {
    const QRect area = rect();
    if (!player_ || player_->width() <= 0 || player_->height() <= 0 || area.isEmpty()) return area;
    const double aspect = static_cast<double>(player_->width()) / player_->height();
    int w = area.width();
    int h = static_cast<int>(std::lround(w / aspect));
    if (h > area.height()) {
        h = area.height();
        w = static_cast<int>(std::lround(h * aspect));
    }
    // Even sizes: the transform's output is 4:2:0.
    w = std::max(2, w & ~1);
    h = std::max(2, h & ~1);
    return QRect(area.x() + (area.width() - w) / 2, area.y() + (area.height() - h) / 2, w, h);
}

void VideoPlayerWidget::present(media::RgbaPicture picture) {
    QImage image(picture.pixels.data(), picture.width, picture.height, picture.width * 4, QImage::Format_RGBA8888);
    picture_ = image.copy();
    shownAt_ = picture.seconds;
    refreshControls();
    update();
    Q_EMIT framePresented(picture.seconds);
}

void VideoPlayerWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!picture_.isNull()) painter.drawImage(pictureRect(), picture_);
}

void VideoPlayerWidget::resizeEvent(QResizeEvent*) { applySize(); }

void VideoPlayerWidget::applySize() {
    if (!player_) return;
    const QRect r = pictureRect();
    const qreal dpr = devicePixelRatioF();
    const QSize size(std::max(2, qRound(r.width() * dpr)), std::max(2, qRound(r.height() * dpr)));
    if (factory_ && size != builtFor_) {
        builtFor_ = size;
        player_->setTransform(factory_(size));
    }
    player_->setShownSize(size.width(), size.height());
}

void VideoPlayerWidget::refreshControls() {
    const bool on = playing();
    playButton_->setIcon(Symbols::icon(on ? "pause.fill" : "play.fill", Qt::white));
    playButton_->setAccessibleName(on ? qL("Paus") : qL("Esita"));
    playButton_->setEnabled(player_ != nullptr);
    slider_->setEnabled(player_ != nullptr);
    const double d = duration();
    if (!sliderHeld_ && d > 0) {
        const QSignalBlocker block(slider_);
        slider_->setValue(static_cast<int>(std::lround(std::clamp(shownAt_ / d, 0.0, 1.0) * kSliderSteps)));
    }
    time_->setText(qs(ZoomEditorModel::clock(shownAt_) + " / " + ZoomEditorModel::clock(d)));
}

}  // namespace korvanto
