#include "app/KorvantoUI/markup/MarkupEditor.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/KorvantoUI/kit/Dialogs.h"
#include "app/KorvantoApp/tools/ToolsLogic.h"
#include "app/KorvantoUI/kit/Text.h"
#include "app/KorvantoUI/markup/MarkupRenderer.h"

namespace korvanto {

namespace {

constexpr double kMargin = 16;
const QColor kToolbarBackground(27, 26, 34);

// A file name fit for a title: line breaks and other controls as blanks, bad bytes replaced, long names
// shortened in the middle.
QString plainName(const std::string& name) {
    QString text = QString::fromUtf8(name.data(), qsizetype(name.size()));
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control) c = QLatin1Char(' ');
    constexpr int kLongest = 60;
    if (text.size() > kLongest) text = text.left(kLongest / 2 - 1) + QChar(0x2026) + text.right(kLongest / 2 - 1);
    return text;
}

bool isBlankText(const std::string& text) { return MarkupItem::make(MarkupTool::text, {}, {}, {}, text).isTooSmall(); }

// One colour of the palette: a filled circle with a ring, brighter when chosen.
class Swatch : public QAbstractButton {
public:
    Swatch(QColor color, QWidget* parent) : QAbstractButton(parent), color_(color) {
        setFixedSize(26, 28);
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPointF c(width() / 2.0, height() / 2.0);
        p.setPen(Qt::NoPen);
        p.setBrush(color_);
        p.drawEllipse(c, 8, 8);
        QColor ring = Qt::white;
        ring.setAlphaF(isChecked() ? 0.95f : 0.25f);
        p.setPen(QPen(ring, isChecked() ? 2 : 1));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(c, 11, 11);
    }

private:
    QColor color_;
};

QToolButton* iconButton(const QString& glyph, const QString& label, const char* id, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(id));
    button->setText(glyph);
    button->setToolTip(label);
    button->setAccessibleName(label);
    button->setFixedSize(30, 28);
    button->setAutoRaise(true);
    button->setStyleSheet(QStringLiteral(
        "QToolButton { color: rgba(255,255,255,235); border: none; border-radius: 7px; font-size: 15px; }"
        "QToolButton:checked { background: rgb(59,91,219); }"
        "QToolButton:disabled { color: rgba(255,255,255,77); }"));
    return button;
}

}  // namespace

// ---- The canvas ----

MarkupCanvas::MarkupCanvas(MarkupEditorModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("markup.canvas"));
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(false);
    if (const StillPicture& image = model_.image(); image && !image->planes.empty() && !image->strides.empty())
        picture_ = QImage(image->planes[0].data(), image->width, image->height, image->strides[0], QImage::Format_RGB32);
    model_.canvas = this;
    connect(&model_, &ObservableModel::anyChanged, this, [this] { update(); });
}

MarkupCanvas::~MarkupCanvas() {
    if (model_.canvas == this) model_.canvas = nullptr;
}

MarkupCanvas::Fit MarkupCanvas::fit() const {
    const QRectF r = QRectF(rect()).adjusted(kMargin, kMargin, -kMargin, -kMargin);
    const SizeD size = model_.pointSize();
    if (size.width <= 0 || size.height <= 0 || r.width() <= 0 || r.height() <= 0) return {};
    const double k = std::min({r.width() / size.width, 1.0, r.height() / size.height});
    const double w = size.width * k, h = size.height * k;
    const double x = std::round(r.x() + (r.width() - w) / 2), y = std::round(r.y() + (r.height() - h) / 2);
    return {QRectF(x, y, w, h), k};
}

QPointF MarkupCanvas::toCanvas(PointD p) const {
    const Fit f = fit();
    return f.rect.topLeft() + QPointF(p.x * f.k, p.y * f.k);
}

PointD MarkupCanvas::toPicture(QPointF c) const {
    const Fit f = fit();
    return {(c.x() - f.rect.x()) / f.k, (c.y() - f.rect.y()) / f.k};
}

