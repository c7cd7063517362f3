#pragma once
// The one base of the application's screen overlays (area selector, countdown disc, area frame and its
// bar): frameless windows that never take focus unless asked, on every desktop, above other windows in
// their level order, carrying the capture mark that keeps them out of recordings and pictures.
//
// The X side (mark, click-through, shapes, staying above, restacking) goes through the platform's
// `OverlayWindows` on a connection of its own; the window is created and the mark written on Qt's
// connection before it is first mapped. Without an X display the windows are plain Qt windows.
//
// `OverlayScreens` pairs the toolkit's screens with the screen source's display ids in a `ScreenMap`.
//
// Main thread.

#include <QPointer>
#include <QRegion>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/KorvantoApp/tools/ScreenMap.h"
#include "platform/desktop/OverlayWindows.h"

#include <QScreen>

namespace korvanto {

class RootWindowWatch;

// The Qt property on an overlay window that screen captures must show (capture mark 1), so that the
// application's marking of its own windows leaves the mark as it is.
inline constexpr const char* recordedWindowProperty = "lumbrevixRecorded";

class OverlayWindow : public QWidget {
    Q_OBJECT
public:
    struct Kind {
        OverlayLevel level = OverlayLevel::selector;
        CaptureMark mark = CaptureMark::never;
        bool bypassManager = true;  // override-redirect: no frame, no focus, placed exactly
        bool clickThrough = false;  // mouse input reaches the windows below
        bool takesFocus = false;
    };

    explicit OverlayWindow(Kind kind, QWidget* parent = nullptr);
    ~OverlayWindow() override;

    const Kind& kind() const { return kind_; }
    // Click-through at run time, without re-creating the window.
    void setClickThrough(bool through);
    // The visible shape (window coordinates); an empty region: the whole window.
    void setShape(const QRegion& region);

    // Maps the window (without activating anything) above the other overlays of lower levels and
    // restacks every shown overlay in level order.
    void showOverlay();

    // A compositing manager runs: translucency shows as such (followed while the program runs, see
    // `CompositorState`). A window made without one keeps its opaque form.
    static bool compositorPresent();
    // Raises every shown overlay in level order (call when another window may have covered one).
    static void restackAll();

protected:
    bool event(QEvent* event) override;

private:
    void prepareNative();
    Kind kind_;
    bool prepared_ = false;
};

// The platform's overlay calls, one connection per process; null without an X display.
OverlayWindows* overlayWindows();

// Whether a compositing manager runs, followed while the program runs: one that starts or goes away
// (also one killed) is told by `changed` on the main thread, from the desktop's watch (the owner notices of
// its selection). `recheck` asks the display at once. One per process; without an X display never present.
class CompositorState : public QObject {
    Q_OBJECT
public:
    static CompositorState& shared();
    bool present() const { return present_; }
    // Asks the display (one round trip); tells `changed` when the answer differs from the last.
    void recheck();

Q_SIGNALS:
    void changed(bool present);

private:
    CompositorState();
    bool present_ = false;
    std::shared_ptr<RootWindowWatch> watch_;
};

// The connected screens with the screen source's display ids, in the toolkit's order with the primary
// screen first. A screen no display matches (by name, else by its geometry in pixels) is left out.
struct OverlayScreens {
    ScreenMap map;
    std::vector<QPointer<QScreen>> screens;  // beside map.displays, one for one

    static OverlayScreens current();
    QScreen* screen(std::uint32_t displayID) const;
    // The display id of a screen; nothing when it has none.
    std::optional<std::uint32_t> displayID(const QScreen* screen) const;
};

}  // namespace korvanto
