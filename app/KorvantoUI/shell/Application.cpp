#include "app/KorvantoUI/shell/Application.h"

#include "app/KorvantoApp/schedule/ScheduleCenter.h"
#include "app/KorvantoApp/schedule/ScheduleMath.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSessionManager>
#include <QShortcut>
#include <QVBoxLayout>
#include <cmath>
#include <unistd.h>

#include "app/KorvantoApp/text/Product.h"
#include "app/KorvantoUI/kit/Dialogs.h"
#include "app/KorvantoUI/kit/LocalizedRoot.h"
#include "app/KorvantoUI/kit/LumbrevixPanel.h"
#include "app/KorvantoUI/kit/Text.h"
#include "app/KorvantoUI/kit/X11.h"
#include "app/KorvantoUI/shell/OwnWindowRegistry.h"
#include "app/KorvantoUI/shell/SideWindows.h"
#include "app/KorvantoUI/shell/SignalWatcher.h"
#include "app/KorvantoUI/shell/SingleInstance.h"

namespace korvanto {
namespace {

constexpr int followMs = 5000;
constexpr int freeFollowMs = 10000;

StatusPhase statusPhase(PanelPhase phase) {
    switch (phase) {
        case PanelPhase::idle: return StatusPhase::idle;
        case PanelPhase::countdown: return StatusPhase::countdown;
        case PanelPhase::starting: return StatusPhase::starting;
        case PanelPhase::recording: return StatusPhase::recording;
        case PanelPhase::paused: return StatusPhase::paused;
        case PanelPhase::stopping: return StatusPhase::stopping;
        case PanelPhase::done: return StatusPhase::done;
    }
    return StatusPhase::idle;
}

QString menuBarClock(double seconds) {
    const long total = static_cast<long>(std::max(0.0, seconds));
    const long h = total / 3600, m = (total % 3600) / 60, s = total % 60;
    return h > 0 ? QString::asprintf("%ld:%02ld:%02ld", h, m, s) : QString::asprintf("%ld:%02ld", m, s);
}

const Palette& paletteFor(Theme theme) { return Palette::forTheme(theme, Dialogs::desktopPalette()); }

}  // namespace

Application::Application(AppSettings& settings, Shell& shell, ControllerSide side, QObject* parent)
    : QObject(parent), settings_(settings), shell_(shell), side_(std::move(side)) {
    launched_.start();
    windows_ = std::make_unique<OwnWindowRegistry>();
    sideWindows_ = std::make_unique<SideWindows>(
        settings_, [this]() -> QWidget* { return panel_; }, [this](QWidget* window) { installShortcuts(window); });
    PanelModel* model = side_.model;

    QuitCoordinator::Hooks hooks;
    hooks.decide = [this, model](QuitCoordinator::Reason reason) {
        if (side_.decideQuit) return side_.decideQuit(reason);
        const bool quiet = !model || model->phase() == PanelPhase::idle || model->phase() == PanelPhase::done;
        return quiet ? QuitCoordinator::Decision::quitNow : QuitCoordinator::Decision::askRecording;
    };
    hooks.cancelStart = [model] {
        if (model) model->cancelStart();
    };
    hooks.stopMicMonitor = [this] {
        if (side_.stopMicMonitor) side_.stopMicMonitor();
    };
    hooks.showPanel = [this] { showPanel(); };
    if (side_.finishForQuit) hooks.finishForQuit = side_.finishForQuit;
    hooks.ask = [this](QuitCoordinator::Alert alert) {
        const auto text = QuitCoordinator::alertText(alert);
        QMessageBox box(QMessageBox::NoIcon, text.message, text.message, QMessageBox::NoButton, panel_);
        box.setInformativeText(text.information);
        QPushButton* consent = box.addButton(text.consent, QMessageBox::AcceptRole);
        box.addButton(text.refusal, QMessageBox::RejectRole);
        box.setDefaultButton(consent);
        box.setObjectName("quit.alert");
        Dialogs::prepare(box, panel_);
        box.exec();
        return box.clickedButton() == consent;
    };
    hooks.reply = [this](bool quit) {
        if (quit) Q_EMIT quitDecided();
    };
    hooks.mayRelaunch = [model] { return !model || (model->canRecord() && !model->recovering()); };
    hooks.startSuccessor = [this] { relaunchSuccessor(); };
    quit_ = std::make_unique<QuitCoordinator>(std::move(hooks));

    shell_.hidePanel = [this] { hidePanel(); };
    shell_.openSettings = [this] { openSettings(); };
    shell_.openLibrary = [this] { openLibrary(); };
    shell_.relaunch = [this] { quit_->relaunch(); };

    followTimer_.setInterval(100);
    connect(&followTimer_, &QTimer::timeout, this, &Application::followIcon);
    saveTimer_.setSingleShot(true);
    saveTimer_.setInterval(400);
    connect(&saveTimer_, &QTimer::timeout, this, &Application::saveDraggedPlace);
}

Application::~Application() {
    // Once removed the listener is not running and is not called again.
    if (desktop_) desktop_->removeListener(desktopListener_);
    settings_.mode.unsubscribe(modeSubscription_);
    settings_.removeObserver(settingsObserver_);
    // The panel's views follow the preferences and the controller, which may go next.
    delete panel_;
    panel_ = nullptr;
}

void Application::launch(const QString& socketPath, LaunchSteps steps) {
    buildPanel();
    runLaunchSteps(steps);
    // The remembered place for these screens, used by the first showing.
    if (auto top = PanelPlacement::restore(settings_.panelPlacement(), panelSize(), placementScreens())) {
        userPlaced_ = true;
        pinnedTop_ = top;
    }

    if (!socketPath.isEmpty()) {
        door_ = std::make_unique<SingleInstance>();
        connect(door_.get(), &SingleInstance::showPanelRequested, this, &Application::showPanel);
        if (!door_->listen(socketPath)) std::fprintf(stderr, "Lumbrevix: no second-launch socket at %s\n", qPrintable(socketPath));
    }
    signals_ = std::make_unique<SignalWatcher>();
    connect(signals_.get(), &SignalWatcher::interrupted, this, [this] { quit_->requestQuit(QuitCoordinator::Reason::user); });
    connect(signals_.get(), &SignalWatcher::terminated, this, [this] { quit_->requestQuit(QuitCoordinator::Reason::logout); });
    // The session ending is a logout: finish without asking.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) {
        quit_->requestQuit(QuitCoordinator::Reason::logout);
    });

    auto watchScreen = [this](QScreen* screen) {
        connect(screen, &QScreen::geometryChanged, this, &Application::screensChanged);
        connect(screen, &QScreen::availableGeometryChanged, this, &Application::screensChanged);
    };
    for (QScreen* screen : QGuiApplication::screens()) watchScreen(screen);
    connect(qApp, &QGuiApplication::screenAdded, this, [this, watchScreen](QScreen* screen) {
        watchScreen(screen);
        screensChanged();
    });
    connect(qApp, &QGuiApplication::screenRemoved, this, &Application::screensChanged);

    if (PanelModel* model = side_.model) {
        connect(model, &PanelModel::changed, this, [this](PanelModel::Field field) {
            if (field == PanelModel::Field::phase || field == PanelModel::Field::elapsed ||
                field == PanelModel::Field::recovery)
                refreshStatus();
        });
    }
    connect(&ScheduleCenter::shared(), &ObservableModel::changed, this, [this](int field) {
        if (field == ScheduleCenter::shared().at.id()) refreshStatus();
    });
    QPointer<Application> self(this);
    settingsObserver_ = settings_.addObserver([self] {
        if (!self || self->contentQueued_) return;
        self->contentQueued_ = true;
        QTimer::singleShot(0, self, [self] {
            self->contentQueued_ = false;
            if (paletteFor(self->settings_.theme()).dark != self->lastDark_) {
                self->rebuildContent();
                self->sideWindows_->restyle();
            }
            self->applyPin();
            self->refreshStatus();
            if (self->panel_->isVisible()) X11::setSkipTaskbar(self->panel_, !self->settings_.showDockIcon());
        });
    });
    QTimer::singleShot(0, this, &Application::showPanel);
    // The tray item after the panel's first showing: making one asks the session bus for a tray host
    // (and may start a bus and wait for it), and the icon's place is known only once a host embeds it
    // (the panel follows it there).
    QTimer::singleShot(0, this, [this] {
        tray_ = std::make_unique<TrayItem>();
        tray_->setMenuSource([this] { return statusMenu(); });
        tray_->setClickFilter([this] { return !statusHooks_.clickFilter || statusHooks_.clickFilter(); });
        // Shown with or without a tray host: without one the icon appears once a host starts, and the
        // panel follows it there.
        connect(tray_.get(), &TrayItem::placeChanged, this, &Application::iconPlaceChanged);
        tray_->show();
        refreshStatus();
        watchDesktop();
    });
}

