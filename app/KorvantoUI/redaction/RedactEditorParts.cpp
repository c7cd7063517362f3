#include "app/KorvantoUI/redaction/RedactEditorParts.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <cmath>

#include "app/KorvantoUI/kit/Controls.h"
#include "app/KorvantoUI/kit/Symbols.h"
#include "app/KorvantoUI/kit/Text.h"
#include "app/KorvantoUI/library/ShareMenu.h"
#include "app/KorvantoUI/panel/ViewTools.h"
#include "app/KorvantoUI/redaction/RedactEditorView.h"

namespace korvanto {

namespace {

using RedactKind = RedactEditorModel::Export::Kind;

// A pen drawn inside a rectangle: the rectangle shrunk by half the pen's width.
void redactStrokeInside(QPainter& painter, const QRectF& rect, const QColor& colour, qreal width,
                  std::optional<std::pair<qreal, qreal>> dashes) {
    QPen pen(colour, width);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setMiterLimit(10);
    if (dashes) pen.setDashPattern({dashes->first / width, dashes->second / width});
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const qreal half = width / 2;
    painter.drawRect(rect.adjusted(half, half, -half, -half));
}

}  // namespace

// ---- RedactCanvas ----

RedactCanvas::RedactCanvas(RedactEditorView& view, QWidget* parent) : QWidget(parent), view_(view) {
    setObjectName("redact.canvas");
    setMinimumSize(minWidth, minHeight);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(false);
    setAccessibleName(qL("Eelvaade. Lohista hiirega ala või vajuta N."));
}

void RedactCanvas::setPicture(const std::optional<media::RgbaImage>& image) {
    if (!image || image->width <= 0 || image->height <= 0) {
        picture_ = QImage();
    } else {
        picture_ = QImage(image->pixels.data(), image->width, image->height, image->width * 4, QImage::Format_RGBA8888)
                       .copy();
    }
    update();
}

QRectF RedactCanvas::fitted() const {
    double w = picture_.isNull() ? view_.model().pixelSize().width : picture_.width();
    double h = picture_.isNull() ? view_.model().pixelSize().height : picture_.height();
    if (!(w > 0) || !(h > 0)) {
        w = 16;
        h = 9;
    }
    const double scale = std::min(width() / w, height() / h);
    const double fw = w * scale, fh = h * scale;
    return QRectF((width() - fw) / 2, (height() - fh) / 2, fw, fh);
}

QRectF RedactCanvas::viewRect(const Rect& r) const {
    const QRectF f = fitted();
    return QRectF(f.left() + r.minX() * f.width(), f.top() + r.minY() * f.height(), r.absWidth() * f.width(),
                  r.absHeight() * f.height());
}

bool RedactCanvas::current(const RedactRegion& region) const {
    const auto& m = view_.model();
    if (m.isPicture()) return true;
    const double t = m.shownTime();
    return region.start <= t + 0.000001 && region.end >= t - 0.000001;
}

void RedactCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 6, 6);
    painter.setClipPath(clip);
    painter.fillRect(rect(), QColor(0, 0, 0, static_cast<int>(0.85 * 255)));
    const QRectF f = fitted();
    if (!picture_.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(f, picture_);
    }
    const auto& m = view_.model();
    const auto& regions = m.regions();
    const QColor yellow(255, 214, 10);
    for (std::size_t i = 0; i < regions.size(); ++i) {
        const auto& region = regions[i];
        const QRectF r = viewRect(region.rect);
        const bool selected = m.selected() && *m.selected() == region.id;
        const std::optional<std::pair<qreal, qreal>> dash =
            current(region) ? std::nullopt : std::optional<std::pair<qreal, qreal>>(std::make_pair(5.0, 4.0));
        redactStrokeInside(painter, r, selected ? yellow : Qt::white, selected ? 2 : 1.5, dash);
        QFont font = pixelFont(10, QFont::Bold);
        painter.setFont(font);
        const QString number = QString::number(i + 1);
        const QFontMetricsF metrics(font);
        const QRectF tag(r.topLeft(), QSizeF(metrics.horizontalAdvance(number) + 6, metrics.height()));
        painter.fillRect(tag, selected ? yellow : Qt::white);
        painter.setPen(Qt::black);
        painter.drawText(tag, Qt::AlignCenter, number);
        if (selected) painter.fillRect(QRectF(r.right() - 5, r.bottom() - 5, 10, 10), yellow);
    }
    const double playhead = m.playhead();
    for (const auto& outline : view_.suggestionOutlines()) {
        if (!m.isPicture() && !(outline.start <= playhead + 0.000001 && outline.end >= playhead - 0.000001)) continue;
        redactStrokeInside(painter, viewRect(outline.rect), QColor(255, 149, 0), 1.5, std::make_pair(3.0, 3.0));
    }
    if (drawing_) redactStrokeInside(painter, *drawing_, yellow, 1.5, std::make_pair(4.0, 3.0));
}

void RedactCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    pressed_ = event->position();
    dragging_ = false;
}

void RedactCanvas::mouseMoveEvent(QMouseEvent* event) {
    if (!pressed_) return;
    const QPointF at = event->position();
    if (!dragging_) {
        if (std::hypot(at.x() - pressed_->x(), at.y() - pressed_->y()) < dragThreshold) return;
        dragging_ = true;
    }
    dragChanged(at);
}

void RedactCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressed_) return;
    if (dragging_)
        dragEnded();
    else
        clicked(event->position());
    pressed_.reset();
    dragging_ = false;
}

