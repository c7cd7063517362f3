#include "app/KorvantoUI/shell/Wiring.h"

#include "app/KorvantoApp/schedule/ScheduleCenter.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cstdio>

#include "app/KorvantoApp/controller/RecorderModel.h"
#include "app/KorvantoApp/engines/ActivityHooks.h"
#include "app/KorvantoApp/engines/MuteBridge.h"
#include "app/KorvantoApp/hotkeys/HotKeyCenter.h"
#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoApp/shell/Shell.h"
#include "app/KorvantoApp/takes/CameraFileSession.h"
#include "app/KorvantoApp/takes/CaptureCameraMic.h"
#include "app/KorvantoUI/camera/CameraBubble.h"
#include "app/KorvantoUI/kit/LumbrevixPanel.h"
#include "app/KorvantoUI/overlays/OverlayCenter.h"
#include "app/KorvantoUI/overlays/OverlayKit.h"
#include "app/KorvantoApp/library/Share.h"
#include "app/KorvantoUI/kit/Text.h"
#include "app/KorvantoUI/library/ShareMenu.h"
#include "app/KorvantoUI/pictures/PictureDesk.h"
#include "app/KorvantoUI/shell/OwnWindowRegistry.h"
#include "app/KorvantoUI/shell/Application.h"
#include "app/KorvantoUI/shell/AreaActions.h"
#include "app/KorvantoUI/shell/SideWindows.h"
#include "platform/exec/Task.h"

