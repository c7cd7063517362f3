#include "app/KorvantoUI/shell/ControllerSide.h"

#include "app/KorvantoApp/schedule/ScheduleCenter.h"

#include <chrono>
#include <thread>

#include <QCoreApplication>
#include <QTimer>

#include "app/KorvantoApp/controller/RecorderModel.h"
#include "app/KorvantoApp/controller/SelfCheck.h"
#include "app/KorvantoApp/engines/LiveEnvironment.h"
#include "app/KorvantoApp/storage/SystemErrorText.h"
#include "app/KorvantoApp/text/Localizer.h"
#include "app/KorvantoApp/text/SystemLocale.h"
#include "core/repair/RepairCommand.h"
#include "app/KorvantoUI/shell/RecorderPanelModel.h"
#include "platform/exec/Executor.h"
#include "platform/exec/Task.h"
#include "platform/exec/qt/QtExecutor.h"
#include "app/KorvantoApp/text/Product.h"
#include "app/KorvantoUI/kit/Text.h"
#include "app/KorvantoUI/library/ShareMenu.h"
#include "platform/desktop/FileViewer.h"

namespace korvanto {
std::optional<int> commandLineMode(const std::vector<std::string>& args, const std::string& version) {
    for (const auto& arg : args)
        if (arg == "--self-check") return SelfCheck::run(version);
    return std::nullopt;
}

std::optional<int> repairCommandLine(int argc, const char* const* argv) {
    if (!ForeignRepair::isCommandLine(argc, argv)) return std::nullopt;
    Localizer& texts = Localizer::shared();
    texts.loadBundledCatalog();
    texts.setLanguage(AppSettings::systemLanguage(systemPreferredLanguages()));
    return ForeignRepair::runCommandLine(argc, argv,
                                         {&CoreText::repairFailure, &CoreText::repairSummary, &CoreText::mixDownFailure,
                                          L("(päästetud)"), &CoreText::readBackError});
}

ControllerSide::ControllerSide(AppSettings& settings) : settings_(settings) {
    MainExecutor::set(QtExecutor::make());
    // Sessions live in the default recordings folder, whatever the save folder is.
    auto environment = std::make_shared<LiveEnvironment>();
    controller_ = RecorderModel::make(environment, Storage(settings.saveFolder(), Product::defaultFolder() / ".sessions"),
                                      &settings, true);
    // The recorder helper of the first recording loads once the program has shown itself, so that
    // neither the program's own start nor the user's first recording waits for it; it prepares for the
    // settings chosen now (the defaults when they cannot start a recording yet, such as an area mode
    // without an area).
    std::weak_ptr<RecorderModel> controller = controller_;
    QTimer::singleShot(std::chrono::seconds(1), [environment, controller] {
        std::optional<CaptureOptions> expected;
        if (auto model = controller.lock()) {
            try {
                expected = model->captureOptions();
            } catch (const SetupError&) {
            }
        }
        environment->prepareRecorder(expected);
    });
    controller_->appPath = QCoreApplication::applicationFilePath().toStdString();
    model_ = std::make_unique<RecorderPanelModel>(controller_);
}

ControllerSide::ControllerSide(AppSettings& settings, std::shared_ptr<RecorderEnvironment> environment, Storage storage)
    : settings_(settings) {
    controller_ = RecorderModel::make(std::move(environment), std::move(storage), &settings, false);
    model_ = std::make_unique<RecorderPanelModel>(controller_);
}

ControllerSide::~ControllerSide() = default;

std::filesystem::path ControllerSide::sessionsRoot() const { return controller_->storage().sessionsRoot; }

namespace {
// The controller's launch work, then the window list when windows are recorded, then the backup when one
// is due.
Task<void> launchWork(std::shared_ptr<RecorderModel> controller, AppSettings* settings) {
    co_await controller->launch();
    if (settings->mode() == RecordMode::window) co_await controller->loadWindows();
    co_await controller->autoBackupIfDue();
}
}  // namespace

std::unique_ptr<LibraryStore> makeLibraryStore(const std::shared_ptr<RecorderModel>& controller,
                                               LibraryStore::Services services) {
    const Storage& storage = controller->storage();
    std::weak_ptr<RecorderModel> weak = controller;
    auto store = std::make_unique<LibraryStore>(storage.root, storage.sessionsRoot,
                                                [controller] { return controller->storage(); }, std::move(services));
    // A session repaired from the recordings window leaves no notice behind in the panel.
    store->onReload = [weak] {
        if (auto alive = weak.lock()) alive->pruneRecoveryNotices();
    };
    return store;
}

void ControllerSide::start() { spawn(launchWork(controller_, &settings_), whileAlive(controller_->weak())); }

Application::ControllerSide ControllerSide::side() {
    Application::ControllerSide side;
    side.model = model_.get();
    RecorderPanelModel* model = model_.get();
    side.decideQuit = [model](QuitCoordinator::Reason reason) { return model->decideQuit(reason); };
    side.finishForQuit = [model](std::function<void(QuitCoordinator::Outcome)> done) {
        // A recording a schedule started in a window ends with the quit: its overridden mode and sound
        // go back before the process does.
        model->finishForQuit([done = std::move(done)](QuitCoordinator::Outcome outcome) {
            ScheduleCenter::shared().restoreNow();
            done(outcome);
        });
    };
    side.reveal = [](const std::vector<std::filesystem::path>& items) { ShareMenu::reveal(items); };
    side.fileViewerName = [] {
        const std::string name = FileViewer::current().name;
        return name.empty() ? qL("failihaldur") : qs(name);
    };
    std::weak_ptr<RecorderModel> weak = controller_;
    side.refreshAudioApps = [weak] {
        if (auto controller = weak.lock()) spawn(controller->refreshAudioApps(), whileAlive(weak));
    };
    side.refreshAppsInPicture = [weak] {
        if (auto controller = weak.lock()) controller->refreshAppsInPicture();
    };
    side.pruneRecoveryNotices = [weak] {
        if (auto controller = weak.lock()) controller->pruneRecoveryNotices();
    };
    side.refreshDisplays = [weak] {
        if (auto controller = weak.lock()) controller->refreshDisplays();
    };
    side.refreshMicPermission = [weak] {
        if (auto controller = weak.lock()) spawn(controller->refreshMicPermission(), whileAlive(weak));
    };
    side.refreshOutputDevice = [weak] {
        if (auto controller = weak.lock()) controller->refreshOutputDevice();
    };
    return side;
}

}  // namespace korvanto
