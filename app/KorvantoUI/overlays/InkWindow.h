#pragma once
// The ink window: the one window of the application that recordings and pictures show. It covers the
// recorded display and holds the drawing canvas: the marks drawn on the screen (pen, arrow, box, text),
// the rings that highlight clicks and the keystroke caption along the bottom of the recorded rectangle.
//
// The window is always ARGB. With a compositing manager it shows translucent and unshaped. Without one
// an ARGB window shows every pixel opaque (its transparent parts black), so it is shaped (XShape bounding
// region) to what shows: the marks, the caption and each click ring's line, which is then painted
// opaque and hard-edged, filling its shape exactly (no disc inside, no dark fringe); the window is
// unmapped while nothing is to be seen. A compositing manager that starts or goes away while the window
// exists switches it between the two forms at once. The shape and the picture come from one step: each
// animation step fixes the rings' sizes, sets the shape from them and paints them before the next step.
//
// Outside drawing it lets every click through (an empty input region); while drawing it takes the mouse
// (its whole area, or a pointer grab where the shape would let clicks through, passing presses on the
// drawing bar on to it) and the keyboard (a keyboard grab, given to the text field while one is open).
//
// Main thread.

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <optional>
#include <vector>

#include "app/KorvantoApp/tools/ToolsLogic.h"
#include "app/KorvantoUI/overlays/OverlayKit.h"

namespace korvanto {

// The keystroke caption's state: its text and whether it shows.
class KeyPillModel : public QObject {
    Q_OBJECT
public:
    QString text() const { return text_; }
    bool visible() const { return visible_; }
    void setText(const QString& text);
    void setVisible(bool visible);
Q_SIGNALS:
    void changed();

private:
    QString text_;
    bool visible_ = false;
};

// The keystroke caption: the text in white on a dark rounded pill, centred across its band and 48
// points above the band's bottom. Clicks pass through it. The text is always plain text.
class KeyPillView : public QWidget {
    Q_OBJECT
public:
    KeyPillView(KeyPillModel& model, double size, QWidget* parent);
    // The pill's rectangle in this view's coordinates; empty while it is hidden.
    QRect pillRect() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    KeyPillModel& model_;
    double size_;
};

class OverlayCanvas : public QWidget {
    Q_OBJECT
public:
    // `target`: the recorded part of the canvas (canvas coordinates), where the caption goes.
    OverlayCanvas(const QRect& frame, const RectD& target, QWidget* parent);

    std::vector<Mark> marks;
    DrawTool tool() const { return tool_; }
    void setTool(DrawTool tool);
    int colorIndex() const { return colorIndex_; }
    // Any stored value; clamped to the palette wherever it is used.
    void setColorIndex(std::int64_t index) { colorIndex_ = DrawPalette::clamp(index); }
    bool drawing() const { return drawing_; }
    void setDrawing(bool drawing);
    std::function<void(int)> onMarksChanged;
    // While the canvas holds the pointer (no compositor): the other window of this process at a global
    // point (the drawing bar), which gets the press, drags and release there instead.
    std::function<QWidget*(QPoint global)> ownWindowAt;
    // Called whenever what the canvas shows changed (its window re-shapes itself).
    std::function<void()> onContentChanged;

    KeyPillModel& pill() { return pill_; }
    KeyPillView* pillView() const { return pillHost_; }
    QLineEdit* field() const { return field_; }
    const RectD& target() const { return target_; }

    void updateCursor();
    // Turns the open text field into a text mark (when not blank); closes it.
    void commitText();
    // Closes the open text field without a mark.
    void cancelText();
    // A click ring at `p` (canvas coordinates): blue for `right`, larger for `doubleClick`. Its life runs
    // from when it is first painted, so that a ring whose window a busy machine maps late still shows
    // whole; one never painted is dropped 2 s after the click.
    void ripple(QPointF p, bool right, bool doubleClick);
    // Marks changed from outside (undo, clear): repaint and report the count.
    void marksEdited();
    // One animation step (also run by the canvas's own frame timer): the rings advanced to now, the window
    // shaped to them, then painted.
    void step();

    // Rings as hard-edged lines only (no compositor): each ring's pixels are its shape's.
    void setOutlinesOnly(bool on);
    bool outlinesOnly() const { return outlinesOnly_; }
    // What shows now, in canvas coordinates: marks, the growing mark, rings (their lines only, with
    // outlines only; else their discs), caption.
    QRegion contentRegion() const;
    int rippleCount() const { return static_cast<int>(ripples_.size()); }
    // How far each ring has got through its life, 0…1 (0 until it is first painted).
    std::vector<double> rippleProgress() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    struct Ripple {
        QPointF at;
        QColor color;
        double radius = 27;
        QElapsedTimer clicked;
        QElapsedTimer age;  // since its first paint; not started before
        double progress() const;
    };
    // A ring as one step shows it: painted and shaped from these same values.
    struct RingFrame {
        QPointF at;
        QColor color;
        double radius = 0;
        double opacity = 0;
        // The ring's line as pixels (outlines only).
        QRegion line() const;
    };
    void stepRings();
    void beginText(QPointF p);
    void paintMark(QPainter& painter, const Mark& mark) const;
    void contentChanged();

    DrawTool tool_ = DrawTool::pen;
    int colorIndex_ = 0;
    bool drawing_ = false;
    RectD target_;
    std::optional<Mark> current_;
    std::vector<Ripple> ripples_;
    std::vector<RingFrame> ringFrames_;
    bool outlinesOnly_ = false;
    QTimer frames_;
    bool forward(QMouseEvent* event);
    QPointer<QWidget> forwardTo_;
    QPointer<QLineEdit> field_;
    QPointF fieldOrigin_;
    KeyPillModel pill_;
    KeyPillView* pillHost_ = nullptr;
};

class InkWindow : public OverlayWindow {
    Q_OBJECT
public:
    // Covers `screenGeometry` (toolkit coordinates); `target` in display-local points.
    InkWindow(const QRect& screenGeometry, const RectD& target);
    ~InkWindow() override;

    OverlayCanvas* canvas() const { return canvas_; }
    // Drawing: takes the mouse and the keyboard; otherwise lets everything through.
    void setTakesInput(bool takes);
    bool takesInput() const { return takesInput_; }
    // Shows the window (or, without a compositor, its shape: unmapped while nothing shows).
    void present();
    // Whether the window's keyboard grab holds (while taking input).
    bool keyboardGrabbed() const { return keyboardGrabbed_; }
    // Gives the keyboard grab to the text field while one is open, else to the canvas.
    void routeKeyboard();
    // Shaped to its content (no compositing manager) rather than translucent.
    bool shaped() const { return !composited_; }

private:
    void reshape();
    void followCompositor(bool present);
    bool composited_ = false;
    bool presented_ = false;
    OverlayCanvas* canvas_ = nullptr;
    bool takesInput_ = false;
    bool pointerGrabbed_ = false;
    bool keyboardGrabbed_ = false;
};

}  // namespace korvanto
