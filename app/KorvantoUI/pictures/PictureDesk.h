#pragma once
// The application's picture road: taking, saving and announcing stills (the panel's picture button, the
// status menu's whole-screen picture, the tools popover's screenshot), the self-timer in front of them
// with its seconds panel and Escape grab, and picture series with their feedback. It fills the bridge
// object's picture slots (`install`); the shell gives it the panel and its own operations through
// `Context`.
//
// The application owns one for the life of the process. Main thread only.

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "app/KorvantoApp/pictures/PictureSeries.h"
#include "app/KorvantoApp/pictures/PictureTimer.h"
#include "app/KorvantoApp/pictures/StillCapture.h"
#include "app/KorvantoUI/pictures/PictureWindows.h"

class QScreen;

namespace korvanto {

class AppSettings;
class HotKeyCenter;
class MarkupEditorController;
class RecorderModel;
class ScreenLockState;
class ScreenSource;
class Shell;

class PictureDesk {
public:
    // What an area selection is for.
    enum class AreaJob { photo, video, series };

    struct Context {
        AppSettings* settings = nullptr;
        Shell* shell = nullptr;
        RecorderModel* model = nullptr;
        std::function<QWidget*()> panel;         // the floating panel, or null
        std::function<void()> showPanel;         // the shell's panel opener (its placement rules)
        std::function<void()> reloadLibrary;
        std::function<void()> beep;
        // Windows of ours that stills must show (the camera bubble, the on-screen drawing).
        std::function<bool(QWidget*)> keepInStills;
        // The area selector for a job (area mode); none: area pictures beep.
        std::function<void(AreaJob)> captureArea;
        HotKeyCenter* hotkeys = nullptr;         // the Escape grab while the self-timer counts
    };

    explicit PictureDesk(Context context);
    ~PictureDesk();
    PictureDesk(const PictureDesk&) = delete;
    PictureDesk& operator=(const PictureDesk&) = delete;

    // Fills the bridge object's slots: takePicture, cancelPictureTimer, startSeries, stopSeries,
    // takeScreenshot, and its `series`.
    void install();

    // One picture now: captured, saved, announced in the bridge object's notice; from a menu or the panel
    // (`fromMenu`) also on the clipboard with a toast, or the error toast.
    Task<void> takeScreenshot(std::optional<SavedArea> area, bool fromMenu, std::optional<std::uint32_t> displayID,
                              std::optional<std::uint32_t> windowID);
    // The status menu's "Pilt tervest ekraanist": the display showing the menu, after the self-timer.
    void menuPhotoScreen(std::optional<std::uint32_t> displayID);
    // The panel's picture button: cancels a running countdown, else a picture of the chosen target after
    // the self-timer.
    void takePictureFromPanel();
    void cancelPictureTimer();
    // The self-timer road: `action` after `pictureDelay` seconds; the panel comes back afterwards (and
    // after a cancel) when `restorePanel`.
    void afterPictureDelay(bool restorePanel, QScreen* screen, std::function<Task<void>()> action);
    // An area chosen for a picture or a series (the area selector's answer): 0.12 s later the picture
    // after the self-timer (the panel back afterwards when it was visible before the selection), or the
    // series start.
    void areaChosen(AreaJob job, const SavedArea& area, bool panelWasVisible);
    // The panel's series button, and the series start after the self-timer.
    void startSeries();
    void beginSeries(std::optional<SavedArea> area, std::optional<std::uint32_t> displayID,
                     std::optional<std::uint32_t> windowID, QScreen* screen);
    // Ends the series as stopped by the user; the panel comes back when it was shown before the series.
    void stopSeries();
    // The program quits: a running series ends as stopped by the user (its record closed), and `then` runs
    // once a picture still being written is in place (at most 5 s later), at once when none is.
    void endSeriesForQuit(std::function<void()> then);

    // The markup editor for a saved picture (`pictureMarkup` on): "Valmis" saves the annotated picture
    // over `file` and copies it, "Tühista" copies the picture as it was; a toast follows either. The panel
    // hides while editors are open and comes back when the last one closes, if it was visible.
    void openMarkup(const StillPicture& image, const std::filesystem::path& file, double scale, bool jpg,
                    QScreen* screen);
    const std::set<MarkupEditorController*>& markupEditors() const { return markupEditors_; }

    PictureSeries& series() { return *series_; }
    PictureTimer& timer() { return *timer_; }
    ShotToast& toast() { return toast_; }
    PictureTimerHUD& timerPanel() { return hud_; }
    StillCapture& capture() { return *capture_; }

    // The screen showing a display (by the screen source's id), or null.
    QScreen* screenFor(std::optional<std::uint32_t> displayID) const;
    // The display (screen source's id) holding a point of the desktop, or nothing.
    std::optional<std::uint32_t> displayAt(QPoint point) const;

private:
    bool panelVisible() const;
    QScreen* panelScreen() const;
    void restorePanel();
    void beep();

    Context context_;
    std::unique_ptr<ScreenSource> screens_;  // display geometry and the screen saver state
    std::shared_ptr<ScreenLockState> lockState_;
    std::shared_ptr<StillCapture> capture_;
    std::unique_ptr<PictureSeries> series_;
    std::unique_ptr<PictureTimer> timer_;
    ShotToast toast_;
    PictureTimerHUD hud_;
    QPointer<QScreen> timerScreen_;
    QPointer<QScreen> seriesScreen_;
    std::set<MarkupEditorController*> markupEditors_;  // open editors, deleted when their window closes
    bool showPanelAfterMarkup_ = false;
    bool panelBeforeSeries_ = false;  // the panel showed when the last series was asked for
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace korvanto
