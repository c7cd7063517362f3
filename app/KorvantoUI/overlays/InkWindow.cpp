#include "app/KorvantoUI/overlays/InkWindow.h"

#include <QCoreApplication>
#include <QEasingCurve>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <cmath>

#include "app/KorvantoUI/kit/OwnGrabs.h"
#include "app/KorvantoUI/kit/Text.h"
#include "app/KorvantoUI/kit/X11.h"

namespace korvanto {
namespace {

constexpr int kRippleMs = 700;
// The longest a ring waits for its first paint (its window not shown yet).
constexpr int kRippleWaitMs = 2000;
// A click ring's line width.
constexpr double kRingLine = 3.5;

QColor toQColor(const ColorRGB& c, double alpha = 1) { return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(alpha)); }
ColorRGB fromQColor(const QColor& c) { return {c.redF(), c.greenF(), c.blueF()}; }
QPointF toQ(PointD p) { return {p.x, p.y}; }

QFont markFont() {
    QFont font;
    font.setPixelSize(int(MarkRules::textSize));
    font.setWeight(QFont::DemiBold);
    return font;
}

// The outline of a mark: what its strokes cover, for the pen path and the shadow alike.
QPainterPath penPath(const Mark& mark) {
    QPainterPath path;
    const auto& pts = mark.points;
    if (pts.empty()) return path;
    path.moveTo(toQ(pts.front()));
    if (pts.size() < 3) {
        path.lineTo(pts.back().x + 0.01, pts.back().y);
    } else {
        for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
            const QPointF mid((pts[i].x + pts[i + 1].x) / 2, (pts[i].y + pts[i + 1].y) / 2);
            path.quadTo(toQ(pts[i]), mid);
        }
        path.lineTo(toQ(pts.back()));
    }
    return path;
}

QRectF boxRect(const Mark& mark) {
    const PointD a = mark.points.front(), b = mark.points.size() > 1 ? mark.points[1] : a;
    return QRectF(std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y));
}

QRectF textRect(const Mark& mark) {
    const QFontMetricsF metrics(markFont());
    const PointD p = mark.points.front();
    return QRectF(p.x + 2, p.y, metrics.horizontalAdvance(QString::fromStdString(mark.text)) + 4, metrics.height());
}

// Everything a mark paints, as one filled area (with room for its shadow).
QPainterPath markArea(const Mark& mark) {
    QPainterPath area;
    if (mark.points.empty()) return area;
    QPainterPathStroker stroker;
    stroker.setWidth(MarkRules::lineWidth + 4);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    switch (mark.tool) {
        case DrawTool::pen: area = stroker.createStroke(penPath(mark)); break;
        case DrawTool::arrow: {
            const ArrowShape a = ArrowShape::of(mark.points.front(), mark.points.size() > 1 ? mark.points[1] : mark.points.front());
            QPainterPath shaft(toQ(mark.points.front()));
            shaft.lineTo(toQ(a.shaftEnd));
            area = stroker.createStroke(shaft);
            QPainterPath head(toQ(a.tip));
            head.lineTo(toQ(a.left));
            head.lineTo(toQ(a.right));
            head.closeSubpath();
            area = area.united(stroker.createStroke(head)).united(head);
            break;
        }
        case DrawTool::rect: {
            QPainterPath box;
            box.addRoundedRect(boxRect(mark), 6, 6);
            area = stroker.createStroke(box);
            break;
        }
        case DrawTool::text: area.addRect(textRect(mark).adjusted(-2, -2, 2, 3)); break;
    }
    return area;
}

QRegion regionOf(const QPainterPath& path) {
    QRegion region;
    for (const QPolygonF& polygon : path.toFillPolygons()) region += QRegion(polygon.toPolygon(), Qt::WindingFill);
    return region;
}

}  // namespace

void KeyPillModel::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    Q_EMIT changed();
}

void KeyPillModel::setVisible(bool visible) {
    if (visible == visible_) return;
    visible_ = visible;
    Q_EMIT changed();
}

KeyPillView::KeyPillView(KeyPillModel& model, double size, QWidget* parent) : QWidget(parent), model_(model), size_(size) {
    setObjectName("pill");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&model_, &KeyPillModel::changed, this, [this] { update(); });
}