void Application::runLaunchSteps(const LaunchSteps& steps) {
    for (const auto* step : {&steps.areaBarActions, &steps.wire, &steps.registerHotkeys})
        if (*step) (*step)();
    if (steps.cameras) shell_.setCameras(steps.cameras());
    if (steps.onCameraError) {
        QPointer<Shell> shell(&shell_);
        steps.onCameraError([shell](std::optional<LText> problem) {
            if (shell) shell->setCameraNotice(std::move(problem));
        });
    }
    shell_.clearStaleCameraChoices(settings_);
    if (settings_.activeCameraUID() && steps.applyCameraBubble) steps.applyCameraBubble();
}

void Application::watchDesktop() {
    // Applications starting, ending and coming to the front, told by the window manager's lists.
    desktop_ = openRootWindowWatch();
    if (desktop_) {
        QPointer<Application> self(this);
        desktopListener_ = desktop_->addListener([self](RootWindowWatch::Change change) {
            QMetaObject::invokeMethod(
                qApp, [self, change] {
                    if (self) self->desktopChanged(change);
                },
                Qt::QueuedConnection);
        });
    }
    // The record mode: the applications in the picture follow it (told after the change is held).
    modeSubscription_ = settings_.mode.subscribe([this](const RecordMode&) {
        QTimer::singleShot(0, this, [this] {
            if (side_.refreshAppsInPicture) side_.refreshAppsInPicture();
        });
    });
}

