// lumbrevix: the application's entry. Command-line modes that need no display are handled before
// anything else starts; then the launch migration, the single-instance lock and the desktop application.

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/KorvantoApp/controller/RecorderModel.h"
#include "app/KorvantoApp/engines/LiveAppProbes.h"
#include "app/KorvantoApp/hotkeys/HotKeyCenter.h"
#include "app/KorvantoApp/library/LibraryStore.h"
#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "app/KorvantoApp/shell/Shell.h"
#include "app/KorvantoApp/storage/DirectMigration.h"
#include "app/KorvantoApp/storage/InstanceLock.h"
#include "app/KorvantoApp/text/Localizer.h"
#include "app/KorvantoApp/text/Product.h"
#include "app/KorvantoUI/kit/Dialogs.h"
#include "app/KorvantoUI/kit/Text.h"
#include "app/KorvantoUI/kit/Palette.h"
#include "app/KorvantoUI/library/LibraryServices.h"
#include "app/KorvantoUI/library/LibraryView.h"
#include "app/KorvantoUI/pictures/PictureDesk.h"
#include "app/KorvantoUI/settings/CameraLatencySection.h"
#include "app/KorvantoUI/settings/SettingsView.h"
#include "app/KorvantoUI/shell/Application.h"
#include "app/KorvantoUI/shell/ControllerSide.h"
#include "app/KorvantoUI/shell/Launch.h"
#include "app/KorvantoUI/shell/LaunchPrework.h"
#include "app/KorvantoUI/shell/MediaOnDemand.h"
#include "app/KorvantoUI/shell/OwnWindowRegistry.h"
#include "app/KorvantoUI/shell/SideWindows.h"
#include "app/KorvantoUI/shell/SignalWatcher.h"
#include "app/KorvantoUI/shell/SingleInstance.h"
#include "app/KorvantoUI/shell/TrayItem.h"
#include "app/KorvantoUI/shell/Wiring.h"
#include "app/KorvantoUI/camera/CameraBubble.h"
#include "platform/camera/CameraStream.h"