QRect KeyPillView::pillRect() const {
    if (!model_.visible() || model_.text().isEmpty()) return {};
    QFont font;
    font.setPixelSize(int(std::lround(size_)));
    font.setWeight(QFont::Medium);
    const QFontMetricsF metrics(font);
    const double w = metrics.horizontalAdvance(model_.text()) + 1.4 * size_;
    const double h = metrics.height() + 0.72 * size_;
    const double bottom = height() - CaptionBand::bottomGap;
    return QRectF((width() - w) / 2, bottom - h, w, h).toAlignedRect();
}

void KeyPillView::paintEvent(QPaintEvent*) {
    const QRect pill = pillRect();
    if (pill.isEmpty()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double radius = 0.55 * size_;
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.14), 1));
    p.setBrush(QColor::fromRgbF(0, 0, 0, 0.74));
    p.drawRoundedRect(QRectF(pill).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    QFont font;
    font.setPixelSize(int(std::lround(size_)));
    font.setWeight(QFont::Medium);
    p.setFont(font);
    p.setPen(Qt::white);
    // Plain text, whatever the keys typed.
    p.drawText(pill, Qt::AlignCenter | Qt::TextSingleLine, model_.text());
}

OverlayCanvas::OverlayCanvas(const QRect& frame, const RectD& target, QWidget* parent) : QWidget(parent), target_(target) {
    setObjectName("ink.canvas");
    setGeometry(frame);
    setMouseTracking(true);
    const CaptionBand band = CaptionBand::of(target);
    pillHost_ = new KeyPillView(pill_, band.fontSize, this);
    pillHost_->setGeometry(QRectF(band.band.x, band.band.y, band.band.width, band.band.height).toAlignedRect());
    connect(&pill_, &KeyPillModel::changed, this, [this] { contentChanged(); });
    frames_.setInterval(16);
    connect(&frames_, &QTimer::timeout, this, [this] { step(); });
}

void OverlayCanvas::setTool(DrawTool tool) {
    tool_ = tool;
    updateCursor();
}

void OverlayCanvas::setDrawing(bool drawing) {
    drawing_ = drawing;
    if (!drawing) {
        commitText();
        unsetCursor();
    } else {
        updateCursor();
    }
}

void OverlayCanvas::updateCursor() {
    if (drawing_) setCursor(tool_ == DrawTool::text ? Qt::IBeamCursor : Qt::CrossCursor);
}

void OverlayCanvas::contentChanged() {
    if (onContentChanged) onContentChanged();
}

void OverlayCanvas::marksEdited() {
    update();
    contentChanged();
    if (onMarksChanged) onMarksChanged(int(marks.size()));
}

void OverlayCanvas::beginText(QPointF p) {
    auto* field = new QLineEdit(this);
    field->setObjectName("draw.textfield");
    field->setFrame(false);
    field->setFont(markFont());
    const QColor colour = toQColor(DrawPalette::colors[colorIndex_].color);
    QPalette palette = field->palette();
    palette.setColor(QPalette::Text, colour);
    QColor placeholder = colour;
    placeholder.setAlphaF(0.45f);
    palette.setColor(QPalette::PlaceholderText, placeholder);
    palette.setColor(QPalette::Base, Qt::transparent);
    field->setPalette(palette);
    field->setAttribute(Qt::WA_TranslucentBackground);
    field->setAutoFillBackground(false);
    field->setTextMargins(0, 0, 0, 0);
    field->setPlaceholderText(qL("Kirjuta…"));
    field->setProperty("markColor", colour);
    fieldOrigin_ = QPointF(p.x(), p.y() - 19.5);
    field->setGeometry(QRectF(fieldOrigin_, QSizeF(220, 39)).toRect());
    connect(field, &QLineEdit::textChanged, field, [field](const QString& text) {
        const int width = std::max(220, int(std::ceil(QFontMetricsF(field->font()).horizontalAdvance(text))) + 24);
        field->resize(width, field->height());
    });
    connect(field, &QLineEdit::returnPressed, this, [this] { commitText(); });
    field_ = field;
    field->show();
    field->setFocus();
    contentChanged();
}

