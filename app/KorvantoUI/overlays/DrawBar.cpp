#include "app/KorvantoUI/overlays/DrawBar.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/KorvantoApp/tools/ToolsLogic.h"
#include "app/KorvantoUI/kit/Symbols.h"
#include "app/KorvantoUI/kit/Text.h"
#include "app/KorvantoUI/overlays/OverlayCenter.h"

namespace korvanto {
namespace {

const QColor kSelected = QColor(59, 91, 219);

// The bar's buttons: an icon, a colour swatch, the "Valmis" capsule or the start button.
class BarButton : public QAbstractButton {
public:
    enum class Look { icon, swatch, done, start };
    BarButton(Look look, QString symbol, QString label, QWidget* parent)
        : QAbstractButton(parent), look_(look), symbol_(std::move(symbol)), label_(std::move(label)) {
        setCursor(Qt::ArrowCursor);
        setFocusPolicy(Qt::NoFocus);
        setFixedSize(sizeHint());
    }
    std::function<bool()> selected = [] { return false; };
    QColor swatch;

    QSize sizeHint() const override {
        switch (look_) {
            case Look::icon: return {30, 28};
            case Look::swatch: return {26, 28};
            case Look::done: {
                const QFontMetrics m(textFont());
                return {m.horizontalAdvance(label_) + 24, m.height() + 12};
            }
            case Look::start: {
                const QFontMetrics m(textFont());
                return {13 + 6 + m.horizontalAdvance(label_) + 20, std::max(13, m.height()) + 12};
            }
        }
        return {30, 28};
    }

protected:
    static QFont textFont() {
        QFont f;
        f.setPixelSize(13);
        f.setWeight(QFont::DemiBold);
        return f;
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor ink = QColor::fromRgbF(1, 1, 1, isEnabled() ? 0.92f : 0.3f);
        switch (look_) {
            case Look::icon:
                if (selected()) {
                    p.setPen(Qt::NoPen);
                    p.setBrush(kSelected);
                    p.drawRoundedRect(rect(), 7, 7);
                }
                p.drawPixmap(QRect((width() - 16) / 2, (height() - 16) / 2, 16, 16), Symbols::pixmap(symbol_, ink, 16, devicePixelRatioF()));
                break;
            case Look::swatch: {
                const QPointF c = QRectF(rect()).center();
                p.setPen(Qt::NoPen);
                p.setBrush(swatch);
                p.drawEllipse(c, 8, 8);
                const bool chosen = selected();
                p.setBrush(Qt::NoBrush);
                p.setPen(QPen(QColor::fromRgbF(1, 1, 1, chosen ? 0.95f : 0.25f), chosen ? 2 : 1));
                p.drawEllipse(c, 11, 11);
                break;
            }
            case Look::done:
                p.setPen(Qt::NoPen);
                p.setBrush(kSelected);
                p.drawRoundedRect(rect(), height() / 2.0, height() / 2.0);
                p.setPen(Qt::white);
                p.setFont(textFont());
                p.drawText(rect(), Qt::AlignCenter, label_);
                break;
            case Look::start: {
                p.drawPixmap(QRect(10, (height() - 13) / 2, 13, 13), Symbols::pixmap(symbol_, ink, 13, devicePixelRatioF()));
                p.setPen(ink);
                QFont f = textFont();
                f.setWeight(QFont::Medium);
                p.setFont(f);
                p.drawText(rect().adjusted(10 + 13 + 6, 0, -10, 0), Qt::AlignVCenter | Qt::AlignLeft, label_);
                break;
            }
        }
    }

private:
    Look look_;
    QString symbol_;
    QString label_;
};

BarButton* makeButton(BarButton::Look look, const QString& symbol, const char* label, const char* help, const QString& id,
                      QWidget* parent) {
    auto* b = new BarButton(look, symbol, look == BarButton::Look::icon || look == BarButton::Look::swatch ? qL(label) : qL(label), parent);
    b->setObjectName(id);
    b->setToolTip(qL(help ? help : label));
    b->setAccessibleName(qL(label));
    return b;
}

QWidget* separator(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedSize(5, 20);
    line->setAttribute(Qt::WA_TransparentForMouseEvents);
    line->setAutoFillBackground(false);
    struct Paint : QObject {
        using QObject::QObject;
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() != QEvent::Paint) return false;
            QPainter p(static_cast<QWidget*>(o));
            p.fillRect(QRect(2, 0, 1, 20), QColor::fromRgbF(1, 1, 1, 0.12f));
            return true;
        }
    };
    line->installEventFilter(new Paint(line));
    return line;
}

}  // namespace