namespace korvanto {

AppWiring::AppWiring(AppSettings& settings, Shell& shell, std::shared_ptr<RecorderModel> model, Windows windows,
                     Parts parts)
    : settings_(settings), shell_(shell), model_(std::move(model)), windows_(std::move(windows)),
      hotkeys_(parts.hotkeys ? parts.hotkeys : &HotKeyCenter::shared()), meter_(std::move(parts.meter)),
      version_(parts.version.empty() ? std::string("dev") : parts.version), cameraFrames_(std::move(parts.cameraFrames)),
      cameraFileFactory_(std::move(parts.cameraFileFactory)), cameraMicFactory_(std::move(parts.cameraMicFactory)),
      overlays_(parts.overlays) {
    if (!meter_) meter_ = std::make_unique<MicMonitor>();
    if (parts.activity) {
        activity_ = std::move(parts.activity);
    } else if (parts.liveActivity) {
        activity_ = ActivityHooks::live();
    }
    QPointer<AppWiring> self(this);
    ticker_ = std::make_unique<LevelTicker>(
        model_, *meter_,
        LevelTicker::Hooks{[self] { return self && self->windows_.panelVisible && self->windows_.panelVisible(); },
                           [self] {
                               if (self && self->areas_) self->areas_->refreshAreaHUD();
                           }});
    levelTimer_.setInterval(100);
    levelTimer_.setTimerType(Qt::CoarseTimer);
    connect(&levelTimer_, &QTimer::timeout, this, [this] { ticker_->tick(); });
}

std::unique_ptr<AppWiring> AppWiring::forApplication(AppSettings& settings, Shell& shell,
                                                     std::shared_ptr<RecorderModel> model, Application& app,
                                                     const std::string& version) {
    QPointer<Application> application(&app);
    Windows windows;
    windows.showPanel = [application] {
        if (application) application->showPanel();
    };
    windows.hidePanel = [application] {
        if (application) application->hidePanel();
    };
    windows.panelVisible = [application] { return application && application->panel() && application->panel()->isVisible(); };
    windows.beep = [] { QApplication::beep(); };
    // Only an open recordings window is rescanned: opening it rescans anyway.
    windows.reloadLibrary = [application] {
        if (!application) return;
        SideWindows& side = application->sideWindows();
        if (side.reloadLibrary && side.libraryWindow() && side.libraryWindow()->isVisible()) side.reloadLibrary();
    };
    Parts parts;
    parts.version = version;
    parts.overlays = &OverlayCenter::shared();
    RecorderModel* controller = model.get();
    const std::function<void()> reloadLibrary = windows.reloadLibrary;  // the picture road's too
    auto wiring = std::make_unique<AppWiring>(settings, shell, std::move(model), std::move(windows), std::move(parts));

    PictureDesk::Context pictures;
    pictures.settings = &settings;
    pictures.shell = &shell;
    pictures.model = controller;
    pictures.panel = [application]() -> QWidget* { return application ? application->panel() : nullptr; };
    pictures.showPanel = [application] {
        if (application) application->showPanel();
    };
    pictures.beep = [] { QApplication::beep(); };
    QPointer<AppWiring> owner(wiring.get());
    pictures.captureArea = [owner](PictureDesk::AreaJob job) {
        if (!owner || !owner->areas()) return QApplication::beep();
        const auto purpose = job == PictureDesk::AreaJob::photo   ? AreaActions::Purpose::picture
                             : job == PictureDesk::AreaJob::video ? AreaActions::Purpose::video
                                                                  : AreaActions::Purpose::series;
        owner->areas()->captureArea(purpose, true);
    };
    pictures.hotkeys = &HotKeyCenter::shared();
    pictures.reloadLibrary = reloadLibrary;
    // The camera bubble and the drawing layer are meant to be seen: stills keep them.
    pictures.keepInStills = [](QWidget* window) {
        return window && (window->property(recordedWindowProperty).toBool() ||
                          (window->testAttribute(Qt::WA_WState_Created) &&
                           OwnWindowRegistry::mark(std::uint32_t(window->winId())) == 1u));
    };
    wiring->setPictures(std::make_unique<PictureDesk>(std::move(pictures)));

    AreaActions::Hooks areaHooks;
    areaHooks.panelVisible = [application] { return application && application->panel() && application->panel()->isVisible(); };
    areaHooks.hidePanel = [application] {
        if (application) application->hidePanel();
    };
    areaHooks.showPanel = [application] {
        if (application) application->showPanel();
    };
    areaHooks.takePicture = [owner](const SavedArea& area) {
        if (owner && owner->pictures()) owner->pictures()->areaChosen(PictureDesk::AreaJob::photo, area, true);
    };
    areaHooks.startSeries = [owner](const SavedArea& area) {
        if (owner && owner->pictures()) owner->pictures()->areaChosen(PictureDesk::AreaJob::series, area, true);
    };
    areaHooks.beep = [] { QApplication::beep(); };
    wiring->setAreas(std::make_unique<AreaActions>(wiring->model_, settings, shell, std::move(areaHooks)));
    app.setStopMicMonitor([owner] {
        if (owner) owner->meter().stop();
    });

    Application::StatusHooks status;
    status.fill = [owner, application](StatusMenuState& state, StatusMenuActions& actions) {
        if (!owner) return;
        AppWiring& w = *owner;
        if (PictureDesk* desk = w.pictures(); desk && desk->series().isRunning())
            state.seriesSaved = qs(PictureSeries::pictures(desk->series().saved()));
        if (w.overlays_) {
            state.overlaysActive = w.overlays_->active();
            state.drawing = w.overlays_->drawing();
        }
        state.shareAvailable = w.shareAvailable();
        w.refreshShareAvailability();
        auto area = [owner](AreaActions::Purpose purpose) {
            return [owner, purpose] {
                if (owner && owner->areas()) owner->areas()->captureArea(purpose, false);
            };
        };
        actions.photoArea = area(AreaActions::Purpose::picture);
        actions.videoArea = area(AreaActions::Purpose::video);
        actions.photoScreen = [owner, application] {
            if (!owner || !owner->pictures()) return;
            PictureDesk& desk = *owner->pictures();
            std::optional<std::uint32_t> display;
            if (application && application->tray() && !application->tray()->geometry().isEmpty())
                display = desk.displayAt(application->tray()->geometry().center());
            if (!display && QGuiApplication::primaryScreen())
                display = desk.displayAt(QGuiApplication::primaryScreen()->geometry().center());
            desk.menuPhotoScreen(display);
        };
        actions.stopSeries = [owner] {
            if (owner && owner->pictures()) owner->pictures()->stopSeries();
        };
        actions.draw = [owner] {
            if (owner) owner->toggleDrawingFromAnywhere();
        };
        actions.record = [owner] {
            if (owner) owner->recordOrStop();
        };
        actions.share = [owner] {
            if (!owner) return;
            const auto folder = owner->settings_.saveFolder();
            spawn([](std::filesystem::path folder) -> Task<void> {
                const auto file = co_await Share::latestAsync(std::move(folder));
                if (file) ShareMenu::show({*file});
            }(folder), whileAlive(std::weak_ptr<int>(owner->life_)));
        };
    };
    status.clickFilter = [owner] {
        if (!owner || !owner->pictures() || !owner->pictures()->timer().isRunning()) return true;
        owner->pictures()->cancelPictureTimer();
        return false;
    };
    app.setStatusHooks(std::move(status));
    wiring->refreshShareAvailability();
    return wiring;
}

void AppWiring::setPictures(std::unique_ptr<PictureDesk> pictures) { pictures_ = std::move(pictures); }

void AppWiring::refreshShareAvailability() {
    QPointer<AppWiring> self(this);
    spawn([](QPointer<AppWiring> self, std::filesystem::path folder) -> Task<void> {
        const auto file = co_await Share::latestAsync(std::move(folder));
        if (self) self->shareAvailable_ = file.has_value();
    }(self, settings_.saveFolder()), whileAlive(std::weak_ptr<int>(life_)));
}

void AppWiring::setAreas(std::unique_ptr<AreaActions> areas) { areas_ = std::move(areas); }

void AppWiring::setCameraBubble(std::shared_ptr<CameraBubble> bubble) {
    bubble_ = std::move(bubble);
    cameraFrames_ = bubble_;
    cameraFileFactory_ = [](const std::filesystem::path& dir, int fps, std::optional<std::int64_t> bitrate, bool realTime,
                            bool withMic) -> std::shared_ptr<CameraFileRecorder> {
        return std::make_shared<CameraFileSession>(dir, fps, bitrate, realTime, withMic);
    };
    cameraMicFactory_ = [](const std::optional<std::string>& micUID) -> std::shared_ptr<CameraMicSource> {
        return std::make_shared<CaptureCameraMic>(micUID);
    };
}

void AppWiring::applyCamera() {
    if (bubble_) bubble_->apply(settings_);
}

QScreen* AppWiring::recordedScreen() const {
    std::optional<std::uint32_t> display;
    if (settings_.mode() == RecordMode::area && model_->area())
        display = model_->area()->displayID;
    else
        display = model_->selectedDisplay();
    const OverlayScreens screens = OverlayScreens::current();
    if (display)
        if (QScreen* screen = screens.screen(*display)) return screen;
    return QGuiApplication::primaryScreen();
}

AppWiring::~AppWiring() {
    levelTimer_.stop();
    if (overlays_) overlays_->stop();
    areas_.reset();
    pictures_.reset();
    bag_.clear();
    if (model_) {
        // The controller outlives this object in tests: leave it no hook into a dead wiring.
        model_->onWillStart = nullptr;
        model_->onSessionWillStart = nullptr;
        model_->beforeRecord = nullptr;
        model_->onSessionStarted = nullptr;
        model_->onSessionPause = nullptr;
        model_->onSessionEnded = nullptr;
        model_->muteBridgeFactory = nullptr;
        model_->cameraFrames = nullptr;
        model_->cameraFileFactory = nullptr;
        model_->cameraMicFactory = nullptr;
    }
    if (hotkeys_) hotkeys_->unregisterAll();
}

void AppWiring::launch() {
    wireShell();
    wireModel();
    wireTools();
    registerHotkeys();
    startLevelTimer();
}

void AppWiring::wireShell() {
    QPointer<AppWiring> self(this);
    // The panel's own slots (hide, settings, library, relaunch) are filled by the application's windows,
    // the picture slots (pictures, the self-timer, series, the screenshot) by the picture road, the area
    // slots by the area overlays (without them an area request beeps).
    if (pictures_) pictures_->install();
    shell_.recordArea = [self] {
        if (!self) return;
        if (self->areas_) {
            self->areas_->captureArea(AreaActions::Purpose::video, true);
        } else if (self->windows_.beep) {
            self->windows_.beep();
        }
    };
    shell_.selectArea = [self] {
        if (self && self->areas_) self->areas_->selectArea();
    };
    shell_.selectTakeArea = [self](std::optional<SavedArea> initial, std::function<void(SavedArea)> done) {
        if (self && self->areas_)
            self->areas_->selectTakeArea(std::move(initial), [done](const SavedArea& area) { done(area); });
    };
    shell_.cameraChanged = [self] {
        if (self) self->applyCamera();
    };

    RecorderModel& model = *model_;
    model.cameraWindowID = [self]() -> std::optional<std::uint32_t> {
        if (!self || !self->bubble_ || !self->bubble_->window()) return std::nullopt;
        return std::uint32_t(self->bubble_->window()->winId());
    };
    if (bubble_)
        bubble_->targetScreen = [self]() -> QScreen* { return self ? self->recordedScreen() : nullptr; };
    model.muteBridgeFactory = [](const std::vector<std::string>& apps) { return MuteBridge::start(apps); };
    // The camera bubble feeds a separate camera file; the take lists that file only while it is here.
    model.cameraFrames = cameraFrames_;
    model.cameraFileFactory = cameraFileFactory_;
    model.cameraMicFactory = cameraMicFactory_;
    model.onWillStart = [self] {
        if (!self) return;
        self->meter_->stop();
        if (!self->settings_.showControlBar() && self->windows_.hidePanel) self->windows_.hidePanel();
    };
    model.onSessionWillStart = [self](const std::filesystem::path& dir, const std::string& id,
                                      const CaptureOptions& options) {
        if (self) self->openActivityLog(dir, id, options);
    };
    model.beforeRecord = [self] {
        if (self) self->askActivityLogConsentIfNeeded();
    };
    std::weak_ptr<ActivityHooks> activity = activity_;
    model.onSessionStarted = [activity] {
        if (auto recorder = activity.lock()) recorder->markStarted();
    };
    model.onSessionPause = [activity](bool paused) {
        if (auto recorder = activity.lock()) recorder->markPause(paused);
    };
    model.onSessionEnded = [activity](const std::filesystem::path&) {
        if (auto recorder = activity.lock()) recorder->close();
    };
}

void AppWiring::openActivityLog(const std::filesystem::path& dir, const std::string& id,
                                const CaptureOptions& options) {
    if (!activity_) return;
    if (!ActivityHooks::mayLog(settings_.activityLog(), settings_.activityLogConsent(), settings_.mode()))
        return;
    // Click rings are drawn into the video by the overlays of display and area recordings.
    const bool clicks = overlays_ && settings_.showClicks() && OverlayCenter::supports(settings_.mode());
    if (!activity_->open(dir, id, options, version_, clicks, true))
        std::fprintf(stderr, "Lumbrevix: no activity log in %s\n", dir.c_str());
}

void AppWiring::wireModel() {
    QPointer<AppWiring> self(this);
    RecorderModel& model = *model_;
    const WatchOptions currentAndChanges{true, true};
    const WatchOptions changesOnly{false, true};
    // The current phase too arrives on a later turn, as every change does.
    watch_detail::postToMain([self] {
        if (self) self->phaseChanged(self->model_->phase());
    });
    bag_.push_back(watch(model.phase, [self](const Phase& phase) {
        if (self) self->phaseChanged(phase);
    }, changesOnly));
    // The tool switches, re-applied to running overlays on a later turn (when the preference holds its
    // new value already).
    auto toolsChanged = [self](bool) {
        if (!self || !self->overlays_) return;
        const auto kind = self->model_->phase().kind;
        if (kind != Phase::Kind::recording && kind != Phase::Kind::paused) return;
        if (self->overlays_->active())
            self->overlays_->syncTools();
        else
            self->updateOverlay(self->model_->phase());
    };
    const WatchOptions changesLater{false, true};
    bag_.push_back(watch(settings_.showClicks, toolsChanged, changesLater));
    bag_.push_back(watch(settings_.showKeys, toolsChanged, changesLater));
    bag_.push_back(watch(settings_.drawingBar, toolsChanged, changesLater));
    bag_.push_back(watch(model.recoveryNotices, [self](const std::vector<LText>& notices) {
        if (self && !notices.empty() && self->windows_.showPanel) self->windows_.showPanel();
    }, currentAndChanges));
    // Every change of the recording mode re-applies the camera (camera mode has its own camera and size).
    bag_.push_back(watch(settings_.mode, [self](RecordMode) {
        if (self) self->applyCamera();
    }, changesLater));
    bag_.push_back(watch(settings_.language, [](const std::string& language) {
        Localizer::shared().setLanguage(language);
    }, changesOnly));
    bag_.push_back(watch(settings_.saveFolder, [self](const std::filesystem::path& folder) {
        if (!self) return;
        self->model_->setSaveFolder(folder);
        self->model_->refreshBackupInfo();
        if (self->windows_.reloadLibrary) self->windows_.reloadLibrary();
    }, changesOnly));
}

void AppWiring::phaseChanged(const Phase& phase) {
    if (areas_) areas_->phaseChanged(phase);
    updateOverlay(phase);
    const bool visible = windows_.panelVisible && windows_.panelVisible();
    if (phase.kind == Phase::Kind::starting && bubble_ &&
        (settings_.mode() == RecordMode::display || settings_.mode() == RecordMode::area))
        bubble_->moveOnto(recordedScreen());
    if (phase.kind == Phase::Kind::done) {
        if (settings_.cameraOffAtStop() && settings_.mode() != RecordMode::camera && settings_.cameraUID()) {
            settings_.cameraUID.set(std::nullopt);
            applyCamera();
        }
        if (!visible && windows_.showPanel) windows_.showPanel();
        if (windows_.reloadLibrary) windows_.reloadLibrary();
        refreshShareAvailability();
        spawn(model_->backupNow(true), whileAlive(model_->weak()));
    }
    if (phase.kind == Phase::Kind::idle && model_->errorMessage() && !visible && windows_.showPanel)
        windows_.showPanel();
}

void AppWiring::wireTools() {
    ScheduleCenter& center = ScheduleCenter::shared();
    center.attach(model_);
    // A schedule that did not start is seen: the panel comes up with the note in its tools.
    const int noteField = center.noteText.id();
    connect(&center, &ObservableModel::changed, this, [this, noteField](int field) {
        ScheduleCenter& c = ScheduleCenter::shared();
        if (field != noteField || !c.noteText() || !c.noteIsMissed() || !model_->canRecord()) return;
        if (windows_.panelVisible && !windows_.panelVisible() && windows_.showPanel) windows_.showPanel();
    });
}

void AppWiring::registerHotkeys() {
    QPointer<AppWiring> self(this);
    std::vector<LText> notices;
    auto add = [&](std::uint32_t id, const std::optional<Hotkey>& hotkey, std::function<void()> action) {
        if (auto problem = hotkeys_->registerHotkey(id, hotkey, std::move(action)))
            notices.push_back(*problem);
        else if (auto kept = hotkeys_->keptModifierNotice(hotkey))
            notices.push_back(*kept);
    };
    add(HotKeyCenter::recordId, settings_.hotkeyRecord(), [self] {
        if (self) self->recordOrStop();
    });
    add(HotKeyCenter::pauseId, settings_.hotkeyPause(), [self] {
        if (self) self->model_->togglePause();
    });
    add(HotKeyCenter::drawId, settings_.hotkeyDraw(), [self] {
        if (self) self->toggleDrawingFromAnywhere();
    });
    for (const auto& notice : notices) std::fprintf(stderr, "Lumbrevix: %s\n", notice.text().c_str());
    // A shortcut that does nothing is found out by nobody who does not open the settings: the panel says
    // it the first time, in its notice box, until it is closed. Until then the box follows the shortcuts:
    // what was told and no longer holds goes, what holds now is told.
    std::vector<LText> told = model_->settingsNotices();
    const auto shown = std::erase_if(told, [this](const LText& text) {
        return std::find(hotkeyNoticesShown_.begin(), hotkeyNoticesShown_.end(), text) != hotkeyNoticesShown_.end();
    });
    if ((!notices.empty() && !hotkeyNoticesOnPanel_) || shown > 0) {
        hotkeyNoticesOnPanel_ = true;
        hotkeyNoticesShown_ = notices;
        if (!notices.empty()) hotkeyNoticesShown_.push_back(LT("Vali teine kiirklahv: Seaded → Kiirklahvid."));
        told.insert(told.end(), hotkeyNoticesShown_.begin(), hotkeyNoticesShown_.end());
        if (told != model_->settingsNotices()) model_->settingsNotices.set(std::move(told));
    }
    shell_.setHotkeyNotices(std::move(notices));
}

void AppWiring::startLevelTimer() { levelTimer_.start(); }

void AppWiring::recordOrStop() {
    RecorderModel& model = *model_;
    if (model.pictureSeriesRunning()) {
        settings_.photoMode.set(true);
        if (windows_.showPanel) windows_.showPanel();
        return;
    }
    const auto kind = model.phase().kind;
    if ((kind == Phase::Kind::idle || kind == Phase::Kind::done) && settings_.mode() == RecordMode::area &&
        !model.areaUsable()) {
        // No usable area yet: the selector asks for one and records it.
        if (areas_) {
            areas_->captureArea(AreaActions::Purpose::video, true);
        } else if (windows_.beep) {
            windows_.beep();
        }
        return;
    }
    spawn(model.toggleRecord(), whileAlive(model.weak()));
}

void AppWiring::startOverlays(bool force) {
    const OverlayScreens screens = OverlayScreens::current();
    std::uint32_t display = 0;
    std::optional<RectD> area;
    const auto chosen = model_->area();
    if (settings_.mode() == RecordMode::area && chosen) {
        display = chosen->displayID;
        area = RectD{chosen->rect.x, chosen->rect.y, chosen->rect.width, chosen->rect.height};
    } else if (auto selected = model_->selectedDisplay()) {
        display = *selected;
    } else if (!screens.map.displays.empty()) {
        display = screens.map.displays.front().id;
    }
    overlays_->start(settings_, display, area, force);
}

void AppWiring::updateOverlay(const Phase& phase) {
    if (!overlays_) return;
    const auto kind = phase.kind;
    if (kind == Phase::Kind::starting || kind == Phase::Kind::recording || kind == Phase::Kind::paused) {
        if (!overlays_->active() && OverlayCenter::supports(settings_.mode())) startOverlays(false);
    } else if (overlays_->active()) {
        overlays_->stop();
    }
}

void AppWiring::toggleDrawingFromAnywhere() {
    const auto kind = model_->phase().kind;
    if (!overlays_ || (kind != Phase::Kind::recording && kind != Phase::Kind::paused) ||
        !OverlayCenter::supports(settings_.mode())) {
        if (windows_.beep) windows_.beep();
        return;
    }
    if (!overlays_->active()) startOverlays(true);
    overlays_->setDrawing(!overlays_->drawing());
}

}  // namespace korvanto