void RedactCanvas::dragChanged(QPointF at) {
    auto& m = view_.model();
    const QPointF start = *pressed_;
    const QRectF f = fitted();
    if (!grab_ && !drawing_) {
        std::vector<RedactRegion> candidates;
        if (auto chosen = m.selectedRegion()) candidates.push_back(*chosen);
        const auto& regions = m.regions();
        for (auto it = regions.rbegin(); it != regions.rend(); ++it) candidates.push_back(*it);
        for (const auto& c : candidates) {
            const QRectF r = viewRect(c.rect);
            if (!r.adjusted(-grabMargin, -grabMargin, grabMargin, grabMargin).contains(start)) continue;
            const double toCorner = std::hypot(start.x() - r.right(), start.y() - r.bottom());
            grab_ = Grab{c.id, c.rect, toCorner < resizeReach ? 1 : 0};
            m.select(c.id);
            m.checkpoint();
            break;
        }
        if (!grab_) drawing_ = QRectF(start, QSizeF(0, 0));
    }
    if (grab_) {
        const double dx = (at.x() - start.x()) / std::max(f.width(), 1.0);
        const double dy = (at.y() - start.y()) / std::max(f.height(), 1.0);
        Rect r = grab_->rect;
        if (grab_->mode == 0) {
            r.x += dx;
            r.y += dy;
        } else {
            r.width += dx;
            r.height += dy;
        }
        m.setRect(grab_->id, r, false);
    } else {
        drawing_ = QRectF(QPointF(std::min(start.x(), at.x()), std::min(start.y(), at.y())),
                          QSizeF(std::abs(at.x() - start.x()), std::abs(at.y() - start.y())));
    }
    update();
}

void RedactCanvas::dragEnded() {
    if (drawing_) {
        const QRectF f = fitted();
        const double w = std::max(f.width(), 1.0), h = std::max(f.height(), 1.0);
        const double x1 = (drawing_->left() - f.left()) / w, x2 = (drawing_->right() - f.left()) / w;
        const double y1 = (drawing_->top() - f.top()) / h, y2 = (drawing_->bottom() - f.top()) / h;
        view_.model().add(Rect{x1, y1, x2 - x1, y2 - y1}, std::nullopt, 0, std::nullopt);
    }
    drawing_.reset();
    grab_.reset();
    update();
}

void RedactCanvas::clicked(QPointF at) {
    auto& m = view_.model();
    const auto& regions = m.regions();
    for (auto it = regions.rbegin(); it != regions.rend(); ++it) {
        if (viewRect(it->rect).contains(at)) {
            m.select(it->id);
            return;
        }
    }
    m.select(m.selected());
}

void RedactCanvas::keyPressEvent(QKeyEvent* event) {
    if (event->isAutoRepeat()) {
        event->accept();  // a held key acts once
        return;
    }
    if (view_.key(event))
        event->accept();
    else
        QWidget::keyPressEvent(event);
}

// ---- RedactFooter ----

RedactFooter::RedactFooter(RedactEditorView& view, QWidget* parent)
    : ExportFooter(view.colours(), "redact", 10, 10, parent), view_(view) {
    auto* share = pill(qL("Jaga udustatud koopiat…"), "share", done_);
    connect(share, &PillButton::clicked, this, [this, share] {
        const auto& state = view_.model().exportState();
        if (state.kind == RedactKind::done) ShareMenu::show({std::filesystem::absolute(state.file)}, share);
    });
    PillButton* reveal = revealPill();
    reveal->setToolTip(ShareMenu::revealHelp());
    auto* again = pill(qL("Ekspordi uuesti"), "exportAgain", done_);
    connect(again, &PillButton::clicked, this, [this] {
        view_.stopPlaying();
        view_.model().exportAgain();
    });
    doneClose_ = pill(qL("Sulge"), "close", done_);
    connect(doneClose_, &PillButton::clicked, &view_, &QDialog::accept);
    doneRow_->addWidget(share);
    doneRow_->addWidget(reveal);
    doneRow_->addWidget(again);
    doneRow_->addWidget(doneClose_);

    dropAudio_ = new QCheckBox(qL("Ilma helita"), actions_);
    dropAudio_->setObjectName("redact.dropAudio");
    dropAudio_->setToolTip(qL("Koopias pole heli: ka jutt võib reeta sama saladuse."));
    connect(dropAudio_, &QCheckBox::toggled, this, [this](bool on) { view_.model().dropAudio.setIfChanged(on); });
    actionRow_->insertWidget(0, dropAudio_);
    close_ = pill(qL("Sulge"), "close", actions_);
    connect(close_, &PillButton::clicked, &view_, &RedactEditorView::requestClose);
    actionRow_->addWidget(close_);
    export_ = new PillButton(view.model().isPicture() ? qL("Salvesta udustatud koopia") : qL("Ekspordi udustatud koopia"),
                             p_.red, Qt::white, 18, actions_);
    export_->setObjectName("redact.export");
    connect(export_, &PillButton::clicked, this, [this] {
        view_.stopPlaying();
        view_.model().startExport();
    });
    actionRow_->addWidget(export_);
    refresh();
}

const ExportFooter::Export& RedactFooter::exportState() const { return view_.model().exportState(); }

QString RedactFooter::doneText(const std::filesystem::path& file) const {
    return qLf("Udustatud koopia valmis: %@", file.filename().string());
}

void RedactFooter::cancelExport() { view_.model().cancelExport(); }

void RedactFooter::refresh() {
    auto& m = view_.model();
    if (!showState(m.exportState(), 1)) return;
    const bool ready = m.phase().kind == RedactEditorModel::Phase::Kind::ready;
    dropAudio_->setVisible(ready && !m.isPicture() && m.hasAudio());
    if (dropAudio_->isChecked() != m.dropAudio()) dropAudio_->setChecked(m.dropAudio());
    showNewFile(ready ? std::optional(m.plannedDestination()) : std::nullopt);
    export_->setEnabled(m.canExport());
}

}  // namespace korvanto