const QImage& MarkupCanvas::scaledPicture(QSize size) {
    if (scaled_.size() != size && !picture_.isNull())
        scaled_ = picture_.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return scaled_;
}

void MarkupCanvas::paintLayer(QPainter& p, ItemLayer& layer, std::vector<MarkupItem> items, const QRectF& rect,
                              double k) {
    if (items.empty()) {
        layer = {};
        return;
    }
    const double dpr = devicePixelRatioF();
    if (layer.image.isNull() || layer.items != items || layer.rect != rect || layer.dpr != dpr || layer.size != size()) {
        layer.image = QImage(size() * dpr, QImage::Format_ARGB32_Premultiplied);
        if (layer.image.isNull()) return;
        layer.image.setDevicePixelRatio(dpr);
        layer.image.fill(Qt::transparent);
        QPainter on(&layer.image);
        on.setClipRect(rect);
        on.translate(rect.topLeft());
        on.scale(k, k);
        on.setRenderHint(QPainter::Antialiasing);
        MarkupRenderer::draw(items, on, k * dpr);
        layer.items = std::move(items);
        layer.rect = rect;
        layer.dpr = dpr;
        layer.size = size();
    }
    p.drawImage(QPointF(0, 0), layer.image);
}

void MarkupCanvas::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgbF(0.13f, 0.13f, 0.13f));
    const Fit f = fit();
    if (f.rect.width() <= 0) return;
    const QImage& shown = scaledPicture(QSize(int(std::lround(f.rect.width())), int(std::lround(f.rect.height()))));
    p.drawImage(f.rect, shown);

    // The item being moved or drawn is painted on every paint; the others come from two layers (under and
    // over it) painted again only when they change, so a drag repaints one item.
    const MarkupDocument& doc = model_.doc();
    const std::optional<QUuid> hidden = editing_ ? editing_->id : std::nullopt;
    std::vector<MarkupItem> under, over;
    std::optional<MarkupItem> active = draft_;
    for (const MarkupItem& item : doc.items()) {
        if (hidden && item.id == *hidden) continue;
        if (!draft_ && drag_ == DragKind::move && item.id == dragId_ && !active) {
            active = item;
            continue;
        }
        (active && !draft_ ? over : under).push_back(item);
    }
    paintLayer(p, below_, std::move(under), f.rect, f.k);
    if (active) {
        p.save();
        p.setClipRect(f.rect);
        p.translate(f.rect.topLeft());
        p.scale(f.k, f.k);
        p.setRenderHint(QPainter::Antialiasing);
        MarkupRenderer::draw({*active}, p, f.k * devicePixelRatioF());
        p.restore();
    }
    paintLayer(p, above_, std::move(over), f.rect, f.k);

    const MarkupItem* selected = doc.selectedItem();
    if (selected && (!hidden || selected->id != *hidden)) {
        const RectD b = MarkupRenderer::bounds(*selected);
        const QRectF outline = QRectF(f.rect.x() + b.x * f.k, f.rect.y() + b.y * f.k, b.width * f.k, b.height * f.k)
                                   .adjusted(-4, -4, 4, 4);
        QPainterPath path;
        path.addRoundedRect(outline, 4, 4);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(0, 0, 0, 140), 1.5));
        p.drawPath(path);
        QPen dashed(Qt::white, 1.5);
        dashed.setDashPattern({5 / 1.5, 4 / 1.5});
        p.setPen(dashed);
        p.drawPath(path);
    }
}

