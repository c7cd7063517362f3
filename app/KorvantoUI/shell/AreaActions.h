#pragma once
// The delegate's area actions: choosing the recording area, the area of a take card, capturing an area
// as a picture, a video or a picture series, the countdown disc, and the area frame and bar refreshed
// on every tick of the level timer. Owns the one `AreaSelector`, `CountdownOverlay` and
// `AreaRecordHUD` of the application.
//
// The wiring calls `selectArea`, `selectTakeArea`, `captureArea` from the panel's actions,
// `refreshAreaHUD` from its 0.1 s level timer and `phaseChanged` from the controller's phase observer.
//
// Main thread; one per application.

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/KorvantoApp/controller/RecorderModel.h"
#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoApp/shell/Shell.h"
#include "app/KorvantoUI/overlays/AreaRecordHUD.h"
#include "app/KorvantoUI/overlays/AreaSelector.h"
#include "app/KorvantoUI/overlays/CountdownOverlay.h"
#include "app/KorvantoUI/overlays/OverlayKit.h"

namespace korvanto {

class AreaActions : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        std::function<bool()> panelVisible;
        std::function<void()> hidePanel;
        std::function<void()> showPanel;
        // The shell's still capture of an area.
        std::function<void(const SavedArea&)> takePicture;
        // The picture series on an area; absent until the series exists: the capture then ends after
        // the selection.
        std::function<void(const SavedArea&)> startSeries;
        // The system beep; the X bell when absent.
        std::function<void()> beep;
    };
    enum class Purpose { picture, video, series };

    AreaActions(std::shared_ptr<RecorderModel> model, AppSettings& settings, Shell& shell, Hooks hooks,
                QObject* parent = nullptr);
    ~AreaActions() override;

    // The pixel limits of a recording resolution.
    static AreaLimits limitsFor(Resolution resolution);

    // The panel's "choose area": initial area when usable, record callback that starts at once, the
    // completion arming the area.
    void selectArea();
    // A take card's area; beeps unless the selector is closed and a recording can start.
    void selectTakeArea(std::optional<SavedArea> initial, std::function<void(const SavedArea&)> done);
    // Area capture by purpose; beeps unless the selector is closed and a recording can start.
    void captureArea(Purpose purpose, bool rememberArea);
    // Decides the frame's look and the bar from the phase, mode, area and armed flag, and calls the HUD
    // only when that decision (with the whole elapsed seconds) changed.
    void refreshAreaHUD();
    // The countdown disc for the controller's phase.
    void phaseChanged(const Phase& phase);

    AreaSelector& selector() { return *selector_; }
    CountdownOverlay& countdown() { return *countdown_; }
    AreaRecordHUD& hud() { return *hud_; }
    // How many times `refreshAreaHUD` called the HUD.
    int hudUpdates() const { return hudUpdates_; }

private:
    const OverlayScreens& screens();
    void beep();
    void showPanelIfWas(bool was);
    void startRecording();

    std::shared_ptr<RecorderModel> model_;
    AppSettings& settings_;
    Shell& shell_;
    Hooks hooks_;
    std::unique_ptr<AreaSelector> selector_;
    std::unique_ptr<CountdownOverlay> countdown_;
    std::unique_ptr<AreaRecordHUD> hud_;
    std::optional<OverlayScreens> screens_;
    std::string lastKey_;
    int hudUpdates_ = 0;
};

}  // namespace korvanto