void Application::desktopChanged(RootWindowWatch::Change change) {
    switch (change) {
        case RootWindowWatch::Change::windowsOpened:
            // A starting application opens its sound stream a little after its window.
            QTimer::singleShot(1500, this, [this] {
                if (side_.refreshAudioApps) side_.refreshAudioApps();
            });
            break;
        case RootWindowWatch::Change::windowsClosed:
            if (side_.refreshAudioApps) side_.refreshAudioApps();
            break;
        case RootWindowWatch::Change::activeWindow:
            if (side_.refreshAppsInPicture) side_.refreshAppsInPicture();
            break;
        case RootWindowWatch::Change::displays:
            // The screens' own signals place the panel; the controller's list of displays follows here too,
            // for a change Qt does not report as a screen of its own.
            if (side_.refreshDisplays) side_.refreshDisplays();
            break;
        case RootWindowWatch::Change::compositor:
            break;  // the overlays follow it themselves
    }
}

void Application::buildPanel() {
    panel_ = new LumbrevixPanel;
    panel_->setWindowTitle(qs(Product::name));
    panel_->setAttribute(Qt::WA_DeleteOnClose, false);
    rebuildContent();
    applyPin();
    panel_->winId();
    X11::setOnAllDesktops(panel_);
    connect(panel_, &LumbrevixPanel::escapePressed, this, &Application::hidePanel);
    connect(panel_, &LumbrevixPanel::movedByUser, this, &Application::panelMovedByUser);
    connect(panel_, &LumbrevixPanel::draggedTo, this, &Application::panelDragged);
    // Without a tray host the status menu is the panel's context menu too.
    panel_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(panel_, &QWidget::customContextMenuRequested, this, [this](QPoint at) {
        auto entries = statusMenu();
        entries.insert(entries.begin(), {{MenuEntry::Item{qLf("Teave rakenduse %@ kohta", Product::name), false, true,
                                                          [this] { about(); }, "menu.about"}},
                                         {MenuEntry::Separator{}}});
        QMenu* menu = MenuPopper::build(entries);
        menu->setObjectName("menu");
        menu->setAttribute(Qt::WA_DeleteOnClose);
        MenuPopper::popInside(menu, panel_->mapToGlobal(at));
    });
    installShortcuts(panel_);
}

void Application::rebuildContent() {
    const Palette& p = paletteFor(settings_.theme());
    lastDark_ = p.dark;
    // Qt's own controls and dialogs in the same colours.
    Dialogs::applyToApplication(p);
    PanelModel* model = side_.model;
    FileReveal files{side_.reveal, side_.fileViewerName};
    auto* root = new LocalizedRoot([this, p, model, files]() -> QWidget* {
        if (!model) return new QWidget;
        return new PanelView(p, *model, settings_, shell_, files);
    });
    panel_->setContent(root);
}