void MarkupCanvas::press(QPointF at, bool doubleClick) {
    commitText(false);
    setFocus(Qt::MouseFocusReason);
    const Fit f = fit();
    const PointD p = toPicture(at);
    const double tolerance = 8 / std::max(f.k, 0.1);
    const MarkupDocument& doc = model_.doc();
    const auto hit = doc.hit(p, tolerance, MarkupRenderer::measure());
    const MarkupItem* item = nullptr;
    if (hit)
        for (const MarkupItem& candidate : doc.items())
            if (candidate.id == *hit) item = &candidate;
    if (item) {
        const MarkupItem found = *item;
        model_.edit([&](MarkupDocument& d) { d.selected = found.id; });
        if (found.tool == MarkupTool::text && (doubleClick || model_.tool() == MarkupTool::text)) {
            beginEditing(&found, found.start);
            return;
        }
        drag_ = DragKind::move;
        dragId_ = found.id;
        dragLast_ = p;
        dragRecorded_ = false;
        update();
        return;
    }
    model_.edit([](MarkupDocument& d) { d.selected.reset(); });
    const SizeD size = model_.pointSize();
    const PointD q{std::clamp(p.x, 0.0, size.width), std::clamp(p.y, 0.0, size.height)};
    if (model_.tool() == MarkupTool::text) {
        beginEditing(nullptr, {q.x, q.y - MarkupRenderer::textSize("Ag").height / 2});
        return;
    }
    draft_ = MarkupItem::make(model_.tool(), MarkupColor::at(model_.colorIndex()), q, q);
    drag_ = DragKind::draw;
    update();
}

void MarkupCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    press(event->position(), false);
}

void MarkupCanvas::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
    press(event->position(), true);
}

void MarkupCanvas::mouseMoveEvent(QMouseEvent* event) {
    const PointD p = toPicture(event->position());
    switch (drag_) {
        case DragKind::none: return;
        case DragKind::draw:
            if (draft_) {
                const SizeD size = model_.pointSize();
                draft_->end = {std::clamp(p.x, 0.0, size.width), std::clamp(p.y, 0.0, size.height)};
            }
            update();
            return;
        case DragKind::move: {
            const bool record = !dragRecorded_;
            const double dx = p.x - dragLast_.x, dy = p.y - dragLast_.y;
            const QUuid id = dragId_;
            model_.edit([&](MarkupDocument& d) {
                if (record) d.checkpoint();
                d.move(id, dx, dy);
            });
            dragLast_ = p;
            dragRecorded_ = true;
            update();
            return;
        }
    }
}

void MarkupCanvas::mouseReleaseEvent(QMouseEvent*) {
    if (drag_ == DragKind::draw && draft_) {
        const MarkupItem item = *draft_;
        draft_.reset();
        model_.edit([&](MarkupDocument& d) { d.add(item); });
    }
    draft_.reset();
    drag_ = DragKind::none;
    update();
}

void MarkupCanvas::keyPressEvent(QKeyEvent* event) {
    const MarkupItem* selected = model_.doc().selectedItem();
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (selected && selected->tool == MarkupTool::text) {
                const MarkupItem item = *selected;
                beginEditing(&item, item.start);
                return;
            }
            break;
        case Qt::Key_Backspace:
        case Qt::Key_Delete:
            if (model_.doc().selected) {
                model_.deleteSelected();
            } else {
                QApplication::beep();
            }
            return;
        case Qt::Key_Escape:
            model_.edit([](MarkupDocument& d) { d.selected.reset(); });
            update();
            return;
        default: break;
    }
    QWidget::keyPressEvent(event);
}

void MarkupCanvas::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutField();
}

