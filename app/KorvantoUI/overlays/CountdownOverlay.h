#pragma once
// The countdown disc: the seconds left before a recording starts, as one large number on a dark disc in
// the middle of the screen about to be recorded. It takes no clicks (they reach what lies below) and is
// marked never to be recorded. One window per countdown: later numbers only change the digits.
//
// Main thread; one per application, driven by the delegate's observer of the controller's phase.

#include <QPointer>

class QScreen;
class QLabel;

namespace korvanto {

class OverlayWindow;

class CountdownOverlay {
public:
    static constexpr int side = 220;

    CountdownOverlay() = default;
    ~CountdownOverlay();
    CountdownOverlay(const CountdownOverlay&) = delete;
    CountdownOverlay& operator=(const CountdownOverlay&) = delete;

    // Shows `seconds` on `screen` (none: the primary screen; nothing when there is neither). The disc is
    // built, centred on that screen, only when none is shown; a shown one keeps its place.
    void show(int seconds, QScreen* screen = nullptr);
    // Removes the disc; the next `show` builds a new one.
    void hide();

    OverlayWindow* window() const { return window_; }

private:
    QPointer<OverlayWindow> window_;
    QPointer<QLabel> label_;
};

}  // namespace korvanto
