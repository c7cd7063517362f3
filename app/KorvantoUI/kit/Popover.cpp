#include "app/KorvantoUI/kit/Popover.h"

#include <QKeyEvent>
#include <QScreen>
#include <algorithm>
#include <QVBoxLayout>

namespace korvanto {

PanelPopovers& PanelPopovers::shared() {
    static PanelPopovers* instance = new PanelPopovers;
    return *instance;
}

PanelPopover::PanelPopover(const Palette& p, QWidget* content, QWidget* anchor)
    : QFrame(anchor, Qt::Popup), anchor_(anchor) {
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, p.bg);
    colours.setColor(QPalette::WindowText, p.text);
    setPalette(colours);
    setStyleSheet(QStringLiteral("korvanto--PanelPopover{border:1px solid %1;border-radius:8px;}").arg(p.line.name()));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    if (content) layout->addWidget(content);
    connect(&PanelPopovers::shared(), &PanelPopovers::closeAllRequested, this, &QWidget::close);
}

PanelPopover::~PanelPopover() {
    if (counted_) PanelPopovers::shared().hidden();
}

void PanelPopover::popUp() {
    place();
    show();
}

bool PanelPopover::event(QEvent* event) {
    const bool handled = QFrame::event(event);
    // Content that changes while it shows (a list filled after the opening, a row shown or hidden) gets
    // the height it needs now: a window keeps its size by itself, and squeezes its wrapped texts.
    if (event->type() == QEvent::LayoutRequest && isVisible()) place();
    return handled;
}

void PanelPopover::place() {
    adjustSize();
    if (anchor_) {
        QPoint at = anchor_->mapToGlobal(QPoint(0, anchor_->height() + 4));
        // A popover never runs off its screen: without room below the anchor it opens above it.
        if (const QScreen* screen = anchor_->screen()) {
            const QRect room = screen->availableGeometry();
            if (at.y() + height() > room.bottom() + 1) {
                const int above = anchor_->mapToGlobal(QPoint(0, 0)).y() - 4 - height();
                at.setY(above >= room.top() ? above : std::max(room.top(), room.bottom() + 1 - height()));
            }
            at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() + 1 - width())));
        }
        move(at);
    }
}

void PanelPopover::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    if (!counted_) {
        counted_ = true;
        PanelPopovers::shared().shown();
    }
}

void PanelPopover::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    if (counted_) {
        counted_ = false;
        PanelPopovers::shared().hidden();
    }
}

void PanelPopover::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        PanelPopovers::shared().closeAll();
        event->accept();
        return;
    }
    QFrame::keyPressEvent(event);
}

}  // namespace korvanto