void MarkupCanvas::beginEditing(const MarkupItem* item, PointD at) {
    const Fit f = fit();
    const MarkupColor color = item ? item->color : MarkupColor::at(model_.colorIndex());
    editing_ = Editing{item ? std::optional<QUuid>(item->id) : std::nullopt, at, color};
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QStringLiteral("markup.textField"));
    edit->setFrame(false);
    edit->setText(item ? QString::fromStdString(item->text) : QString());
    edit->setFont(MarkupRenderer::font(MarkupRenderer::textPoints * f.k));
    edit->setPlaceholderText(qL("Tekst"));
    edit->setAttribute(Qt::WA_TranslucentBackground);
    edit->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0; }"));
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Text, MarkupRenderer::color(color));
    QColor placeholder = MarkupRenderer::color(color);
    placeholder.setAlphaF(0.45f);
    palette.setColor(QPalette::PlaceholderText, placeholder);
    palette.setColor(QPalette::Base, Qt::transparent);
    edit->setPalette(palette);
    edit->installEventFilter(this);
    connect(edit, &QLineEdit::textChanged, this, [this] { layoutField(); });
    field_ = edit;
    layoutField();
    edit->show();
    edit->setFocus(Qt::OtherFocusReason);
    update();
}

void MarkupCanvas::layoutField() {
    if (!field_ || !editing_) return;
    const Fit f = fit();
    const QString text = field_->text().isEmpty() ? qL("Tekst") : field_->text();
    const SizeD size = MarkupRenderer::textSize(text.toStdString());
    const double x = f.rect.x() + editing_->origin.x * f.k - 2, y = f.rect.y() + editing_->origin.y * f.k;
    const double w = std::max(size.width * f.k + 24, 80.0), h = size.height * f.k + 2;
    field_->setGeometry(QRectF(x, y, w, h).toRect());
}