void OverlayCanvas::commitText() {
    if (!field_) return;
    QPointer<QLineEdit> field = field_;
    field_ = nullptr;
    const std::string text = MarkRules::trimmedText(field->text().toStdString());
    const QColor colour = field->property("markColor").value<QColor>();
    field->hide();
    field->deleteLater();
    contentChanged();
    if (text.empty()) return;
    Mark mark{DrawTool::text, colour.isValid() ? fromQColor(colour) : DrawPalette::colors[colorIndex_].color,
              {{fieldOrigin_.x(), fieldOrigin_.y()}}, text};
    marks.push_back(std::move(mark));
    marksEdited();
}

void OverlayCanvas::cancelText() {
    if (!field_) return;
    field_->hide();
    field_->deleteLater();
    field_ = nullptr;
    contentChanged();
}

void OverlayCanvas::ripple(QPointF p, bool right, bool doubleClick) {
    Ripple r;
    r.at = p;
    r.color = toQColor(right ? ClickColors::right : ClickColors::left);
    r.radius = doubleClick ? ClickColors::doubleRadius : ClickColors::radius;
    r.clicked.start();
    ripples_.push_back(r);
    if (!frames_.isActive()) frames_.start();
    step();
}

double OverlayCanvas::Ripple::progress() const { return age.isValid() ? std::min(1.0, age.elapsed() / double(kRippleMs)) : 0.0; }

std::vector<double> OverlayCanvas::rippleProgress() const {
    std::vector<double> progress;
    for (const Ripple& r : ripples_) progress.push_back(r.progress());
    return progress;
}

void OverlayCanvas::step() {
    std::erase_if(ripples_, [](const Ripple& r) {
        return r.age.isValid() ? r.age.elapsed() >= kRippleMs : r.clicked.elapsed() >= kRippleWaitMs;
    });
    if (ripples_.empty()) frames_.stop();
    // One step: the rings' sizes are fixed, the window takes their shape, then they are painted at once,
    // so the shape on the display never trails the picture (nor the other way round) by a step.
    stepRings();
    contentChanged();
    if (isVisible())
        repaint();
    else
        update();
}

void OverlayCanvas::stepRings() {
    static const QEasingCurve easeOut(QEasingCurve::OutQuad);
    ringFrames_.clear();
    for (const Ripple& r : ripples_) {
        const double t = r.progress();
        RingFrame frame;
        frame.at = r.at;
        frame.color = r.color;
        frame.radius = r.radius * (0.35 + 0.65 * easeOut.valueForProgress(t));
        frame.opacity = t < 0.06 ? t / 0.06 : t < 0.5 ? 1.0 : 1.0 - (t - 0.5) / 0.5;
        ringFrames_.push_back(frame);
    }
}

void OverlayCanvas::setOutlinesOnly(bool on) {
    outlinesOnly_ = on;
    stepRings();
    update();
}

QRegion OverlayCanvas::RingFrame::line() const {
    // Opaque pixels cannot fade: a fading ring thins instead, down to two pixels.
    const double half = std::max(2.0, kRingLine * opacity) / 2;
    const auto disc = [this](double r) {
        const QPoint from(qRound(at.x() - r), qRound(at.y() - r)), to(qRound(at.x() + r), qRound(at.y() + r));
        return QRegion(QRect(from, to - QPoint(1, 1)), QRegion::Ellipse);
    };
    return disc(radius + half) - disc(std::max(0.0, radius - half));
}

QRegion OverlayCanvas::contentRegion() const {
    QRegion region;
    for (const Mark& mark : marks) region += regionOf(markArea(mark));
    if (current_) region += regionOf(markArea(*current_));
    if (outlinesOnly_) {
        for (const RingFrame& f : ringFrames_) region += f.line();
    } else {
        for (const Ripple& r : ripples_) {
            const double reach = r.radius + 4;
            region += QRegion(QRectF(r.at.x() - reach, r.at.y() - reach, 2 * reach, 2 * reach).toAlignedRect(), QRegion::Ellipse);
        }
    }
    if (field_) region += field_->geometry().adjusted(-2, -2, 2, 2);
    const QRect pill = pillHost_->pillRect();
    if (!pill.isEmpty()) {
        QPainterPath rounded;
        rounded.addRoundedRect(QRectF(pill.translated(pillHost_->pos())).adjusted(-1, -1, 1, 1), 0.55 * pill.height() / 1.5,
                               0.55 * pill.height() / 1.5);
        region += regionOf(rounded);
    }
    return region;
}

