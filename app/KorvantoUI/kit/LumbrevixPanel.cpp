#include "app/KorvantoUI/kit/LumbrevixPanel.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "app/KorvantoApp/settings/PanelPlacement.h"
#include "app/KorvantoUI/kit/Popover.h"
#include "app/KorvantoUI/kit/X11.h"

namespace korvanto {
LumbrevixPanel::LumbrevixPanel(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint) {
    setObjectName("panel");
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11NetWmWindowTypeUtility);
    setFixedWidth(panelWidth);
    resize(panelWidth, 300);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetNoConstraint);
}

void LumbrevixPanel::setContent(QWidget* content) {
    if (content_) {
        content_->removeEventFilter(this);
        delete content_.data();
    }
    content_ = content;
    if (!content) return;
    layout()->addWidget(content);
    content->installEventFilter(this);
    fitToContent();
}

void LumbrevixPanel::fitToContent() {
    fitQueued_ = false;
    if (!content_) return;
    if (QLayout* inner = content_->layout()) inner->activate();
    const int wanted = qMax(content_->minimumHeight(), content_->hasHeightForWidth() ? content_->heightForWidth(panelWidth)
                                                                                    : content_->sizeHint().height());
    const auto height = PanelPlacement::fittedHeight(this->height(), wanted);
    if (!height) return;
    const QPoint topLeft = pos();
    repinning_ = true;
    setFixedHeight(static_cast<int>(*height));
    move(topLeft);
    repinning_ = false;
    settled_ = geometry();
}

void LumbrevixPanel::setPinned(bool pinned) {
    X11::setStaysOnTop(this, pinned);  // a visible window is hidden by the change
}

void LumbrevixPanel::placeAt(QPoint topLeft) {
    repinning_ = true;
    move(topLeft);
    repinning_ = false;
    settled_ = geometry();
}

bool LumbrevixPanel::leftButtonHeld() { return X11::leftButtonHeld(); }

void LumbrevixPanel::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        if (PanelPopovers::shared().open() > 0)
            PanelPopovers::shared().closeAll();
        else
            Q_EMIT escapePressed();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void LumbrevixPanel::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    pressed_ = true;
    pressGlobal_ = event->globalPosition().toPoint();
    dragOffset_ = pressGlobal_ - pos();
}

void LumbrevixPanel::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) {
        // The release went elsewhere (a popup took it): no drag outlives the button.
        pressed_ = dragging_ = false;
        return;
    }
    const QPoint global = event->globalPosition().toPoint();
    if (!dragging_) {
        if (!pressed_ || (global - pressGlobal_).manhattanLength() < QApplication::startDragDistance()) return;
        dragging_ = true;
    }
    // The grip stays where the button went down.
    const QPoint target = global - dragOffset_;
    if (target == pos()) return;
    move(target);
    settled_ = geometry();
    Q_EMIT draggedTo(target);
}

void LumbrevixPanel::mouseReleaseEvent(QMouseEvent* event) {
    pressed_ = dragging_ = false;
    QWidget::mouseReleaseEvent(event);
}

void LumbrevixPanel::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (repinning_ || !isVisible()) return;
    // The window system's word (not the panel's own move): believed once the display agrees.
    if (event->spontaneous() && !dragging_ && !matchesDisplay()) return;
    Q_EMIT movedByUser(pos());
}

void LumbrevixPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (event->spontaneous() && !repinning_ && !dragging_ && isVisible()) matchesDisplay();
}

bool LumbrevixPanel::matchesDisplay() {
    const std::optional<QRect> real = X11::geometryOnDisplay(this);
    if (!real || real->isEmpty() || *real == geometry()) {
        settled_ = geometry();
        return true;
    }
    // Given back only when the display still shows the panel where it last was for certain: while moves
    // of its own are on their way the display's answer may be one of them, and the last one asked for
    // must stay the last.
    if (*real == settled_) {
        repinning_ = true;
        setGeometry(*real);
        repinning_ = false;
    }
    return false;
}

void LumbrevixPanel::queueFit() {
    if (fitQueued_) return;
    fitQueued_ = true;
    QTimer::singleShot(0, this, &LumbrevixPanel::fitToContent);
}

bool LumbrevixPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == content_ && event->type() == QEvent::LayoutRequest) queueFit();
    return QWidget::eventFilter(watched, event);
}

bool LumbrevixPanel::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest) queueFit();
    return QWidget::event(event);
}

void LumbrevixPanel::paintEvent(QPaintEvent*) {
    // The background is the content's; nothing of the window shows around it.
}

}  // namespace korvanto