bool MarkupCanvas::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_ && field_) {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
                commitText(key == Qt::Key_Escape);
                return true;
            }
        } else if (event->type() == QEvent::FocusOut) {
            // Another window coming to the front (a question, a menu) leaves the text being typed open.
            const auto reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
                QTimer::singleShot(0, this, [this, field = field_] {
                    if (field && field == field_ && !field->hasFocus()) commitText(false);
                });
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MarkupCanvas::commitText(bool discard) {
    if (!editing_ || !field_) return;
    const Editing editing = *editing_;
    editing_.reset();
    QLineEdit* field = field_;
    field_ = nullptr;
    field->removeEventFilter(this);
    disconnect(field, nullptr, this, nullptr);
    const std::string text = field->text().toStdString();
    field->hide();
    field->deleteLater();
    if (!discard) {
        const bool blank = isBlankText(text);
        if (!editing.id) {
            if (!blank) {
                const MarkupItem item = MarkupItem::make(MarkupTool::text, editing.color, editing.origin, std::nullopt, text);
                model_.edit([&](MarkupDocument& d) { d.add(item); });
            }
        } else if (blank) {
            model_.edit([&](MarkupDocument& d) { d.remove(*editing.id); });
        } else {
            model_.edit([&](MarkupDocument& d) {
                d.update(*editing.id, true, [&](MarkupItem& item) {
                    item.text = text;
                    item.color = editing.color;
                });
            });
        }
    }
    // The keyboard comes back to the canvas unless the user has put it elsewhere meanwhile.
    QWidget* focus = QApplication::focusWidget();
    if (!focus || focus == field || focus == this || !window()->isAncestorOf(focus)) setFocus(Qt::OtherFocusReason);
    update();
}

void MarkupCanvas::colorChanged() {
    if (field_ && editing_) {
        editing_->color = MarkupColor::at(model_.colorIndex());
        QPalette palette = field_->palette();
        palette.setColor(QPalette::Text, MarkupRenderer::color(editing_->color));
        field_->setPalette(palette);
        return;
    }
    update();
}

// ---- The toolbar ----

MarkupToolbar::MarkupToolbar(MarkupEditorModel& model, std::function<void()> done, std::function<void()> cancel,
                             QWidget* parent)
    : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("markup.toolbar"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, kToolbarBackground);
    setPalette(palette);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 8, 10, 8);
    row->setSpacing(6);

    auto separator = [&] {
        auto* line = new QWidget(this);
        line->setFixedSize(1, 20);
        line->setStyleSheet(QStringLiteral("background: rgba(255,255,255,31);"));
        row->addSpacing(2);
        row->addWidget(line);
        row->addSpacing(2);
    };

    struct ToolFace {
        MarkupTool tool;
        const char* glyph;
        const char* label;
    };
    const ToolFace tools[] = {{MarkupTool::arrow, "\u2197", LK("Nool")},
                              {MarkupTool::box, "\u25AD", LK("Kast")},
                              {MarkupTool::text, "T", LK("Tekst")}};
    for (const ToolFace& face : tools) {
        const std::string id = "markup.tool." + std::string(MarkupTools::rawValue(face.tool));
        QToolButton* button = iconButton(QString::fromUtf8(face.glyph), qL(face.label), id.c_str(), this);
        button->setCheckable(true);
        connect(button, &QToolButton::clicked, this, [this, tool = face.tool] { model_.chooseTool(tool); });
        row->addWidget(button);
    }
    separator();
    for (int index = 0; index < MarkupColor::paletteCount; ++index) {
        auto* swatch = new Swatch(MarkupRenderer::color(MarkupColor::at(index)), this);
        swatch->setObjectName(QStringLiteral("markup.color.%1").arg(index));
        const QString name = qL(DrawPalette::colors[index].name);
        swatch->setToolTip(name);
        swatch->setAccessibleName(name);
        connect(swatch, &QAbstractButton::clicked, this, [this, index] { model_.pick(index); });
        row->addWidget(swatch);
    }
    separator();
    QToolButton* undo = iconButton(QStringLiteral("\u21B6"), qL("Võta tagasi (Ctrl+Z)"), "markup.undo", this);
    connect(undo, &QToolButton::clicked, this, [this] { model_.undo(); });
    row->addWidget(undo);
    QToolButton* remove = iconButton(QStringLiteral("\u2715"), qL("Kustuta valitud (⌫)"), "markup.delete", this);
    connect(remove, &QToolButton::clicked, this, [this] { model_.deleteSelected(); });
    row->addWidget(remove);
    auto* hint = new QLabel(qL("Valitud märki saab lohistada"), this);
    hint->setObjectName(QStringLiteral("markup.hint"));
    hint->setStyleSheet(QStringLiteral("color: rgba(255,255,255,140); font-size: 12px; padding-left: 4px;"));
    // Two lines where the toolbar is narrow, never more: half its width on one line, and its padding.
    hint->setWordWrap(true);
    hint->ensurePolished();
    const QFontMetrics hintMetrics = hint->fontMetrics();
    hint->setMinimumWidth(hintMetrics.horizontalAdvance(hint->text()) / 2 + hintMetrics.averageCharWidth() * 3 + 4);
    row->addWidget(hint);
    row->addStretch(1);
    row->addSpacing(8);

    auto* cancelButton = new QPushButton(qL("Tühista"), this);
    cancelButton->setObjectName(QStringLiteral("markup.cancel"));
    cancelButton->setToolTip(qL("Jäta algne pilt märkmeteta"));
    cancelButton->setStyleSheet(QStringLiteral(
        "QPushButton { color: rgba(255,255,255,235); background: rgba(255,255,255,26); border: none;"
        " border-radius: 13px; padding: 6px 12px; font-size: 13px; font-weight: 500; }"));
    connect(cancelButton, &QPushButton::clicked, this, [cancel] { cancel(); });
    row->addWidget(cancelButton);
    auto* doneButton = new QPushButton(qL("Valmis"), this);
    doneButton->setObjectName(QStringLiteral("markup.done"));
    doneButton->setToolTip(qL("Salvesta märgitud pilt sama nime alla ja kopeeri"));
    doneButton->setStyleSheet(QStringLiteral(
        "QPushButton { color: white; background: rgb(59,91,219); border: none; border-radius: 13px;"
        " padding: 6px 14px; font-size: 13px; font-weight: 600; }"));
    connect(doneButton, &QPushButton::clicked, this, [done] { done(); });
    row->addWidget(doneButton);

    // The toolbar never takes the keyboard: a click on it leaves an open text field or the canvas focused
    // (a focus change in the middle of a click would cancel the click).
    for (QAbstractButton* button : findChildren<QAbstractButton*>()) button->setFocusPolicy(Qt::NoFocus);

    connect(&model_, &ObservableModel::anyChanged, this, [this] { refresh(); });
    refresh();
}

