#include "app/KorvantoUI/redaction/RedactEditorParts.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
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

RedactFooter::RedactFooter(RedactEditorView& view, QWidget* parent) : QWidget(parent), view_(view) {
    const Palette& p = view.colours();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    running_ = new QWidget(this);
    running_->setObjectName("redact.progress");
    auto* runRow = new QHBoxLayout(running_);
    runRow->setContentsMargins(0, 0, 0, 0);
    runRow->setSpacing(10);
    progress_ = new QProgressBar(running_);
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    progress_->setFixedWidth(220);
    percent_ = textLabel({}, 13, p.text, running_);
    eta_ = textLabel({}, 12, p.why, running_);
    auto* cancel = new PillButton(qL("Katkesta"), p.tile, p.text, 12, running_);
    cancel->setObjectName("redact.cancel");
    connect(cancel, &PillButton::clicked, this, [this] { view_.model().cancelExport(); });
    runRow->addWidget(progress_);
    runRow->addWidget(percent_);
    runRow->addWidget(eta_);
    runRow->addStretch(1);
    runRow->addWidget(cancel);
    column->addWidget(running_);

    done_ = new QWidget(this);
    auto* doneRow = new QHBoxLayout(done_);
    doneRow->setContentsMargins(0, 0, 0, 0);
    doneRow->setSpacing(8);
    auto* check = new QLabel(done_);
    check->setPixmap(Symbols::pixmap("checkmark.circle.fill", p.green, 14, devicePixelRatioF()));
    doneText_ = new ElidedLabel(13, p.green, Qt::ElideMiddle, done_);
    doneText_->setObjectName("redact.done");
    auto* share = new PillButton(qL("Jaga udustatud koopiat…"), p.tile, p.text, 12, done_);
    share->setObjectName("redact.share");
    connect(share, &PillButton::clicked, this, [this, share] {
        const auto& state = view_.model().exportState();
        if (state.kind == RedactKind::done) ShareMenu::show({std::filesystem::absolute(state.file)}, share);
    });
    auto* reveal = new PillButton(qL("Näita kaustas"), p.tile, p.text, 12, done_);
    reveal->setObjectName("redact.reveal");
    reveal->setToolTip(ShareMenu::revealHelp());
    connect(reveal, &PillButton::clicked, this, [this] {
        const auto& state = view_.model().exportState();
        if (state.kind == RedactKind::done) ShareMenu::reveal({std::filesystem::absolute(state.file)});
    });
    auto* again = new PillButton(qL("Ekspordi uuesti"), p.tile, p.text, 12, done_);
    again->setObjectName("redact.exportAgain");
    connect(again, &PillButton::clicked, this, [this] {
        view_.stopPlaying();
        view_.model().exportAgain();
    });
    doneClose_ = new PillButton(qL("Sulge"), p.tile, p.text, 12, done_);
    doneClose_->setObjectName("redact.close");
    connect(doneClose_, &PillButton::clicked, &view_, &QDialog::accept);
    doneRow->addWidget(check);
    doneRow->addWidget(doneText_, 1);
    doneRow->addWidget(share);
    doneRow->addWidget(reveal);
    doneRow->addWidget(again);
    doneRow->addWidget(doneClose_);
    column->addWidget(done_);

    other_ = new QWidget(this);
    auto* otherColumn = new QVBoxLayout(other_);
    otherColumn->setContentsMargins(0, 0, 0, 0);
    otherColumn->setSpacing(10);
    error_ = textLabel({}, 12, p.warn, other_);
    error_->setObjectName("redact.error");
    error_->setWordWrap(true);
    cancelled_ = textLabel(qL("Eksport katkestatud. Originaal jäi puutumata."), 12, p.why, other_);
    cancelled_->setObjectName("redact.cancelled");
    otherColumn->addWidget(error_);
    otherColumn->addWidget(cancelled_);
    auto* actions = new QWidget(other_);
    auto* actionRow = new QHBoxLayout(actions);
    actionRow->setContentsMargins(0, 0, 0, 0);
    actionRow->setSpacing(10);
    auto* drop = new QCheckBox(qL("Ilma helita"), actions);
    drop->setObjectName("redact.dropAudio");
    drop->setToolTip(qL("Koopias pole heli: ka jutt võib reeta sama saladuse."));
    connect(drop, &QCheckBox::toggled, this, [this](bool on) { view_.model().dropAudio.setIfChanged(on); });
    dropAudio_ = drop;
    actionRow->addWidget(drop);
    predicted_ = new ElidedLabel(12, p.why, Qt::ElideMiddle, actions);
    predicted_->setObjectName("redact.newFile");
    actionRow->addWidget(predicted_, 1);
    close_ = new PillButton(qL("Sulge"), p.tile, p.text, 12, actions);
    close_->setObjectName("redact.close");
    connect(close_, &PillButton::clicked, &view_, &RedactEditorView::requestClose);
    actionRow->addWidget(close_);
    export_ = new PillButton(view.model().isPicture() ? qL("Salvesta udustatud koopia") : qL("Ekspordi udustatud koopia"),
                             p.red, Qt::white, 18, actions);
    export_->setObjectName("redact.export");
    connect(export_, &PillButton::clicked, this, [this] {
        view_.stopPlaying();
        view_.model().startExport();
    });
    actionRow->addWidget(export_);
    otherColumn->addWidget(actions);
    column->addWidget(other_);
    refresh();
}

void RedactFooter::refresh() {
    auto& m = view_.model();
    const auto& state = m.exportState();
    running_->setVisible(state.kind == RedactKind::running);
    done_->setVisible(state.kind == RedactKind::done);
    other_->setVisible(state.kind != RedactKind::running && state.kind != RedactKind::done);
    if (state.kind == RedactKind::running) {
        progress_->setValue(static_cast<int>(std::clamp(state.fraction, 0.0, 1.0) * 1000));
        // The same in every language.
        percent_->setText(QString::number(static_cast<int>(std::floor(std::clamp(state.fraction, 0.0, 1.0) * 100))) + " %");
        eta_->setText(qs(ZoomEditorModel::etaText(state.remaining, state.finishing, 1)));
    } else if (state.kind == RedactKind::done) {
        doneText_->setFullText(qLf("Udustatud koopia valmis: %@", state.file.filename().string()));
    } else {
        error_->setVisible(state.kind == RedactKind::failed && state.reason);
        if (state.reason) error_->setText(qs(state.reason->text()));
        cancelled_->setVisible(state.kind == RedactKind::cancelled);
        const bool ready = m.phase().kind == RedactEditorModel::Phase::Kind::ready;
        dropAudio_->setVisible(ready && !m.isPicture() && m.hasAudio());
        auto* box = static_cast<QCheckBox*>(dropAudio_);
        if (box->isChecked() != m.dropAudio()) box->setChecked(m.dropAudio());
        predicted_->setVisible(ready);
        if (ready)
            predicted_->setFullText(qLf("Uus fail: „%@“. Originaal jääb alles.", m.plannedDestination().filename().string()));
        export_->setEnabled(m.canExport());
    }
}

QAbstractButton* RedactFooter::activeExportButton() const {
    return other_->isVisibleTo(this) && export_->isEnabled() ? export_ : nullptr;
}

QAbstractButton* RedactFooter::activeCloseButton() const {
    if (done_->isVisibleTo(this)) return doneClose_;
    if (other_->isVisibleTo(this)) return close_;
    return nullptr;
}

}  // namespace korvanto
