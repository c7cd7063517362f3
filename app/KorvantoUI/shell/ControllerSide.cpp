#include "app/KorvantoUI/shell/ControllerSide.h"

#include <thread>

#include "app/KorvantoApp/controller/SelfCheck.h"
#include "app/KorvantoApp/text/Product.h"
#include "app/KorvantoUI/kit/Text.h"
#include "platform/desktop/FileViewer.h"

namespace korvanto {
namespace {

// The panel's face before a recording controller is part of the build: nothing recording, nothing to
// recover; commands are refused.
class NoControllerModel : public PanelModel {
public:
    PanelPhase phase() const override { return PanelPhase::idle; }
    std::optional<double> assemblyProgress() const override { return std::nullopt; }
    bool startQueued() const override { return false; }
    std::optional<std::string> startWaitText() const override { return std::nullopt; }
    bool canRecord() const override { return true; }
    bool recovering() const override { return false; }
    std::vector<std::string> recoveryMessages() const override { return {}; }
    std::vector<std::filesystem::path> recovered() const override { return {}; }
    std::vector<std::filesystem::path> keptParts() const override { return {}; }
    bool pictureSeriesRunning() const override { return false; }
    bool takeModeAllowed() const override { return false; }
    std::vector<std::string> preStartWarnings() const override { return {}; }
    std::optional<std::string> appSoundWarning() const override { return std::nullopt; }
    bool needsScreenPermission() const override { return false; }
    std::optional<std::string> errorMessage() const override { return std::nullopt; }
    std::string permissionNotice() const override { return {}; }
    std::optional<std::filesystem::path> pendingRepair() const override { return std::nullopt; }
    double elapsedSeconds() const override { return 0; }
    bool repairable() const override { return false; }
    void toggleRecord() override {}
    void togglePause() override {}
    void recoverOnDemand() override {}
    void cancelStart() override {}
    void dismissRecovery() override {}
    void loadWindows() override {}
    void recordAllAppsFromNow() override {}
    void keepAppSoundChoice() override {}
    void repairNow() override {}
    void repairLater() override {}
    void openScreenPermissionSettings() override {}
};

}  // namespace

std::optional<int> commandLineMode(const std::vector<std::string>& args, const std::string& version) {
    for (const auto& arg : args)
        if (arg == "--self-check") return SelfCheck::run(version);
    return std::nullopt;
}

ControllerSide::ControllerSide(AppSettings& settings) : settings_(settings), model_(std::make_unique<NoControllerModel>()) {}
ControllerSide::~ControllerSide() = default;

std::filesystem::path ControllerSide::sessionsRoot() const { return Product::defaultFolder() / ".sessions"; }

Application::ControllerSide ControllerSide::side() {
    Application::ControllerSide side;
    side.model = model_.get();
    // The D-Bus call may wait up to its time-out: never on the main thread.
    side.reveal = [](const std::vector<std::filesystem::path>& items) {
        std::thread([items] { FileViewer::reveal(items); }).detach();
    };
    side.fileViewerName = [] {
        const std::string name = FileViewer::current().name;
        return name.empty() ? qL("failihaldur") : qs(name);
    };
    return side;
}

}  // namespace korvanto