void MarkupToolbar::refresh() {
    for (MarkupTool tool : MarkupTools::all) {
        const QString id = QStringLiteral("markup.tool.") + QString::fromLatin1(MarkupTools::rawValue(tool).data());
        if (auto* button = findChild<QToolButton*>(id)) {
            const bool selected = model_.tool() == tool;
            button->setChecked(selected);
            button->setAccessibleDescription(selected ? qL("valitud") : QString());
        }
    }
    for (int index = 0; index < MarkupColor::paletteCount; ++index) {
        if (auto* swatch = findChild<QAbstractButton*>(QStringLiteral("markup.color.%1").arg(index))) {
            const bool selected = model_.colorIndex() == index;
            swatch->setChecked(selected);
            swatch->setAccessibleDescription(selected ? qL("valitud") : QString());
            swatch->update();
        }
    }
    if (auto* undo = findChild<QToolButton*>(QStringLiteral("markup.undo"))) undo->setEnabled(model_.doc().canUndo());
    if (auto* remove = findChild<QToolButton*>(QStringLiteral("markup.delete")))
        remove->setEnabled(model_.doc().selected.has_value());
}

// ---- The window and its controller ----

class MarkupWindow : public QWidget {
public:
    explicit MarkupWindow(MarkupEditorController& controller) : QWidget(nullptr, Qt::Window), controller_(controller) {}

protected:
    void closeEvent(QCloseEvent* event) override {
        if (controller_.closeRequested()) {
            event->accept();
            controller_.willClose();
        } else {
            event->ignore();
        }
    }

private:
    MarkupEditorController& controller_;
};

MarkupEditorController::MarkupEditorController(StillPicture image, double scale, const std::string& fileName,
                                               long long colorIndex, QScreen* screen, QObject* parent)
    : QObject(parent), model_(std::make_unique<MarkupEditorModel>(std::move(image), scale, colorIndex)) {
    auto* window = new MarkupWindow(*this);
    window_ = window;
    window->setObjectName(QStringLiteral("markupEditor"));
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setWindowTitle(qLf("Märgi pilti — %@", plainName(fileName).toStdString()));
    QPalette dark = window->palette();
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::Base, QColor(40, 40, 40));
    dark.setColor(QPalette::Button, QColor(50, 50, 50));
    dark.setColor(QPalette::ButtonText, Qt::white);
    window->setPalette(dark);

    auto* column = new QVBoxLayout(window);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QPointer<MarkupEditorController> self(this);
    auto* toolbar = new MarkupToolbar(
        *model_,
        [self] {
            if (self) self->finishDone();
        },
        [self] {
            if (self) self->cancel();
        },
        window);
    column->addWidget(toolbar);
    // However small the picture, the window is as wide as the toolbar's texts need.
    const int leastWidth = std::max(620, toolbar->minimumSizeHint().width());
    window->setMinimumSize(leastWidth, 360);
    canvas_ = new MarkupCanvas(*model_, window);
    column->addWidget(canvas_, 1);

    // The desktop's Edit menu has no place here: its undo is the window's Ctrl+Z.
    undoAction_ = new QAction(qL("Võta tagasi"), window);
    undoAction_->setObjectName(QStringLiteral("markup.undoAction"));
    undoAction_->setShortcut(QKeySequence::Undo);
    undoAction_->setShortcutContext(Qt::WindowShortcut);
    undoAction_->setEnabled(false);
    connect(undoAction_, &QAction::triggered, this, [this] { model_->undo(); });
    connect(model_.get(), &ObservableModel::anyChanged, this, [this] { undoAction_->setEnabled(model_->doc().canUndo()); });
    window->addAction(undoAction_);

    QScreen* on = screen ? screen : QGuiApplication::primaryScreen();
    if (!on && !QGuiApplication::screens().isEmpty()) on = QGuiApplication::screens().first();
    if (on) {
        const QRect available = on->availableGeometry();
        const RectD r = MarkupEditorModel::windowRect(
            model_->pointSize(),
            {double(available.x()), double(available.y()), double(available.width()), double(available.height())},
            double(leastWidth));
        window->setGeometry(QRect(int(std::lround(r.x)), int(std::lround(r.y)), int(std::lround(r.width)),
                                  int(std::lround(r.height))));
    }
}