void OverlayCanvas::paintMark(QPainter& p, const Mark& mark) const {
    if (mark.points.empty()) return;
    const QColor colour = p.pen().color();
    QPen line(colour, MarkRules::lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    switch (mark.tool) {
        case DrawTool::pen:
            p.setPen(line);
            p.setBrush(Qt::NoBrush);
            p.drawPath(penPath(mark));
            break;
        case DrawTool::arrow: {
            const PointD p0 = mark.points.front(), p1 = mark.points.size() > 1 ? mark.points[1] : p0;
            const ArrowShape a = ArrowShape::of(p0, p1);
            p.setPen(line);
            p.drawLine(toQ(p0), toQ(a.shaftEnd));
            p.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(colour);
            const QPointF head[] = {toQ(a.tip), toQ(a.left), toQ(a.right)};
            p.drawPolygon(head, 3);
            break;
        }
        case DrawTool::rect:
            p.setPen(line);
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(boxRect(mark), 6, 6);
            break;
        case DrawTool::text:
            p.setFont(markFont());
            p.drawText(textRect(mark), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, QString::fromStdString(mark.text));
            break;
    }
}

void OverlayCanvas::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(rect(), Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    auto paintAll = [&](bool shadow) {
        auto one = [&](const Mark& mark) {
            p.setPen(shadow ? QColor::fromRgbF(0, 0, 0, 0.35) : toQColor(mark.color));
            p.setBrush(Qt::NoBrush);
            paintMark(p, mark);
        };
        for (const Mark& mark : marks) one(mark);
        if (current_) one(*current_);
    };
    if (!marks.empty() || current_) {
        p.save();
        p.translate(0, 1);
        paintAll(true);
        p.restore();
        paintAll(false);
    }
    // The rings as the last step fixed them (the window's shape is made from the same values); a ring's
    // life starts with the first paint that shows it.
    for (Ripple& r : ripples_)
        if (!r.age.isValid()) r.age.start();
    for (const RingFrame& f : ringFrames_) {
        if (outlinesOnly_) {
            const QRegion line = f.line();
            p.setClipRegion(line);
            p.fillRect(line.boundingRect(), f.color);
            p.setClipping(false);
            continue;
        }
        p.setOpacity(f.opacity);
        QColor fill = f.color;
        fill.setAlphaF(0.32f);
        p.setBrush(fill);
        p.setPen(QPen(f.color, kRingLine));
        p.drawEllipse(f.at, f.radius, f.radius);
        p.setOpacity(1);
    }
}

bool OverlayCanvas::forward(QMouseEvent* event) {
    const QPoint global = event->globalPosition().toPoint();
    if (event->type() == QEvent::MouseButtonPress && QWidget::mouseGrabber() == this && ownWindowAt) {
        if (QWidget* window = ownWindowAt(global)) {
            QWidget* child = window->childAt(window->mapFromGlobal(global));
            forwardTo_ = child ? child : window;
        }
    }
    if (!forwardTo_) return false;
    QWidget* target = forwardTo_;
    QMouseEvent copy(event->type(), target->mapFromGlobal(event->globalPosition()), target->window()->mapFromGlobal(event->globalPosition()),
                     event->globalPosition(), event->button(), event->buttons(), event->modifiers());
    QCoreApplication::sendEvent(target, &copy);
    if (event->type() == QEvent::MouseButtonRelease) forwardTo_ = nullptr;
    return true;
}

void OverlayCanvas::mousePressEvent(QMouseEvent* event) {
    if (forward(event)) return;
    if (!drawing_) return event->ignore();
    const QPointF p = event->position();
    if (tool_ == DrawTool::text) {
        if (field_ && field_->geometry().contains(p.toPoint())) return;
        commitText();
        beginText(p);
        return;
    }
    commitText();
    current_ = Mark{tool_, DrawPalette::colors[colorIndex_].color, {{p.x(), p.y()}, {p.x(), p.y()}}, ""};
    update();
    contentChanged();
}

void OverlayCanvas::mouseMoveEvent(QMouseEvent* event) {
    if (forward(event)) return;
    if (!drawing_ || !current_) return;
    MarkRules::drag(*current_, {event->position().x(), event->position().y()});
    update();
    contentChanged();
}

void OverlayCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (forward(event)) return;
    if (!drawing_ || !current_) return;
    Mark mark = std::move(*current_);
    current_.reset();
    if (!MarkRules::keeps(mark)) {
        update();
        contentChanged();
        return;
    }
    marks.push_back(std::move(mark));
    marksEdited();
}

