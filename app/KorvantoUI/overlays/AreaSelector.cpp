#include "app/KorvantoUI/overlays/AreaSelector.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <cmath>

#include "app/KorvantoUI/kit/OwnGrabs.h"
#include "app/KorvantoUI/kit/Controls.h"
#include "app/KorvantoUI/kit/Text.h"
#include "platform/input/KeyCodes.h"

namespace korvanto {

// The selector's floating toolbar: presets, cancel, confirm and, when recording is offered, record.
class AreaToolbar : public QWidget {
public:
    explicit AreaToolbar(QWidget* parent) : QWidget(parent) {
        setObjectName("area.toolbar");
        setAttribute(Qt::WA_StyledBackground, false);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(8, 8, 8, 8);
        row->setSpacing(6);
        const Palette& p = Palette::darkSet();
        for (AreaMath::Preset preset : AreaMath::presets) {
            const QString raw = qs(AreaMath::rawValue(preset));
            auto* b = new PillButton(raw, p.tile, p.text, 18, this);
            b->setObjectName("area.preset." + raw);
            connect(b, &QAbstractButton::clicked, this, [this, preset] {
                if (apply) apply(preset);
            });
            row->addWidget(b);
        }
        auto* divider = new QWidget(this);
        divider->setFixedSize(1, 22);
        divider->setAutoFillBackground(true);
        QPalette dp = divider->palette();
        dp.setColor(QPalette::Window, p.line);
        divider->setPalette(dp);
        row->addWidget(divider);
        cancelButton = new PillButton(qL("Tühista (Esc)"), p.tile, p.text, 18, this);
        cancelButton->setObjectName("area.cancel");
        connect(cancelButton, &QAbstractButton::clicked, this, [this] {
            if (cancel) cancel();
        });
        row->addWidget(cancelButton);
        confirmButton = new PillButton(QString(), p.tileOn, p.onTile, 18, this);
        confirmButton->setObjectName("area.done");
        connect(confirmButton, &QAbstractButton::clicked, this, [this] {
            if (confirm) confirm();
        });
        row->addWidget(confirmButton);
        recordButton = new PillButton(qL("●  Salvesta"), p.red, Qt::white, 18, this);
        recordButton->setObjectName("area.record");
        recordButton->setToolTip(qL("Kinnita ala ja alusta kohe salvestamist"));
        recordButton->setAccessibleName(qL("Salvesta"));
        connect(recordButton, &QAbstractButton::clicked, this, [this] {
            if (record) record();
        });
        row->addWidget(recordButton);
    }

    void setValues(const QString& confirmTitle, bool recordable) {
        confirmButton->setText(confirmTitle + QStringLiteral(" (\u21A9)"));
        confirmButton->setAccessibleName(confirmButton->text());
        recordButton->setVisible(recordable);
        adjustSize();
    }

    std::function<void(AreaMath::Preset)> apply;
    std::function<void()> cancel, confirm, record;
    PillButton* cancelButton;
    PillButton* confirmButton;
    PillButton* recordButton;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Palette::darkSet().bg);
        painter.drawRoundedRect(QRectF(rect()), 14, 14);
    }
};

namespace {

constexpr int kEscape = 53, kReturn = 36, kKeypadEnter = 76;

// The selector's key code of a key event: the key table's code of its keysym, else by Qt's key.
int keyCodeOf(const QKeyEvent* e) {
    if (e->nativeVirtualKey() != 0) return keyCodeForKeysym(e->nativeVirtualKey());
    switch (e->key()) {
        case Qt::Key_Escape: return kEscape;
        case Qt::Key_Return: return kReturn;
        case Qt::Key_Enter: return kKeypadEnter;
        default: return -1;
    }
}

QRectF qrect(const RectD& r) { return {r.minX(), r.minY(), r.w(), r.h()}; }

}  // namespace