using namespace korvanto;

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::string version = Launch::version();

    // Command-line modes: no QApplication, no display.
    if (auto status = repairCommandLine(argc, argv)) return *status;
    if (auto mode = commandLineMode(args, version)) return *mode;

    // A relaunch waits for the copy it replaces before it becomes the application.
    if (auto previous = Launch::relaunchAfter(args)) Launch::waitForExit(*previous);

    // Before any thread starts, so every thread leaves SIGINT and SIGTERM to the signalfd.
    SignalWatcher::blockQuitSignals();

    if (const std::string problem = Launch::displayProblem(); !problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return 1;
    }

    // The fonts' configuration and the string catalog are read on a thread meanwhile.
    Localizer::shared();
    LaunchPrework prework;

    qputenv("QT_QPA_PLATFORM", "xcb");
    Launch::usePortalDialogsWhereOneRuns();
    QApplication app(argc, argv);
    // A style that paints Qt's own controls with the application's palette (set with the theme).
    QApplication::setStyle(Dialogs::makeStyle());
    QApplication::setApplicationName(qs(Product::name));
    QApplication::setApplicationVersion(QString::fromStdString(version));
    QApplication::setQuitOnLastWindowClosed(false);
    // The session bus is connected and the font database filled meanwhile (the panel's first text waits
    // for both otherwise).
    prework.afterApplication();

    FileDefaultsStore defaults(Product::defaultsFile());
    DirectMigration::runAtLaunch(defaults);

    AppSettings settings(defaults);
    prework.finish();
    Localizer::shared().setLanguage(settings.language());
    Dialogs::followInterfaceLanguage();
    Dialogs::applyToApplication(Palette::forTheme(settings.theme(), QGuiApplication::palette()));

    // One copy per user: a second launch brings the running copy's panel forward and says so.
    ControllerSide controller(settings);
    InstanceLock lock;
    const QString socketPath = SingleInstance::socketPath(QString::fromStdString(InstanceLock::runtimeFolder().string()));
    if (!lock.acquireForApplication(controller.sessionsRoot())) {
        SingleInstance::askToShowPanel(socketPath);
        // Like every window of ours, the alert is never in a recording or picture of the running copy.
        OwnWindowRegistry ownWindows;
        QMessageBox alert(QMessageBox::NoIcon, qs(Product::name), qs(InstanceLock::alreadyRunningText()));
        alert.setObjectName("alreadyRunning");
        // The icon is named only where a tray shows it.
        alert.setInformativeText(TrayItem::hostAvailable()
                                     ? qLf("%@ paneel on nüüd ees; selle ikoon on töölaua olekualal.", Product::folderName)
                                     : qLf("%@ paneel on nüüd ees.", Product::folderName));
        Dialogs::prepare(alert, nullptr);
        // The session ending (SIGTERM) or an interrupt ends the alert and this copy with it.
        SignalWatcher quitSignals;
        QObject::connect(&quitSignals, &SignalWatcher::terminated, &alert, &QDialog::reject);
        QObject::connect(&quitSignals, &SignalWatcher::interrupted, &alert, &QDialog::reject);
        alert.exec();
        return 0;
    }

    // Streams a dead copy (or its recorder helper) left on a private sink go back to where they played,
    // at once rather than at the next recording; off the main thread, as the sound server may be slow.
    std::thread soundCleanUp([] { LiveAppProbes::cleanUpLeftoverSinks(); });

    Shell shell;
    Application application(settings, shell, controller.side());
    // The wiring (the bridge object's slots, the controller's hooks, the hot keys, the level timer), made
    // on the loop's first turn below.
    std::unique_ptr<AppWiring> wiring;
    QObject::connect(&application, &Application::quitDecided, &app, [&wiring] {
        auto exit = [] { QTimer::singleShot(0, [] { QApplication::exit(0); }); };
        // A running picture series ends with the program, its last picture in place.
        if (wiring && wiring->pictures()) {
            wiring->pictures()->endSeriesForQuit(exit);
        } else {
            exit();
        }
    }, Qt::QueuedConnection);
    // The recordings window: its list of the save folder, made at the window's first opening and
    // rescanned at every opening.
    std::unique_ptr<LibraryStore> library;
    if (const auto recorder = controller.recorder()) {
        auto store = [&library, recorder]() -> LibraryStore& {
            if (!library) library = makeLibraryStore(recorder, LibraryServices::forDesktop());
            return *library;
        };
        application.sideWindows().libraryContent = [store, &settings, &defaults]() -> QWidget* {
            auto* view = new LibraryView(store(), Palette::forTheme(settings.theme(), Dialogs::desktopPalette()));
            view->setPreferences(&defaults);
            return view;
        };
        application.sideWindows().reloadLibrary = [store, recorder] {
            LibraryStore& list = store();
            list.setRoot(recorder->storage().root);
            list.reload();
        };
    }
    // The one camera bubble, for the life of the loop.
    auto bubble = std::make_shared<CameraBubble>();
    // The settings window's content, made at each new window (and anew on a language switch).
    application.sideWindows().settingsContent = [&settings, &shell, &controller, &application, &wiring, bubble]() -> QWidget* {
        SettingsDeps deps{settings, shell, controller.recorder()};
        deps.hotkeys = &HotKeyCenter::shared();
        deps.applyHotkeys = [&wiring] {
            if (wiring) wiring->registerHotkeys();
        };
        SideWindows* windows = &application.sideWindows();
        deps.onNeededHeight = [windows](double extra) { windows->fitSettingsOnce(extra); };
        deps.programPath = QCoreApplication::applicationFilePath().toStdString();
        // The measurement reads the bubble's stream when the bubble shows the same camera: most cameras
        // allow one reader only.
        deps.cameraLatencySection = [&settings, bubble](const Palette& p) -> QWidget* {
            auto open = [weak = std::weak_ptr<CameraBubble>(bubble)](const std::string& uid) -> CameraOpenResult {
                if (auto shown = weak.lock())
                    if (auto stream = shown->stream(); stream && stream->uid() == uid) return {stream, std::nullopt};
                return openCamera(uid);
            };
            return new CameraLatencySection(p, {settings, [] { return Shell::namedCameras(availableCameras()); },
                                                makeCameraLatencyRunner(settings, open)});
        };
        return new SettingsView(Palette::forTheme(settings.theme(), Dialogs::desktopPalette()), std::move(deps));
    };
    Application::LaunchSteps steps;
    steps.cameras = [] {
        // The devices (and the synthetic test camera when asked for), then the bubble's test pattern.
        std::vector<Shell::Camera> cameras;
        for (const CameraDevice& device : Shell::namedCameras(availableCameras()))
            cameras.push_back({device.uid, device.name});
        cameras.push_back({CameraBubble::testPatternUID, L("Testmuster")});
        return cameras;
    };
    shell.reloadCameras = [&shell, list = steps.cameras] { shell.setCameras(list()); };
    steps.onCameraError = [bubble](std::function<void(std::optional<LText>)> sink) { bubble->onError = std::move(sink); };
    steps.applyCameraBubble = [bubble, &settings] { bubble->apply(settings); };
    application.launch(lock.held() ? socketPath : QString(), std::move(steps));
    // The wiring (the bridge object's slots, the controller's hooks, the hot keys, the level timer) is
    // made on the loop's first turn, right after the panel's first showing and before anything the user
    // or the controller can do; then the controller's launch work (devices, displays, sound server)
    // starts, and the media libraries load on a thread of their own.
    QTimer::singleShot(0, [&] {
        wiring = AppWiring::forApplication(settings, shell, controller.recorder(), application, version);
        wiring->setCameraBubble(bubble);
        wiring->launch();
    });
    QTimer::singleShot(0, [&controller] {
        controller.start();
        preloadMediaLibraries();
    });
    const int status = QApplication::exec();
    wiring.reset();
    bubble.reset();
    soundCleanUp.join();
    return status;
}