DrawBar::DrawBar(OverlayCenter& center)
    : OverlayWindow({OverlayLevel::drawingBar, CaptureMark::never, true, false, false}), center_(center) {
    setObjectName("drawBar");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 5, 6, 5);
    row->setSpacing(6);
    // The bar sizes itself (`refit`), keeping its top centre; the layout never resizes it on its own.
    row->setSizeConstraint(QLayout::SetNoConstraint);

    struct Tool {
        DrawTool tool;
        const char* symbol;
        const char* label;
    };
    const Tool tools[] = {{DrawTool::pen, "pencil.tip", "Pliiats"},
                          {DrawTool::arrow, "arrow.up.right", "Nool"},
                          {DrawTool::rect, "rectangle", "Kast"},
                          {DrawTool::text, "textformat", "Tekst"}};
    for (const Tool& t : tools) {
        auto* b = makeButton(BarButton::Look::icon, t.symbol, t.label, nullptr,
                             "draw." + QString::fromUtf8(DrawTools::rawValue(t.tool).data()), this);
        const DrawTool tool = t.tool;
        b->selected = [this, tool] { return center_.tool() == tool; };
        connect(b, &QAbstractButton::clicked, this, [this, tool] { center_.setTool(tool); });
        row->addWidget(b);
        drawingOnly_.emplace_back(b);
    }
    drawingOnly_.emplace_back(separator(this));
    row->addWidget(drawingOnly_.back());
    for (int i = 0; i < DrawPalette::count; ++i) {
        auto* b = makeButton(BarButton::Look::swatch, {}, DrawPalette::colors[i].name, nullptr,
                             "draw.color." + QString::number(i), this);
        const ColorRGB c = DrawPalette::colors[i].color;
        b->swatch = QColor::fromRgbF(float(c.red), float(c.green), float(c.blue));
        b->selected = [this, i] { return center_.chosenColor() == i; };
        connect(b, &QAbstractButton::clicked, this, [this, i] { center_.chooseColor(i); });
        row->addWidget(b);
        drawingOnly_.emplace_back(b);
    }
    drawingOnly_.emplace_back(separator(this));
    row->addWidget(drawingOnly_.back());
    auto* undo = makeButton(BarButton::Look::icon, "arrow.uturn.backward", "Võta tagasi (Ctrl+Z)", nullptr, "draw.undo", this);
    connect(undo, &QAbstractButton::clicked, this, [this] { center_.undo(); });
    auto* clear = makeButton(BarButton::Look::icon, "trash", "Kustuta kõik", nullptr, "draw.clear", this);
    connect(clear, &QAbstractButton::clicked, this, [this] { center_.clearAll(); });
    auto* done = makeButton(BarButton::Look::done, {}, "Valmis", "Lõpeta joonistamine (Esc)", "draw.done", this);
    connect(done, &QAbstractButton::clicked, this, [this] { center_.setDrawing(false); });
    for (QWidget* w : {static_cast<QWidget*>(undo), static_cast<QWidget*>(clear), static_cast<QWidget*>(done)}) {
        row->addWidget(w);
        drawingOnly_.emplace_back(w);
    }

    auto* start = makeButton(BarButton::Look::start, "pencil.tip", "Joonista",
                             "Joonista ekraanile – joonistus tuleb salvestusse. Esc lõpetab.", "draw.start", this);
    connect(start, &QAbstractButton::clicked, this, [this] { center_.setDrawing(true); });
    row->addWidget(start);
    start_ = start;
    // Not drawing, the trash button has its own name and text.
    auto* clearDrawings = makeButton(BarButton::Look::icon, "trash", "Kustuta joonistused", nullptr, "draw.clearDrawings", this);
    clearDrawings->setObjectName("draw.clear");
    connect(clearDrawings, &QAbstractButton::clicked, this, [this] { center_.clearAll(); });
    row->addWidget(clearDrawings);
    clearDrawings_ = clearDrawings;

    connect(&center_, &OverlayCenter::drawingChanged, this, [this] { refresh(); });
    connect(&center_, &OverlayCenter::markCountChanged, this, [this] { refresh(); });
    connect(&center_, &OverlayCenter::toolChanged, this, [this] { update(); for (auto& w : drawingOnly_) if (w) w->update(); });
    connect(&center_, &OverlayCenter::colorChanged, this, [this] { for (auto& w : drawingOnly_) if (w) w->update(); });
    refresh();
}

void DrawBar::refresh() {
    const bool drawing = center_.drawing();
    const bool marks = center_.markCount() > 0;
    for (auto& w : drawingOnly_)
        if (w) w->setVisible(drawing);
    for (const char* id : {"draw.undo"})
        if (auto* b = findChild<QAbstractButton*>(id)) b->setEnabled(marks);
    for (auto& w : drawingOnly_)
        if (w && w->objectName() == "draw.clear") w->setEnabled(marks);
    start_->setVisible(!drawing);
    clearDrawings_->setVisible(!drawing && marks);
    if (layout()) layout()->activate();
    center_.resizeBar();
}

void DrawBar::placeOn(const QRect& available) {
    refresh();
    layout()->activate();
    topCentre_ = QPoint(available.x() + available.width() / 2, available.y() + 10);
    refit();
}

void DrawBar::refit() {
    layout()->activate();
    const QSize size = layout()->sizeHint();
    setGeometry(topCentre_.x() - size.width() / 2, topCentre_.y(), size.width(), size.height());
}

void DrawBar::resizeEvent(QResizeEvent* event) {
    OverlayWindow::resizeEvent(event);
    if (!compositorPresent()) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 12, 12);
        setShape(QRegion(path.toFillPolygon().toPolygon()));
    }
}

void DrawBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(rect(), Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.1f), 1));
    p.setBrush(QColor::fromRgbF(27 / 255.0f, 26 / 255.0f, 34 / 255.0f, 0.94f));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

void DrawBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    dragging_ = true;
    dragOffset_ = event->globalPosition().toPoint() - pos();
}

void DrawBar::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) return;
    move(event->globalPosition().toPoint() - dragOffset_);
    topCentre_ = QPoint(x() + width() / 2, y());
}

void DrawBar::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }

}  // namespace korvanto
