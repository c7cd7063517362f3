#include "app/KorvantoUI/camera/CameraBubble.h"

#include <QColor>
#include <QDateTime>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoUI/kit/Text.h"
#include "app/KorvantoUI/kit/X11.h"
#include "app/KorvantoUI/overlays/OverlayKit.h"
#include "app/KorvantoUI/shell/OwnWindowRegistry.h"

namespace korvanto {

// The bubble's window: the picture (filling it, cut to its shape), or the test pattern's colour and text;
// dragged by its background.
class CameraBubbleView final : public OverlayWindow {
public:
    explicit CameraBubbleView(bool recorded)
        : OverlayWindow(Kind{OverlayLevel::areaFrame, recorded ? CaptureMark::recorded : CaptureMark::never, false,
                             false, false}) {
        setObjectName("CameraBubble");
        // Every paint covers the whole window (the picture or the pattern's colour): nothing to erase first.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setWindowTitle(qL("Kaamera"));
        setAccessibleName(qL("Kaamera"));
    }

    void setLook(double radius, int border) {
        radius_ = radius;
        border_ = border;
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), radius_, radius_);
        setShape(QRegion(path.toFillPolygon().toPolygon()));
        update();
    }
    void setPicture(std::shared_ptr<const VideoFrame> picture) {
        picture_ = std::move(picture);
        pattern_.clear();
        update();
    }
    void setPattern(QColor background, QString text) {
        picture_.reset();
        background_ = background;
        pattern_ = std::move(text);
        update();
    }
    void clearPicture() {
        picture_.reset();
        pattern_.clear();
        background_ = Qt::black;
        update();
    }
    bool showsPattern() const { return !pattern_.isEmpty(); }
    const QString& patternText() const { return pattern_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (picture_ && !picture_->planes.empty()) {
            // Made at the bubble's size in device pixels, mirrored already, the middle of the camera's picture:
            // copied as it is (the window's shape cuts the corners); stretched only in the paint after a resize.
            QImage image(picture_->planes[0].data(), picture_->width, picture_->height, picture_->strides[0],
                         QImage::Format_RGB32);
            image.setDevicePixelRatio(devicePixelRatioF());
            if (image.deviceIndependentSize().toSize() == size())
                painter.drawImage(QPoint(0, 0), image);
            else
                painter.drawImage(QRectF(rect()), image);
        } else {
            painter.fillRect(rect(), background_);
        }
        painter.setRenderHint(QPainter::Antialiasing);
        if (!pattern_.isEmpty()) paintPattern(painter);
        if (border_ > 0) {
            painter.setPen(QPen(QColor(255, 255, 255, 230), border_));
            painter.setBrush(Qt::NoBrush);
            const double inset = border_ / 2.0;
            painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), std::max(0.0, radius_ - inset),
                                    std::max(0.0, radius_ - inset));
        }
    }
    // White text in 28 px, smaller where its widest line would not fit inside the circle's inner square,
    // outlined in dark so that it reads on every phase of the colour cycle (white alone is lost on the
    // light yellows and greens).
    void paintPattern(QPainter& painter) {
        QFont font = painter.font();
        font.setPixelSize(28);
        const double room = std::min(width(), height()) / std::sqrt(2.0) - 2 * border_ - 8;
        const QStringList lines = pattern_.split('\n');
        double widest = 0;
        for (const QString& line : lines) widest = std::max(widest, QFontMetricsF(font).horizontalAdvance(line));
        if (widest > room) font.setPixelSize(std::max(8, int(28 * room / widest)));
        const QFontMetricsF metrics(font);
        QPainterPath path;
        const double lineHeight = metrics.lineSpacing();
        double y = (height() - lineHeight * lines.size()) / 2 + metrics.ascent();
        for (const QString& line : lines) {
            path.addText((width() - metrics.horizontalAdvance(line)) / 2, y, font, line);
            y += lineHeight;
        }
        painter.setPen(QPen(QColor(0, 0, 0, 200), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawPath(path);
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) grab_ = event->globalPosition().toPoint() - pos();
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (grab_ && (event->buttons() & Qt::LeftButton)) move(event->globalPosition().toPoint() - *grab_);
    }
    void mouseReleaseEvent(QMouseEvent*) override { grab_.reset(); }

private:
    std::shared_ptr<const VideoFrame> picture_;
    QColor background_ = Qt::black;
    QString pattern_;
    double radius_ = 100;
    int border_ = 3;
    std::optional<QPoint> grab_;
};