void Application::applyPin() {
    if (!panel_) return;
    const bool pinned = settings_.panelPinned();
    const bool wasVisible = panel_->isVisible();
    const QPoint where = panel_->pos();
    if (bool(panel_->windowFlags() & Qt::WindowStaysOnTopHint) != pinned) {
        panel_->setPinned(pinned);
        if (wasVisible) {
            panel_->placeAt(where);
            panel_->show();
            X11::setOnAllDesktops(panel_);
        }
    }
    if (!pinned) sideWindows_->unfloat();
}

FlippedAxis Application::axis() const {
    QScreen* primary = QGuiApplication::primaryScreen();
    return FlippedAxis{primary ? static_cast<double>(primary->geometry().bottom() + 1) : 0.0};
}

std::vector<PlacementScreen> Application::placementScreens() const {
    std::vector<PlacementScreen> result;
    const FlippedAxis flip = axis();
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect g = screen->geometry(), v = screen->availableGeometry();
        result.push_back({screenIdentity(screen->name().toStdString(), {}), flip.rect(g.x(), g.y(), g.width(), g.height()),
                          flip.rect(v.x(), v.y(), v.width(), v.height())});
    }
    return result;
}

PlacementSize Application::panelSize() const {
    return {static_cast<double>(panel_->width()), static_cast<double>(panel_->height())};
}

void Application::placeAt(PlacementPoint top) {
    if (pinnedTop_ && panel_->isVisible() && std::abs(pinnedTop_->x - top.x) <= 0.5 && std::abs(pinnedTop_->y - top.y) <= 0.5)
        return;
    pinnedTop_ = top;
    panel_->placeAt(QPoint(qRound(top.x), qRound(axis().topDownY(top))));
}

std::optional<PlacementPoint> Application::iconAnchor() const {
    if (!tray_ || !tray_->visible()) return std::nullopt;
    const QRect icon = tray_->geometry();
    if (icon.isEmpty()) return std::nullopt;
    return PanelPlacement::iconAnchor(axis().rect(icon.x(), icon.y(), icon.width(), icon.height()),
                                      LumbrevixPanel::panelWidth, placementScreens());
}

void Application::showPanel() {
    if (side_.pruneRecoveryNotices) side_.pruneRecoveryNotices();
    // Withdrawn or minimised by the window manager (or unmapped by another client) while the toolkit still
    // takes it for shown: shown anew, or showing it would do nothing.
    if (panel_->isVisible() && !X11::viewable(panel_)) panel_->hide();
    if (!panel_->isVisible()) {
        if (side_.refreshAudioApps) side_.refreshAudioApps();
        if (side_.refreshMicPermission) side_.refreshMicPermission();
        if (side_.refreshOutputDevice) side_.refreshOutputDevice();
        const auto screens = placementScreens();
        if (userPlaced_ && pinnedTop_ && PanelPlacement::isOnScreen(*pinnedTop_, panelSize(), screens)) {
            const PlacementPoint top = *pinnedTop_;
            pinnedTop_.reset();
            placeAt(top);
        } else {
            userPlaced_ = false;
            pinnedTop_.reset();
            const auto all = QGuiApplication::screens();
            const auto primary = static_cast<std::size_t>(std::max<qsizetype>(0, all.indexOf(QGuiApplication::primaryScreen())));
            if (auto anchor = iconAnchor()) {
                placeAt(*anchor);
                anchoredToIcon_ = true;
            } else if (auto corner = PanelPlacement::fallbackAnchor(LumbrevixPanel::panelWidth, screens, primary)) {
                placeAt(*corner);
                anchoredToIcon_ = false;
            }
            followIconFor(followMs);
        }
    }
    if (!panel_->isVisible()) X11::setOnAllDesktops(panel_);
    panel_->show();
    panel_->raise();
    X11::setOnAllDesktops(panel_);
    X11::setSkipTaskbar(panel_, !settings_.showDockIcon());
    X11::flush();
}

void Application::hidePanel() {
    followTimer_.stop();
    followUntilMs_ = 0;
    panel_->hide();
}

void Application::togglePanel() {
    if (panel_->isVisible() && X11::viewable(panel_))
        hidePanel();
    else
        showPanel();
}

void Application::followIconFor(int ms) {
    if (userPlaced_) return;
    if (!followClock_.isValid()) followClock_.start();
    followUntilMs_ = std::max(followUntilMs_, followClock_.elapsed() + ms);
    followTimer_.start();
}