AreaView::AreaView(QScreen* screen, const ScreenMap::Display& display, AreaLimits limits, QPixmap background)
    : OverlayWindow({OverlayLevel::selector, CaptureMark::never, true, false, true}),
      display_(display),
      limits_(limits),
      background_(std::move(background)),
      targetScreen_(screen),
      confirmTitle_(qL("Valmis")) {
    setObjectName("area.overlay");
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setGeometry(screen->geometry());
    toolbar_ = new AreaToolbar(this);
    toolbar_->apply = [this](AreaMath::Preset p) { applyPreset(p); };
    toolbar_->cancel = [this] {
        if (onCancel) onCancel();
    };
    toolbar_->confirm = [this] {
        if (onConfirm) onConfirm();
    };
    toolbar_->record = [this] {
        if (onRecord) onRecord();
    };
    updateToolbar();
}

AreaView::~AreaView() = default;

QWidget* AreaView::toolbar() const { return toolbar_; }

RectD AreaView::bounds() const { return {0, 0, double(width()), double(height())}; }

void AreaView::setSelection(std::optional<RectD> selection) {
    selection_ = selection;
    update();
    updateToolbar();
}

void AreaView::setConfirmTitle(QString title) {
    confirmTitle_ = std::move(title);
    updateToolbar();
}

void AreaView::setHint(QString hint) {
    hint_ = std::move(hint);
    update();
}

void AreaView::setConfirmOnRelease(bool on) {
    confirmOnRelease_ = on;
    updateToolbar();
}

void AreaView::setRecordable(bool recordable) {
    recordable_ = recordable;
    updateToolbar();
}

std::vector<RectD> AreaView::handleRects(const RectD& s) {
    const PointD points[] = {{s.minX(), s.minY()}, {s.midX(), s.minY()}, {s.maxX(), s.minY()}, {s.maxX(), s.midY()},
                             {s.maxX(), s.maxY()}, {s.midX(), s.maxY()}, {s.minX(), s.maxY()}, {s.minX(), s.midY()}};
    std::vector<RectD> rects;
    for (const PointD& p : points) rects.push_back({p.x - 6, p.y - 6, 12, 12});
    return rects;
}

std::optional<AreaMath::Handle> AreaView::hit(PointD p) const {
    if (!selection_) return std::nullopt;
    const auto rects = handleRects(*selection_);
    for (std::size_t i = 0; i < rects.size(); ++i)
        if (rects[i].outset(6, 6).contains(p)) return static_cast<AreaMath::Handle>(i);
    if (selection_->contains(p)) return AreaMath::Handle::move;
    return std::nullopt;
}

QString AreaView::sizeText() const {
    if (!selection_) return {};
    const auto out = AreaMath::outputSize({selection_->w(), selection_->h()}, display_.scale, limits_.maxWidth, limits_.maxHeight);
    return qLf("%1$@ × %2$@ punkti  →  %3$@ × %4$@ px", std::to_string(static_cast<long long>(selection_->w())),
               std::to_string(static_cast<long long>(selection_->h())), std::to_string(out.width),
               std::to_string(out.height));
}

void AreaView::updateToolbar() {
    if (!toolbar_) return;
    toolbar_->setValues(confirmTitle_, recordable_ && onRecord != nullptr);
    if (confirmOnRelease_) {
        toolbar_->hide();
        return;
    }
    const QSize size = toolbar_->sizeHint();
    const double w = size.width(), h = size.height();
    const RectD b = bounds();
    double x, y;
    if (selection_) {
        const RectD& s = *selection_;
        x = std::min(std::max(s.midX() - w / 2, 4.0), b.maxX() - w - 4);
        y = s.maxY() + 10;
        if (y + h > b.maxY() - 4) y = s.maxY() - h - 10;
    } else {
        x = b.midX() - w / 2;
        y = b.maxY() - h - 60;
    }
    toolbar_->setGeometry(int(std::round(x)), int(std::round(y)), int(std::ceil(w)), int(std::ceil(h)));
    toolbar_->show();
    toolbar_->raise();
}