CameraBubble::CameraBubble(Opener opener) : opener_(std::move(opener)) {
    patternTimer_.setInterval(100);
    connect(&patternTimer_, &QTimer::timeout, this, [this] {
        if (!view_) return;
        hue_ += 0.01;
        if (hue_ >= 1) hue_ -= 1;
        const QString clock = QDateTime::currentDateTime().toString("HH:mm:ss.z").left(10);
        view_->setPattern(QColor::fromHsvF(float(hue_), 0.7f, 0.8f), "\n\n" + qL("TESTMUSTER") + "\n" + clock);
        ++painted_;
    });
}

CameraBubble::~CameraBubble() {
    stopCapture();
    delete view_.data();
}

QWidget* CameraBubble::window() const { return view_.data(); }

LText CameraBubble::errorText(CameraError error) {
    switch (error) {
        case CameraError::notFound: return LText("Kaamerat ei õnnestunud avada.");
        case CameraError::busy: return LText("Kaamera on hõivatud.");
        case CameraError::denied:
            return LText("Kaamera luba puudub: System Settings → Privacy & Security → Camera (Süsteemiseaded → "
                         "Privaatsus ja turvalisus → Kaamera).");
        case CameraError::unreadable: return LText("Kaamera pilti ei saa lugeda.");
    }
    return LText("Kaamerat ei õnnestunud avada.");
}

QRect CameraBubble::laidOut(const QRect& current, QSize size, const QRect& visible) {
    // The top-left corner stays where it was; clamping then pushes a bubble that would reach below (or
    // right of) the visible area back inside it, and only then.
    int x = current.x(), y = current.y();
    if (!visible.isEmpty()) {
        x = std::min(std::max(x, visible.x()), visible.x() + visible.width() - size.width());
        y = std::min(std::max(y, visible.y()), visible.y() + visible.height() - size.height());
    }
    return QRect(QPoint(x, y), size);
}

void CameraBubble::report(std::optional<LText> problem) {
    if (onError) onError(std::move(problem));
}

void CameraBubble::apply(const AppSettings& settings) {
    const auto uid = settings.activeCameraUID();
    if (!uid) {
        closeBubble();
        report(std::nullopt);
        return;
    }
    report(std::nullopt);
    openWindow();
    if (*uid == testPatternUID)
        startPattern();
    else
        startCamera(*uid);
    layout(settings, settings.mode() == RecordMode::camera);
}

void CameraBubble::openWindow() {
    if (view_) return;
    view_ = new CameraBubbleView(bubbleRecorded_);
    view_->resize(200, 200);
    QScreen* screen = targetScreen ? targetScreen() : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect visible = screen ? screen->availableGeometry() : QRect();
    view_->move(visible.x() + 40, visible.y() + visible.height() - 40 - 200);
    // Before the first map, so the window is never mapped with another mark.
    applyMark();
    X11::setOnAllDesktops(view_);
    X11::setSkipTaskbar(view_, true);
    view_->showOverlay();
}

void CameraBubble::closeBubble() {
    stopCapture();
    if (view_) view_->deleteLater();
    view_ = nullptr;
}

void CameraBubble::stopCapture() {
    patternTimer_.stop();
    if (stream_) {
        stream_->removeConsumer(consumerID_);
        stream_->stop();
        stream_.reset();
    }
    {
        std::lock_guard lock(feed_->mutex);
        feed_->newest.reset();
    }
    if (view_) view_->clearPicture();
    currentUID_.reset();
}

