#pragma once
// The one owner of what is drawn over the screen while a display or an area is recorded: the ink
// window with its canvas (marks, click rings, the keystroke caption) and the drawing bar. It decides
// which of them exist, follows the desktop's clicks and keys through the shared input monitor, switches
// the drawing mode and publishes its state (signals) to the drawing bar and the tools popover.
//
// Clicks and keys come from the process's one `InputMonitor` (raw events on its own thread), handed to
// the main thread here. A click on this process's ink window or drawing bar draws no ring; one on
// another window of the process (the panel) does. Keys typed while this process holds the keyboard
// focus are never captioned. While the accessibility focus is known to be a password field, keys that
// would be typed text change nothing; combinations and special keys still show.
//
// The active window of the desktop is followed (_NET_ACTIVE_WINDOW): when drawing ends the window that
// was active before is activated again, unless it is gone.
//
// Main thread only; `shared()` lives as long as the process.

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/KorvantoApp/settings/SettingsTypes.h"
#include "app/KorvantoApp/tools/ScreenMap.h"
#include "app/KorvantoApp/tools/ToolsLogic.h"

class QKeyEvent;
class QScreen;

namespace korvanto {

class A11yClient;
class AppSettings;
class DrawBar;
class InkWindow;
class InputMonitor;
class OverlayCanvas;
class RootWindowWatch;

class OverlayCenter : public QObject {
    Q_OBJECT
public:
    // Where input and trust come from; left empty, the live ones are used.
    struct Sources {
        std::shared_ptr<InputMonitor> input;          // default: `sharedInputMonitor()`
        std::function<bool()> secureInput;            // default: a password field, a keyboard grab or a terminal without echo
        std::function<bool()> keyAccess;              // default: `KeyAccess::preflight()`
        bool followActiveWindow = true;               // follow _NET_ACTIVE_WINDOW
    };

    static OverlayCenter& shared();
    OverlayCenter();
    explicit OverlayCenter(Sources sources);
    ~OverlayCenter() override;

    bool active() const { return active_; }
    bool drawing() const { return drawing_; }
    DrawTool tool() const { return tool_; }
    void setTool(DrawTool tool);
    int markCount() const { return markCount_; }
    bool keysTrusted() const { return keysTrusted_; }
    AppSettings* settings() const { return settings_; }
    // The colour the bar shows as chosen: the stored drawing colour clamped to the palette, 0 without
    // preferences.
    int chosenColor() const;
    // The bar's colour choice: stored, and used for the marks drawn from now on.
    void chooseColor(int index);

    // Tears down what exists, then (unless `force` is false and clicks, keys and the drawing bar are all
    // off) builds the ink window over the display and, with the drawing-bar preference or `force`, the
    // bar. `area` as a stored area holds it: display-local device pixels; nothing is built for a display
    // that has no screen.
    void start(AppSettings& settings, std::uint32_t displayID, std::optional<RectD> area, bool force);
    // Removes every window and listener; drawing ends; `active` false, `markCount` 0. Keeps `settings`.
    void stop();
    // Re-applies the caption and drawing-bar preferences to running overlays.
    void syncTools();
    void setDrawing(bool on);
    void clearAll();
    void undo();
    void refreshTrust();
    // The windows a still picture must show: the ink window's X id while it exists.
    std::vector<std::uint32_t> recordedWindowNumbers() const;
    static bool supports(RecordMode mode);

    // The caption path: runs the caption logic and shows the result; hides it 1.8 s after the last key.
    void showKey(const KeyStroke& stroke);
    // A click at root pixel coordinates, as the input monitor reports it.
    void handleClick(double rootX, double rootY, int button, int clickCount, bool own, bool control);

    InkWindow* window() const;
    OverlayCanvas* canvas() const;
    DrawBar* bar() const;
    QRect screenGeometry() const { return screenGeometry_; }
    const RectD& target() const { return target_; }
    // The window that drawing will re-activate when it ends (tests).
    std::optional<std::uint32_t> lastOtherWindow() const { return lastOtherApp_; }

    // Re-fits the drawing bar to its content on a later turn, keeping its top centre.
    void resizeBar();

Q_SIGNALS:
    void activeChanged();
    void drawingChanged();
    void toolChanged();
    void markCountChanged();
    void keysTrustedChanged();
    void colorChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setActive(bool active);
    void setMarkCount(int count);
    void showBar();
    void removeBar();
    void installListeners();
    void removeListeners();
    void handleKey(const KeyStroke& stroke);
    // Whether a key that reached the ink window while drawing goes on (true) or is used here (false).
    bool drawingKey(QKeyEvent* event);
    void activeWindowChanged();
    void hideCaption();

    Sources sources_;
    AppSettings* settings_ = nullptr;
    bool active_ = false;
    bool drawing_ = false;
    DrawTool tool_ = DrawTool::pen;
    int markCount_ = 0;
    bool keysTrusted_ = false;

    std::unique_ptr<InkWindow> window_;
    std::unique_ptr<DrawBar> bar_;
    std::uint64_t inputToken_ = 0;
    std::shared_ptr<RootWindowWatch> rootWatch_;
    std::uint64_t rootToken_ = 0;
    KeyCaption caption_;
    QTimer captionHide_;
    std::uint32_t displayID_ = 0;
    QPointer<QScreen> screen_;
    QRect screenGeometry_;
    // The displays as the overlays started: input events come in root pixels, the canvas is in points.
    ScreenMap screens_;
    RectD target_;
    std::optional<std::uint32_t> lastOtherApp_;
    std::optional<std::uint32_t> previousApp_;
    bool resizeQueued_ = false;

    // The accessibility client, opened off the main thread; read by the input thread.
    struct A11yHolder {
        std::mutex lock;
        std::shared_ptr<A11yClient> client;
    };
    std::shared_ptr<A11yHolder> a11y_;
};

}  // namespace korvanto