void AreaView::applyPreset(AreaMath::Preset preset) {
    selection_ = AreaMath::apply(preset, selection_.value_or(RectD{}), bounds());
    update();
    updateToolbar();
    if (onChange) onChange();
}

void AreaView::changed() {
    update();
    updateToolbar();
    if (onChange) onChange();
}

Qt::CursorShape AreaView::cursorAt(PointD p) const {
    if (dragCursor_) return *dragCursor_;
    if (toolbar_->isVisible() && toolbar_->geometry().contains(QPoint(int(p.x), int(p.y)))) return Qt::ArrowCursor;
    if (!selection_) return Qt::CrossCursor;
    const auto h = hit(p);
    if (!h) return selection_->isEmpty() ? Qt::CrossCursor : Qt::ArrowCursor;
    switch (*h) {
        case AreaMath::Handle::topLeft:
        case AreaMath::Handle::bottomRight: return Qt::SizeFDiagCursor;
        case AreaMath::Handle::topRight:
        case AreaMath::Handle::bottomLeft: return Qt::SizeBDiagCursor;
        case AreaMath::Handle::top:
        case AreaMath::Handle::bottom: return Qt::SizeVerCursor;
        case AreaMath::Handle::left:
        case AreaMath::Handle::right: return Qt::SizeHorCursor;
        case AreaMath::Handle::move: return Qt::OpenHandCursor;
    }
    return Qt::ArrowCursor;
}

void AreaView::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    const PointD p{e->position().x(), e->position().y()};
    dragStart_ = p;
    startRect_ = selection_;
    dragHandle_ = hit(p);
    if (!dragHandle_) {
        selection_.reset();
        changed();
    }
    dragCursor_ = !dragHandle_ ? Qt::CrossCursor
                  : *dragHandle_ == AreaMath::Handle::move ? Qt::ClosedHandCursor
                                                            : cursorAt(p);
    setCursor(*dragCursor_);
}

void AreaView::mouseMoveEvent(QMouseEvent* e) {
    const PointD p{e->position().x(), e->position().y()};
    if (!dragStart_) {
        setCursor(cursorAt(p));
        return;
    }
    if (!dragHandle_ || !startRect_)
        selection_ = AreaMath::rect(*dragStart_, p, bounds());
    else
        selection_ = AreaMath::resize(*startRect_, *dragHandle_, {p.x - dragStart_->x, p.y - dragStart_->y}, bounds(),
                                      AreaMath::minSide);
    changed();
}

void AreaView::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    const bool drawingNew = dragStart_ && !dragHandle_;
    dragStart_.reset();
    dragHandle_.reset();
    startRect_.reset();
    if (confirmOnRelease_ && drawingNew) {
        if (selection_ && selection_->w() >= AreaMath::minSide && selection_->h() >= AreaMath::minSide) {
            dragCursor_.reset();
            if (onConfirm) onConfirm();
            return;
        }
        selection_.reset();
        changed();
    } else if (selection_ && (selection_->w() < AreaMath::minSide || selection_->h() < AreaMath::minSide)) {
        selection_ = AreaMath::resize(*selection_, AreaMath::Handle::bottomRight, {0, 0}, bounds(), AreaMath::clickSide);
        update();
        updateToolbar();
    }
    dragCursor_.reset();
    if (isVisible()) setCursor(cursorAt({e->position().x(), e->position().y()}));
}

void AreaView::keyPressEvent(QKeyEvent* e) {
    if (onKey && onKey(e)) return;
    OverlayWindow::keyPressEvent(e);
}

