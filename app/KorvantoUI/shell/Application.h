#pragma once
// The application around the panel: it owns the preferences' views (panel, tray item, settings and
// recordings windows), places and shows the panel, builds the status menu, answers a second launch,
// and quits only through the quit coordinator. The recording controller reaches it through the
// panel's model and the quit side; everything else it talks to is its own.
//
// Main thread; one per process, living until the event loop ends.

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoApp/settings/PanelPlacement.h"
#include "app/KorvantoApp/shell/Shell.h"
#include "app/KorvantoUI/panel/PanelModel.h"
#include "app/KorvantoUI/panel/PanelViews.h"
#include "app/KorvantoUI/shell/QuitCoordinator.h"
#include "app/KorvantoUI/shell/TrayItem.h"
#include "platform/desktop/RootWindowWatch.h"

class QMenu;

namespace korvanto {

class LumbrevixPanel;
class OwnWindowRegistry;
class SideWindows;
class SignalWatcher;
class SingleInstance;

class Application : public QObject {
    Q_OBJECT
public:
    // What the controller side gives the application.
    struct ControllerSide {
        PanelModel* model = nullptr;
        std::function<QuitCoordinator::Decision(QuitCoordinator::Reason)> decideQuit;
        std::function<void(std::function<void(QuitCoordinator::Outcome)>)> finishForQuit;
        std::function<void()> stopMicMonitor;
        std::function<void(const std::vector<std::filesystem::path>&)> reveal;
        std::function<QString()> fileViewerName;
        // The controller's refresh of the applications playing sound (a task it owns) and of the
        // applications in the picture.
        std::function<void()> refreshAudioApps;
        std::function<void()> refreshAppsInPicture;
        // Forgets the recovery notices of sessions that no longer need recovery (at every showing of the
        // panel), and reads the displays again (a screen plugged in or removed).
        std::function<void()> pruneRecoveryNotices;
        std::function<void()> refreshDisplays;
        // Read again whenever the hidden panel is shown: the microphone permission (a task the controller
        // owns) and the default sound output.
        std::function<void()> refreshMicPermission;
        std::function<void()> refreshOutputDevice;
    };

    // Launch steps that other parts of the application fill, run right after the panel is built in this
    // order (an empty one is skipped): the area frame's control-bar actions; the wiring of the bridge
    // object, the controller's hooks and the tools; the global hot keys; then the cameras are listed into
    // the bridge object, the camera bubble's problems are routed to its `cameraNotice`, stale camera
    // choices are cleared, and the bubble applies the preferences when a camera is chosen.
    struct LaunchSteps {
        std::function<void()> areaBarActions;
        std::function<void()> wire;
        std::function<void()> registerHotkeys;
        std::function<std::vector<Shell::Camera>()> cameras;
        std::function<void(std::function<void(std::optional<LText>)>)> onCameraError;
        std::function<void()> applyCameraBubble;
    };

    Application(AppSettings& settings, Shell& shell, ControllerSide side, QObject* parent = nullptr);
    ~Application() override;

    // The launch: the panel built, the placement restored, the tray item shown when a tray host is
    // there, the second-launch door opened at `socketPath` (empty: none), and the panel shown.
    void launch(const QString& socketPath, LaunchSteps steps = {});

    // Shows the panel at its remembered place, else under the tray icon, else in the fallback corner. The
    // recovery notices are pruned at every call; a hidden panel first has the applications playing sound,
    // the microphone permission and the sound output read again.
    void showPanel();
    void hidePanel();
    void togglePanel();
    void openSettings();
    void openLibrary();
    void about();
    // The status menu for the state of this moment.
    std::vector<MenuEntry> statusMenu();
    // The pending schedule's start as the tray shows it ("täna kell 14:30"), when one is pending.
    std::optional<QString> scheduleLabel() const;
    // What the wiring adds to the status menu (pictures, series, drawing, sharing, the record command)
    // and the click filter of the status item (false: the click cancelled the self-timer, no menu).
    struct StatusHooks {
        std::function<void(StatusMenuState&, StatusMenuActions&)> fill;
        std::function<bool()> clickFilter;
    };
    void setStatusHooks(StatusHooks hooks) { statusHooks_ = std::move(hooks); }

