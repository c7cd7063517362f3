#pragma once
// The floating main panel: a frameless tool window 460 wide whose height follows its content (at least
// 120), shown without taking focus, moved by dragging its background. Escape closes the open popovers
// first; with none open it hides the panel.
//
// A drag begins only once the pointer has travelled the platform's start-drag distance with the left
// button held, so a click or a tap never moves the panel, and it ends with the button. The panel moves
// itself, with or without a window manager: a manager's own move grabs the pointer and the keyboard, and
// one asked for just as the button comes up keeps the panel on the pointer (and the hot keys dead) until
// the next click.
//
// Notices of the window system about the panel's place and size are checked against the display before
// they count (a stale or stray one is undone and never taken for a move by the user).
//
// Main thread.

#include <QPoint>
#include <QRect>
#include <QPointer>
#include <QWidget>

namespace korvanto {

class LumbrevixPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int panelWidth = 460;

    explicit LumbrevixPanel(QWidget* parent = nullptr);

    // The hosted content (owned by the panel); its height decides the panel's.
    void setContent(QWidget* content);
    QWidget* content() const { return content_; }
    // Resizes to the content's height for 460 px (at least 120, a change of 0.5 or less ignored) keeping
    // the top-left corner.
    void fitToContent();
    // Kept above other windows (true) or stacked normally.
    void setPinned(bool pinned);
    // True while the application itself moves or resizes the panel (its moves are not user drags).
    bool repinning() const { return repinning_; }
    // Moves the top-left corner as the application's own move.
    void placeAt(QPoint topLeft);
    // Whether the left button is held now (the pointer's state on the display).
    static bool leftButtonHeld();

Q_SIGNALS:
    // The panel moved while nobody but the user could have moved it (not during `placeAt` or a fit).
    void movedByUser(QPoint topLeft);
    // The panel's own drag asked the window system for this place: a move by the user for certain, told
    // when the pointer moves, before the window system confirms the move (a window manager confirms it
    // later, on a busy machine after the button is released).
    void draggedTo(QPoint topLeft);
    // Escape with no popover open.
    void escapePressed();

protected:
    void keyPressEvent(QKeyEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void moveEvent(QMoveEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent*) override;

private:
    void queueFit();
    // Whether the toolkit's idea of the panel's place and size is the display's. A notice of the window
    // system that was stale (a window manager's late confirmation) or not true at all (any client may
    // send one) made it wrong: the toolkit is given the display's geometry again, so that no later fit or
    // move sends the panel to the place the notice named.
    bool matchesDisplay();
    QPointer<QWidget> content_;
    bool repinning_ = false;
    bool fitQueued_ = false;
    bool pressed_ = false;   // the left button went down on the background; no drag yet
    bool dragging_ = false;  // the panel follows the pointer
    QRect settled_;          // the geometry last asked for by the panel or confirmed by the display
    QPoint pressGlobal_;
    QPoint dragOffset_;
};

}  // namespace korvanto