void CameraBubble::startCamera(const std::string& uid) {
    if (currentUID_ == uid && stream_) return;
    stopCapture();
    CameraOpenResult opened = opener_(uid);
    if (!opened.stream) {
        report(errorText(opened.error.value_or(CameraError::notFound)));
        return;
    }
    stream_ = std::move(opened.stream);
    currentUID_ = uid;
    std::weak_ptr<Feed> weakFeed = feed_;
    QPointer<CameraBubble> self(this);
    consumerID_ = stream_->addConsumer([weakFeed, self](const CameraFrame& frame) {
        auto feed = weakFeed.lock();
        if (!feed) return;
        std::shared_ptr<CameraFileRecorder> recorder;
        bool post = false;
        {
            std::lock_guard lock(feed->mutex);
            recorder = feed->recorder;
            feed->newest = frame.picture;
            post = !std::exchange(feed->paintQueued, true);
        }
        if (recorder) recorder->append(MediaTime(frame.hostNs, kHostTimescale), frame.picture);
        // Only the newest picture is painted: one paint is queued at a time.
        if (post) QMetaObject::invokeMethod(self.data(), [self] {
            if (self) self->paintNewest();
        }, Qt::QueuedConnection);
    });
    stream_->setEndHandler([self](CameraError error) {
        QMetaObject::invokeMethod(self.data(), [self, error] {
            if (!self) return;
            self->stopCapture();
            self->report(errorText(error));
        }, Qt::QueuedConnection);
    });
}

void CameraBubble::paintNewest() {
    std::shared_ptr<const VideoFrame> picture;
    {
        std::lock_guard lock(feed_->mutex);
        picture = feed_->newest;
        feed_->paintQueued = false;
    }
    if (!picture || !view_ || !stream_) return;
    // Only what is shown is turned into RGB, at the size it is shown.
    const qreal scale = view_->devicePixelRatioF();
    auto shown = shown_.make(*picture, std::max(1, qRound(view_->width() * scale)),
                             std::max(1, qRound(view_->height() * scale)), mirror_);
    if (!shown) return;
    view_->setPicture(std::move(shown));
    ++painted_;
}

void CameraBubble::startPattern() {
    if (currentUID_ == testPatternUID && patternTimer_.isActive()) return;
    stopCapture();
    currentUID_ = testPatternUID;
    if (!view_) return;
    hue_ = 0;
    patternTimer_.start();
}

void CameraBubble::layout(const AppSettings& settings, bool cameraMode) {
    if (!view_) return;
    const int side = points(settings.bubbleSize());
    const QSize size = cameraMode ? QSize(640, 360) : QSize(side, side);
    QScreen* screen = view_->screen() ? view_->screen() : QGuiApplication::primaryScreen();
    const QRect placed = laidOut(view_->geometry(), size, screen ? screen->availableGeometry() : QRect());
    view_->setGeometry(placed);
    const double radius = cameraMode ? 12 : settings.bubbleShape() == BubbleShape::circle ? side / 2.0 : 18;
    view_->setLook(radius, cameraMode ? 0 : 3);
    mirror_ = settings.bubbleMirror();
    view_->raise();
}

void CameraBubble::moveOnto(QScreen* screen) {
    if (!view_ || !screen || view_->screen() == screen) return;
    const QRect visible = screen->availableGeometry();
    view_->move(visible.x() + 40, visible.y() + visible.height() - 40 - view_->height());
    view_->raise();
}

bool CameraBubble::attach(std::shared_ptr<CameraFileRecorder> recorder) {
    if (!stream_) return false;
    std::lock_guard lock(feed_->mutex);
    feed_->recorder = std::move(recorder);
    return true;
}

void CameraBubble::detach() {
    std::lock_guard lock(feed_->mutex);
    feed_->recorder.reset();
}

void CameraBubble::setBubbleInScreenRecording(bool shown) {
    bubbleRecorded_ = shown;
    applyMark();
}

void CameraBubble::applyMark() {
    if (!view_) return;
    view_->setProperty(recordedWindowProperty, bubbleRecorded_);
    if (view_->testAttribute(Qt::WA_WState_Created))
        X11::setCardinal(std::uint32_t(view_->winId()), OwnWindowRegistry::captureProperty, bubbleRecorded_ ? 1u : 0u);
    X11::flush();
}

}  // namespace korvanto