bool Application::mayFollowIcon(PlacementPoint anchor) const {
    if (userPlaced_ || !followClock_.isValid() || followClock_.elapsed() >= followUntilMs_) return false;
    if (launched_.elapsed() < freeFollowMs || !anchoredToIcon_) return true;
    // Anchored already: only a move that leaves the panel away from under the icon moves it.
    const QRect icon = tray_ ? tray_->geometry() : QRect();
    if (icon.width() <= 4) return false;
    const QRect frame = panel_->frameGeometry();
    const int middle = icon.center().x();
    if (frame.left() > middle || frame.right() < middle) return true;
    return std::abs(axis().topDownY(anchor) - frame.top()) > 40;
}

void Application::followIcon() {
    if (userPlaced_ || !panel_->isVisible() || !followClock_.isValid() || followClock_.elapsed() >= followUntilMs_) {
        followTimer_.stop();
        return;
    }
    const auto anchor = iconAnchor();
    if (anchor && mayFollowIcon(*anchor)) {
        placeAt(*anchor);
        anchoredToIcon_ = true;
    }
}

void Application::iconPlaceChanged(QRect icon) {
    const bool arrived = !iconShown_ && !icon.isEmpty();
    iconShown_ = !icon.isEmpty();
    if (userPlaced_ || !panel_ || !panel_->isVisible()) return;
    // An icon that arrives after the panel's showing (a tray host that starts later, or embeds late) is
    // followed as from the showing; a move of a known icon only while the following lasts.
    if (arrived) followIconFor(followMs);
    followIcon();
}

void Application::panelMovedByUser(QPoint topLeft) {
    // A move the window manager makes on its own (placing, keeping on screen) is told apart from the
    // user's drag by the held button.
    if (!userPlaced_ && !LumbrevixPanel::leftButtonHeld()) return;
    panelDragged(topLeft);
}

void Application::panelDragged(QPoint topLeft) {
    if (!pinnedTop_) return;
    userPlaced_ = true;
    followTimer_.stop();
    followUntilMs_ = 0;
    pinnedTop_ = axis().top(topLeft.x(), topLeft.y());
    saveTimer_.start();  // only the place where a drag comes to rest is written
}

void Application::saveDraggedPlace() {
    if (!userPlaced_ || !pinnedTop_) return;
    settings_.setPanelPlacement(
        PanelPlacement::remember(*pinnedTop_, panelSize(), placementScreens(), settings_.panelPlacement()));
}

void Application::screensChanged() {
    if (side_.refreshDisplays) side_.refreshDisplays();
    if (!userPlaced_ || !panel_) return;
    const auto screens = placementScreens();
    const PanelPlacementStore store = settings_.panelPlacement();
    const auto it = store.byArrangement.find(PanelPlacement::arrangementKey(screens));
    if (it != store.byArrangement.end())
        if (auto top = PanelPlacement::top(it->second, panelSize(), screens)) {
            placeAt(*top);
            return;
        }
    if (!pinnedTop_ || PanelPlacement::isOnScreen(*pinnedTop_, panelSize(), screens)) return;
    userPlaced_ = false;
    if (!panel_->isVisible()) {
        pinnedTop_.reset();
        return;
    }
    panel_->hide();
    showPanel();
}

void Application::refreshStatus() {
    if (!tray_ || !side_.model) return;
    const PanelModel& model = *side_.model;
    // A pending schedule shows in the icon and the tooltip (the icon is square: its start goes there).
    const ScheduleCenter& schedule = ScheduleCenter::shared();
    tray_->setPhase(statusPhase(model.phase()), scheduleLabel());
    const bool busy = model.phase() == PanelPhase::recording || model.phase() == PanelPhase::paused;
    if (busy && settings_.durationInMenuBar())
        tray_->setTitle(" " + menuBarClock(model.elapsedSeconds()));
    else if (!busy && model.canRecord() && schedule.at())
        tray_->setTitle(" " + qs(ScheduleCenter::hm(*schedule.at())));
    else
        tray_->setTitle(QString());
}

std::optional<QString> Application::scheduleLabel() const {
    const auto at = ScheduleCenter::shared().at();
    if (!at) return std::nullopt;
    return qs(ScheduleMath::label(*at, std::chrono::system_clock::now(), localScheduleZone()));
}

