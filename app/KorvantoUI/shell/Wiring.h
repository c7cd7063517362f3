#pragma once
// The application's wiring, made once at launch: the bridge object's action slots and the recording
// controller's hooks are filled (so the panel reaches the application, and the controller reaches the
// microphone monitor and the activity recorder), the controller's and the preferences' published values
// are followed for the life of the process, the three global hot keys are registered from the
// preferences, and the 0.1 s level timer runs.
//
// Main thread; one per process, living as long as the event loop. Every action handed to another object
// holds this object weakly and does nothing once it is gone.

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "app/KorvantoApp/engines/MicMonitor.h"
#include "app/KorvantoApp/model/Watch.h"
#include "app/KorvantoApp/shell/LevelTicker.h"
#include "app/KorvantoApp/takes/CameraFile.h"

class QScreen;

namespace korvanto {

class AreaActions;
class CameraBubble;
class ActivityHooks;
class PictureDesk;
class AppSettings;
struct CaptureOptions;
struct Phase;
class HotKeyCenter;
class OverlayCenter;
class RecorderModel;
class Shell;

class AppWiring : public QObject {
    Q_OBJECT
public:
    // What the wiring asks of the application's windows.
    struct Windows {
        std::function<void()> showPanel;
        std::function<void()> hidePanel;
        std::function<bool()> panelVisible;
        std::function<void()> beep;  // a refused request
        std::function<void()> reloadLibrary;  // the recordings list, after a delivery or a new save folder
    };
    // The facilities the wiring uses; left empty, the live ones are made (tests give their own).
    struct Parts {
        HotKeyCenter* hotkeys = nullptr;                // default: the process's `HotKeyCenter::shared()`
        std::unique_ptr<MicMeter> meter;                // default: a `MicMonitor`
        std::shared_ptr<ActivityHooks> activity;        // default: the live activity recorder
        bool liveActivity = true;                       // false: no activity recorder at all
        std::string version;                            // the version written into activity logs
        OverlayCenter* overlays = nullptr;              // the screen overlays; none: drawing is refused
        // The separate camera file: the camera bubble as its frame source, and the makers of its
        // recorder and of its microphone (`setCameraBubble` fills all three with the live ones).
        std::shared_ptr<CameraFrameSource> cameraFrames;
        CameraFileRecorderFactory cameraFileFactory;
        std::function<std::shared_ptr<CameraMicSource>(const std::optional<std::string>& micUID)> cameraMicFactory;
    };

    AppWiring(AppSettings& settings, Shell& shell, std::shared_ptr<RecorderModel> model, Windows windows,
              Parts parts);
    ~AppWiring() override;
    // The wiring of the application's own windows and the live facilities.
    static std::unique_ptr<AppWiring> forApplication(AppSettings& settings, Shell& shell,
                                                     std::shared_ptr<RecorderModel> model, class Application& app,
                                                     const std::string& version);

    // The launch's share, in this order: `wireShell`, `wireModel`, `wireTools`, `registerHotkeys`,
    // `startLevelTimer`.
    void launch();

    void wireShell();
    void wireModel();
    void wireTools();
    // (Re-)registers ids 1 to 3 from the preferences and publishes the problems in the bridge object's
    // `hotkeyNotices` (replacing the previous list): a shortcut another program holds, one that could not
    // be held, and one whose modifier key another program keeps. The first problems of the run are told
    // on the panel too, once, with the way to another shortcut; while the panel still shows them, they
    // follow each registration (a shortcut chosen anew that works takes its notice away).
    void registerHotkeys();
    void startLevelTimer();

    // The record command of the record hot key and the status menu: with a picture series running the
    // panel turns to pictures and shows; an unusable area asks for an area; otherwise record or stop.
    void recordOrStop();
    // The drawing command (hot key 3): while recording or paused in a display or area recording, starts
    // the overlays when they are not up (forced) and switches drawing; otherwise a beep.
    void toggleDrawingFromAnywhere();
    // Starts the overlays for starting, recording and paused (when they are not up and the mode has
    // them); stops them in every other phase.
    void updateOverlay(const Phase& phase);
    // Called by the controller before a recording starts; no question is ever shown.
    void askActivityLogConsentIfNeeded() {}

    // The camera bubble: re-applied on camera and mode changes, moved onto the recorded screen at a
    // display or area start, closed at the end when the preferences say so, the window of camera mode
    // and the frame source of camera files (with the live recorder and microphone). Before `launch`.
    void setCameraBubble(std::shared_ptr<CameraBubble> bubble);
    CameraBubble* cameraBubble() const { return bubble_.get(); }

    // The picture road (stills, the self-timer, series), when the application has one.
    void setPictures(std::unique_ptr<PictureDesk> pictures);
    PictureDesk* pictures() const { return pictures_.get(); }
    // The area selector, countdown disc and area frame; without them area actions beep.
    void setAreas(std::unique_ptr<AreaActions> areas);
    AreaActions* areas() const { return areas_.get(); }

    // Whether the save folder holds a recording to share, as last found off the main thread; refreshed at
    // the launch, after each recording and at every opening of the status menu (for the next one).
    bool shareAvailable() const { return shareAvailable_; }
    void refreshShareAvailability();

    LevelTicker& ticker() { return *ticker_; }
    MicMeter& meter() { return *meter_; }

private:
    void phaseChanged(const Phase& phase);
    void applyCamera();
    QScreen* recordedScreen() const;
    void startOverlays(bool force);
    void openActivityLog(const std::filesystem::path& dir, const std::string& id, const CaptureOptions& options);

    AppSettings& settings_;
    Shell& shell_;
    std::shared_ptr<RecorderModel> model_;
    Windows windows_;
    HotKeyCenter* hotkeys_;
    std::unique_ptr<MicMeter> meter_;
    std::shared_ptr<ActivityHooks> activity_;
    std::string version_;
    std::shared_ptr<CameraBubble> bubble_;
    std::shared_ptr<CameraFrameSource> cameraFrames_;
    CameraFileRecorderFactory cameraFileFactory_;
    std::function<std::shared_ptr<CameraMicSource>(const std::optional<std::string>&)> cameraMicFactory_;
    std::unique_ptr<LevelTicker> ticker_;
    QTimer levelTimer_;
    std::unique_ptr<PictureDesk> pictures_;
    std::unique_ptr<AreaActions> areas_;
    OverlayCenter* overlays_ = nullptr;
    std::vector<Watch> bag_;
    bool shareAvailable_ = false;
    bool hotkeyNoticesOnPanel_ = false;  // the panel has told this run's shortcut problems
    std::vector<LText> hotkeyNoticesShown_;  // what of them the panel was last given, its way line included
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace korvanto