InkWindow::InkWindow(const QRect& screenGeometry, const RectD& target)
    : OverlayWindow({OverlayLevel::ink, CaptureMark::recorded, true, true, false}) {
    setObjectName("ink");
    // ARGB whether or not a compositing manager runs now: one may start later.
    setAttribute(Qt::WA_TranslucentBackground);
    setGeometry(screenGeometry);
    composited_ = compositorPresent();
    canvas_ = new OverlayCanvas(QRect(QPoint(0, 0), screenGeometry.size()), target, this);
    canvas_->setOutlinesOnly(!composited_);
    canvas_->onContentChanged = [this] {
        if (!composited_) reshape();
        routeKeyboard();
    };
    connect(&CompositorState::shared(), &CompositorState::changed, this, &InkWindow::followCompositor);
}

InkWindow::~InkWindow() { setTakesInput(false); }

void InkWindow::present() {
    presented_ = true;
    CompositorState::shared().recheck();
    if (composited_) {
        if (!isVisible()) showOverlay();
        return;
    }
    reshape();
}

void InkWindow::followCompositor(bool present) {
    if (present == composited_) return;
    composited_ = present;
    canvas_->setOutlinesOnly(!present);
    if (present) {
        setShape(QRegion());
        if (presented_ && !isVisible()) showOverlay();
    } else {
        // Unshaped, the whole window would show black from now on.
        reshape();
        if (takesInput_ && !pointerGrabbed_) {
            canvas_->grabMouse();
            pointerGrabbed_ = true;
        }
    }
    if (isVisible()) canvas_->repaint();
    X11::flush();
}

void InkWindow::reshape() {
    QRegion region = canvas_->contentRegion();
    if (region.isEmpty() && !takesInput_) {
        if (isVisible()) hide();
        return;
    }
    // Mapped while taking input, so its grabs hold; one pixel where nothing else shows.
    if (region.isEmpty()) region = QRegion(0, 0, 1, 1);
    setShape(region);
    if (!isVisible()) showOverlay();
}

void InkWindow::routeKeyboard() {
    if (!takesInput_) return;
    QWidget* wanted = canvas_->field() ? static_cast<QWidget*>(canvas_->field()) : canvas_;
    if (QWidget::keyboardGrabber() != wanted) wanted->grabKeyboard();
    OwnGrabs::refresh();
}

void InkWindow::setTakesInput(bool takes) {
    if (takes == takesInput_) return;
    takesInput_ = takes;
    if (takes) {
        present();
        setClickThrough(false);
        // Without a compositor the shape lets clicks through where nothing shows: a pointer grab catches
        // them, while this process's own windows (the drawing bar) still get theirs.
        if (!composited_) {
            canvas_->grabMouse();
            pointerGrabbed_ = true;
        }
        keyboardGrabbed_ = true;
        routeKeyboard();
        X11::flush();
    } else {
        if (QWidget* grabber = QWidget::keyboardGrabber(); grabber && (grabber == canvas_ || canvas_->isAncestorOf(grabber)))
            grabber->releaseKeyboard();
        OwnGrabs::refresh();
        keyboardGrabbed_ = false;
        if (pointerGrabbed_) canvas_->releaseMouse();
        pointerGrabbed_ = false;
        setClickThrough(true);
        if (!composited_) reshape();
        X11::flush();
    }
}

}  // namespace korvanto
