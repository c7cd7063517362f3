#pragma once
// The drawing bar: a small dark bar at the top of the recorded screen. Not drawing, it offers
// "Joonista" and, while marks exist, the trash button; drawing, the four tools, the five colours, undo,
// clear and "Valmis". It follows the overlay center's state and calls its operations. Never recorded
// (capture mark 0), above the ink window; the user may drag it anywhere by its background, and it keeps
// its top centre when its content changes.
//
// Main thread.

#include <QAbstractButton>
#include <QPointer>

#include "app/KorvantoUI/overlays/OverlayKit.h"

namespace korvanto {

class OverlayCenter;

class DrawBar : public OverlayWindow {
    Q_OBJECT
public:
    explicit DrawBar(OverlayCenter& center);

    // Centred across `available` (toolkit coordinates), its top 10 points below the top.
    void placeOn(const QRect& available);
    // Fits the bar to its content, keeping its horizontal centre and its top edge.
    void refit();
    // Shows the buttons of the center's state (drawing or not, marks, tool, colour).
    void refresh();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    QAbstractButton* add(QAbstractButton* button);
    OverlayCenter& center_;
    std::vector<QPointer<QWidget>> drawingOnly_;
    QWidget* start_ = nullptr;
    QWidget* clearDrawings_ = nullptr;
    QPoint topCentre_;  // kept by placing, re-fitting and the user's drags
    QPoint dragOffset_;
    bool dragging_ = false;
};

}  // namespace korvanto