void AreaView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The screen as it was when the selector opened: the same look with or without a compositor.
    if (!background_.isNull())
        p.drawPixmap(rect(), background_);
    else
        p.fillRect(rect(), Qt::black);
    QPainterPath dim;
    dim.setFillRule(Qt::OddEvenFill);
    dim.addRect(QRectF(rect()));
    if (selection_) dim.addRect(qrect(*selection_));
    p.fillPath(dim, QColor(0, 0, 0, qRound(0.45 * 255)));
    if (!selection_) {
        p.setPen(Qt::white);
        p.setFont(pixelFont(20, QFont::Medium));
        p.drawText(rect(), Qt::AlignCenter, hint_.isEmpty() ? qL("Lohista, et valida salvestatav ala · Esc tühistab") : hint_);
        return;
    }
    const RectD& s = *selection_;
    p.setPen(QPen(Qt::white, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawRect(qrect(s.outset(0.5, 0.5)));
    for (const RectD& h : handleRects(s)) {
        p.setBrush(Qt::white);
        p.setPen(QPen(QColor::fromRgbF(0.23, 0.36, 0.86), 1.5));
        p.drawEllipse(qrect(h));
    }
    // Size label above the selection, or inside its top-left corner when there is no room.
    QFont main = pixelFont(13, QFont::DemiBold);
    QFont extra = pixelFont(12.5);
    const QString text = sizeText();
    const QString more = confirmOnRelease_ ? QString() : QStringLiteral("   \u00B7   ") + qL("Suuruse muutmiseks lohista nurki või servi");
    const QFontMetricsF fm(main), fe(extra);
    const double w = fm.horizontalAdvance(text) + (more.isEmpty() ? 0 : fe.horizontalAdvance(more));
    const double h = std::max(fm.height(), more.isEmpty() ? 0.0 : fe.height());
    double x = s.minX(), y = s.minY() - h - 10;
    if (y < 4) {
        y = s.minY() + 8;
        x = s.minX() + 8;
    }
    x = std::max(x, 10.0);
    x = std::min(x, double(width()) - w - 10);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgbF(0.106, 0.102, 0.133, 0.92));
    p.drawRoundedRect(QRectF(x - 6, y - 3, w + 12, h + 6), 6, 6);
    p.setPen(Qt::white);
    p.setFont(main);
    p.drawText(QPointF(x, y + fm.ascent()), text);
    if (!more.isEmpty()) {
        p.setFont(extra);
        p.setPen(QColor(255, 255, 255, qRound(0.78 * 255)));
        p.drawText(QPointF(x + fm.horizontalAdvance(text), y + fm.ascent()), more);
    }
}

AreaSelector::AreaSelector(QObject* parent) : QObject(parent) {
    beep = [] { QApplication::beep(); };
    screens = [] { return OverlayScreens::current(); };
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, &AreaSelector::screenRemoved);
}

AreaSelector::~AreaSelector() {
    done_ = nullptr;
    recordDone_ = nullptr;
    close(std::nullopt);
}