MarkupEditorController::~MarkupEditorController() {
    if (window_) {
        window_->hide();
        delete window_.data();
    }
}

void MarkupEditorController::show() {
    if (!window_) return;
    const QRect wanted = window_->geometry();
    window_->show();
    window_->raise();
    window_->activateWindow();
    QPointer<MarkupEditorController> self(this);
    QTimer::singleShot(0, this, [self, wanted] {
        if (!self || !self->window_) return;
        // The outer frame, title bar included, takes the planned rectangle.
        const QRect frame = self->window_->frameGeometry(), inner = self->window_->geometry();
        if (frame != inner) {
            const QMargins m(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                             frame.bottom() - inner.bottom());
            self->window_->setGeometry(wanted.marginsRemoved(m));
        }
        if (self->canvas_ && !self->canvas_->field()) self->canvas_->setFocus(Qt::OtherFocusReason);
    });
}

void MarkupEditorController::finishDone() {
    if (canvas_) canvas_->commitText(false);
    const std::vector<MarkupItem> items = model_->doc().items();
    if (!items.empty()) {
        if (onDone(items)) {
            finished_ = true;
            if (window_) window_->close();
        }
        return;
    }
    if (finished_) return;
    finished_ = true;
    onCancel();
    if (window_) window_->close();
}

void MarkupEditorController::cancel() {
    if (finished_) return;
    finished_ = true;
    onCancel();
    if (window_) window_->close();
}

bool MarkupEditorController::closeRequested() {
    if (canvas_) canvas_->commitText(false);
    if (finished_ || model_->doc().items().empty()) return true;
    QMessageBox question(window_);
    question.setObjectName(QStringLiteral("markup.closeQuestion"));
    question.setIcon(QMessageBox::Question);
    question.setWindowTitle(window_ ? window_->windowTitle() : QString());
    question.setText(qL("Kas salvestada märgitud pilt?"));
    question.setInformativeText(qL("Algne pilt on igal juhul alles."));
    QPushButton* done = question.addButton(qL("Valmis"), QMessageBox::AcceptRole);
    done->setObjectName(QStringLiteral("markup.closeQuestion.done"));
    QPushButton* discard = question.addButton(qL("Ära salvesta"), QMessageBox::DestructiveRole);
    discard->setObjectName(QStringLiteral("markup.closeQuestion.discard"));
    QPushButton* keep = question.addButton(qL("Tühista"), QMessageBox::RejectRole);
    keep->setObjectName(QStringLiteral("markup.closeQuestion.keep"));
    question.setDefaultButton(done);
    question.setEscapeButton(keep);
    Dialogs::prepare(question, window_);
    question.exec();
    if (question.clickedButton() == discard) return true;
    if (question.clickedButton() != done) return false;
    // "Valmis": the window closes only when the annotations were saved (this close request then carries
    // it out).
    const std::vector<MarkupItem> items = model_->doc().items();
    if (items.empty() || !onDone(items)) return false;
    finished_ = true;
    return true;
}

void MarkupEditorController::willClose() {
    if (!finished_) {
        finished_ = true;
        onCancel();
    }
    if (!closedReported_) {
        closedReported_ = true;
        onClosed();
    }
}

}  // namespace korvanto