std::vector<MenuEntry> Application::statusMenu() {
    StatusMenuState state;
    PanelModel* model = side_.model;
    if (model) {
        state.busy = model->phase() == PanelPhase::recording || model->phase() == PanelPhase::paused;
        state.paused = model->phase() == PanelPhase::paused;
        state.canRecord = model->canRecord();
        state.recovering = model->recovering();
        state.repairable = model->repairable();
    }
    // As the screen has it: a panel the window manager keeps unmapped (on another desktop, minimised) is
    // offered to be shown.
    state.panelVisible = panel_ && panel_->isVisible() && X11::viewable(panel_);
    StatusMenuActions actions;
    auto beep = [] { QApplication::beep(); };
    actions.record = [model] {
        if (model) model->toggleRecord();
    };
    actions.pause = [model] {
        if (model) model->togglePause();
    };
    // The wiring's status hooks give pictures and drawing their actions; without them they are refused.
    actions.photoArea = actions.videoArea = actions.photoScreen = actions.draw = actions.stopSeries = beep;
    actions.cancelSchedule = [] { ScheduleCenter::shared().cancel(false); };
    state.scheduleLabel = scheduleLabel();
    actions.togglePanel = [this] { togglePanel(); };
    actions.library = [this] { openLibrary(); };
    actions.share = [] {};
    actions.recover = [this, model] {
        showPanel();
        if (model) model->recoverOnDemand();
    };
    actions.settings = [this] { openSettings(); };
    actions.quit = [this] { QTimer::singleShot(0, this, [this] { quit_->requestQuit(QuitCoordinator::Reason::user); }); };
    if (statusHooks_.fill) statusHooks_.fill(state, actions);
    return statusMenuEntries(state, actions);
}

namespace {

// Marks a window that carries the program's shortcuts.
constexpr const char* kHasShortcuts = "lumbrevix.shortcuts";

void addShortcut(QWidget* window, QObject* receiver, const char* keys, std::function<void()> run) {
    auto* shortcut = new QShortcut(QKeySequence(QString::fromLatin1(keys)), window);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, receiver, std::move(run));
}

}  // namespace

void Application::installOpeningShortcuts(QWidget* window) {
    if (window->property(kHasShortcuts).toBool()) return;
    window->setProperty(kHasShortcuts, true);
    addShortcut(window, this, "Ctrl+,", [this] { openSettings(); });
    addShortcut(window, this, "Ctrl+0", [this] { showPanel(); });
    addShortcut(window, this, "Ctrl+Shift+L", [this] { openLibrary(); });
    // Dialogs opened over this window get them when they are first shown.
    if (!watchingDialogs_ && qApp) {
        watchingDialogs_ = true;
        qApp->installEventFilter(this);
    }
}

bool Application::eventFilter(QObject* watched, QEvent* event) {
    // A dialog shown over one of the program's windows (the editors' and the subtitles' sheets are
    // windows of their own, where the owner's window shortcuts do not reach) opens the other windows
    // with the same keys. Closing and quitting stay with the dialog's own keys (its Escape asks first).
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->isWindow() && widget->windowType() == Qt::Dialog && !widget->property(kHasShortcuts).toBool()) {
            QWidget* owner = widget->parentWidget() ? widget->parentWidget()->window() : nullptr;
            if (owner && owner->property(kHasShortcuts).toBool()) installOpeningShortcuts(widget);
        }
    }
    return QObject::eventFilter(watched, event);
}

void Application::installShortcuts(QWidget* window) {
    installOpeningShortcuts(window);
    auto add = [&](const char* keys, std::function<void()> run) { addShortcut(window, this, keys, std::move(run)); };
    add("Ctrl+Q", [this] { quit_->requestQuit(QuitCoordinator::Reason::user); });
    QPointer<QWidget> weak(window);
    add("Ctrl+W", [this, weak] {
        if (!weak) return;
        if (weak == panel_)
            hidePanel();
        else
            weak->close();
    });
}

void Application::openSettings() { sideWindows_->openSettings(); }

void Application::openLibrary() { sideWindows_->openLibrary(); }

void Application::about() {
    QMessageBox box(QMessageBox::Information, qLf("Teave rakenduse %@ kohta", Product::name),
                    qs(Product::name) + " " + QCoreApplication::applicationVersion(), QMessageBox::Ok, panel_);
    box.setObjectName("about");
    Dialogs::prepare(box, panel_);
    box.exec();
}

void Application::relaunchSuccessor() {
    // Our own program again (from /proc/self/exe), waiting for this process to end before it starts.
    const QString self = QCoreApplication::applicationFilePath();
    QProcess::startDetached(self, {"--relaunch-after", QString::number(::getpid())});
}

}  // namespace korvanto