void AreaSelector::open(std::optional<SavedArea> initial, AreaLimits limits, std::optional<QString> confirmTitle,
                        std::optional<QString> hint, bool confirmOnRelease, RecordCallback onRecord,
                        Completion completion) {
    if (isOpen() || done_ || recordDone_) close(std::nullopt);
    done_ = std::move(completion);
    recordDone_ = std::move(onRecord);
    const OverlayScreens covered = screens ? screens() : OverlayScreens{};
    for (std::size_t i = 0; i < covered.map.displays.size(); ++i) {
        QScreen* screen = covered.screens[i];
        if (!screen) continue;
        const ScreenMap::Display& display = covered.map.displays[i];
        const std::uint32_t id = display.id;
        // The background is taken before anything of ours is mapped on that screen.
        QPixmap background = screen->grabWindow(0);
        QPointer<AreaView> view = new AreaView(screen, display, limits, background);
        view->setConfirmTitle(confirmTitle.value_or(qL("Valmis")));
        view->setHint(hint.value_or(QString()));
        view->setConfirmOnRelease(confirmOnRelease);
        QPointer<AreaSelector> self = this;
        view->onChange = [self, view] {
            if (!self || !view) return;
            for (const auto& other : self->windows_)
                if (other && other != view) other->setSelection(std::nullopt);
        };
        view->onConfirm = [self] {
            if (self) self->confirm(false);
        };
        if (recordDone_) {
            view->onRecord = [self] {
                if (self) self->confirm(true);
            };
            view->setRecordable(true);
        }
        view->onCancel = [self] {
            if (self) self->close(std::nullopt);
        };
        view->onKey = [self](QKeyEvent* e) { return self && self->handleKey(e); };
        if (initial && initial->displayID == id)
            view->setSelection(display.toPoints({initial->rect.x, initial->rect.y, initial->rect.width, initial->rect.height}));
        windows_.push_back(view);
        view->showOverlay();
    }
    if (windows_.empty()) {
        // Nothing to choose on: never leave the caller waiting for a selector nobody can see.
        close(std::nullopt);
        return;
    }
    QPointer<AreaView> key;
    for (const auto& w : windows_)
        if (w && w->selection()) {
            key = w;
            break;
        }
    if (!key)
        for (const auto& w : windows_)
            if (w && w->targetScreen() == QGuiApplication::primaryScreen()) {
                key = w;
                break;
            }
    if (!key) key = windows_.front();
    keyWindow_ = key;
    key->activateWindow();
    key->setFocus();
    key->grabKeyboard();
    OwnGrabs::refresh();
}

bool AreaSelector::handleKey(QKeyEvent* e) {
    if (windows_.empty()) return false;
    switch (keyCodeOf(e)) {
        case kEscape: close(std::nullopt); return true;
        case kReturn:
        case kKeypadEnter: confirm(false); return true;
        default: return false;
    }
}

void AreaSelector::confirm(bool record) {
    const AreaView* chosen = nullptr;
    for (const auto& w : windows_)
        if (w && w->selection()) {
            chosen = w;
            break;
        }
    if (!chosen || chosen->selection()->w() < AreaMath::minSide || chosen->selection()->h() < AreaMath::minSide) {
        if (beep) beep();
        return;
    }
    // Stored and recorded in the display's pixels; the view draws in points.
    const RectD r = chosen->display().toPixels(chosen->selection()->integral());
    const SavedArea area{chosen->displayID(), AreaRect{r.x, r.y, r.width, r.height}};
    if (record && recordDone_) {
        done_ = nullptr;
        RecordCallback callback = std::move(recordDone_);
        close(std::nullopt);
        callback(area);
        return;
    }
    close(area);
}

void AreaSelector::close(std::optional<SavedArea> area) {
    if (keyWindow_) keyWindow_->releaseKeyboard();
    OwnGrabs::refresh();
    keyWindow_ = nullptr;
    auto windows = std::move(windows_);
    windows_.clear();
    for (const auto& w : windows)
        if (w) {
            w->hide();
            w->deleteLater();
        }
    Completion completion = std::move(done_);
    done_ = nullptr;
    recordDone_ = nullptr;
    if (completion) completion(area);
}

void AreaSelector::screenRemoved(QScreen* screen) {
    for (auto it = windows_.begin(); it != windows_.end(); ++it) {
        if (!*it || (*it)->targetScreen() != screen) continue;
        QPointer<AreaView> gone = *it;
        windows_.erase(it);
        if (gone == keyWindow_) {
            gone->releaseKeyboard();
            OwnGrabs::refresh();
            keyWindow_ = nullptr;
        }
        gone->hide();
        gone->deleteLater();
        break;
    }
    if (windows_.empty()) {
        if (done_ || recordDone_) close(std::nullopt);
        return;
    }
    if (!keyWindow_) {
        keyWindow_ = windows_.front();
        keyWindow_->grabKeyboard();
        OwnGrabs::refresh();
    }
}

}  // namespace korvanto