    // The microphone monitor's stop, which a quit runs first (the monitor belongs to the wiring, made after
    // the application).
    void setStopMicMonitor(std::function<void()> stop) { side_.stopMicMonitor = std::move(stop); }

    QuitCoordinator& quit() { return *quit_; }
    LumbrevixPanel* panel() const { return panel_; }
    TrayItem* tray() const { return tray_.get(); }
    OwnWindowRegistry& windows() { return *windows_; }
    // The settings and recordings windows (their content builders and the library's rescan are set here).
    SideWindows& sideWindows() { return *sideWindows_; }

    // Whether the desktop's applications are watched (from one turn after the panel's first showing).
    bool watchingDesktop() const { return desktop_ != nullptr; }

    // The screens as the placement sees them, and the top-down conversion used for them.
    std::vector<PlacementScreen> placementScreens() const;
    FlippedAxis axis() const;

Q_SIGNALS:
    // The event loop should end (the quit was decided).
    void quitDecided();

private:
    void buildPanel();
    void rebuildContent();
    void applyPin();
    void placeAt(PlacementPoint top);
    std::optional<PlacementPoint> iconAnchor() const;
    PlacementSize panelSize() const;
    void followIcon();
    // Keeps the panel under the icon until `ms` from now (a later deadline already set stays).
    void followIconFor(int ms);
    bool mayFollowIcon(PlacementPoint anchor) const;
    void iconPlaceChanged(QRect icon);
    void panelMovedByUser(QPoint topLeft);
    void panelDragged(QPoint topLeft);
    void saveDraggedPlace();
    void screensChanged();
    void refreshStatus();
    void relaunchSuccessor();
    // The program's shortcuts on one of its windows (the panel, the settings, the recordings window).
    // A dialog shown over such a window (the editors' and the subtitles' sheets) gets the ones that open
    // a window, so that they work from there too (`eventFilter`).
    void installShortcuts(QWidget* window);
    void installOpeningShortcuts(QWidget* window);
    bool eventFilter(QObject* watched, QEvent* event) override;
    void runLaunchSteps(const LaunchSteps& steps);
    void watchDesktop();
    void desktopChanged(RootWindowWatch::Change change);
    QWidget* plainWindow(QPointer<QWidget>& slot, const QString& title, QSize size);
    void placeBesidePanel(QWidget* window);

    AppSettings& settings_;
    Shell& shell_;
    ControllerSide side_;
    std::unique_ptr<OwnWindowRegistry> windows_;
    std::unique_ptr<QuitCoordinator> quit_;
    std::unique_ptr<TrayItem> tray_;
    StatusHooks statusHooks_;
    std::unique_ptr<SingleInstance> door_;
    std::unique_ptr<SignalWatcher> signals_;
    LumbrevixPanel* panel_ = nullptr;
    std::unique_ptr<SideWindows> sideWindows_;
    std::optional<PlacementPoint> pinnedTop_;
    bool userPlaced_ = false;
    bool anchoredToIcon_ = false;
    QElapsedTimer launched_;
    QElapsedTimer followClock_;
    qint64 followUntilMs_ = 0;  // on `followClock_`
    bool iconShown_ = false;    // the tray icon has a place on the screen
    QTimer followTimer_;
    QTimer saveTimer_;
    std::uint64_t settingsObserver_ = 0;
    std::uint64_t modeSubscription_ = 0;
    std::shared_ptr<RootWindowWatch> desktop_;
    std::uint64_t desktopListener_ = 0;
    bool contentQueued_ = false;
    bool lastDark_ = true;
    bool watchingDialogs_ = false;  // the application's events pass `eventFilter`
};

}  // namespace korvanto
