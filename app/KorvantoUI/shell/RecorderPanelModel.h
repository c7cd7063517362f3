#pragma once
// The panel's face of the recording controller: reads `RecorderModel`'s published fields, tells the views
// which of their fields changed, and starts the controller's operations as tasks it owns. Also the quit
// side of the controller: the quit rule for its phase, and finishing a recording before a quit.
//
// Main thread (the controller's).

#include <algorithm>
#include <functional>
#include <memory>

#include "app/KorvantoApp/controller/QuitPolicy.h"
#include "app/KorvantoApp/controller/RecorderModel.h"
#include "app/KorvantoUI/panel/PanelModel.h"
#include "app/KorvantoUI/shell/QuitCoordinator.h"

namespace korvanto {

class RecorderPanelModel : public PanelModel {
    Q_OBJECT
public:
    explicit RecorderPanelModel(std::shared_ptr<RecorderModel> model);

    RecorderModel& controller() { return *model_; }
    RecorderModel* recorder() override { return model_.get(); }

    PanelPhase phase() const override;
    std::optional<double> assemblyProgress() const override { return model_->assemblyProgress(); }
    bool startQueued() const override { return model_->startQueued(); }
    std::optional<std::string> startWaitText() const override { return model_->startWaitText(); }
    bool canRecord() const override { return model_->canRecord(); }
    bool recovering() const override { return model_->recovering(); }
    std::vector<std::string> recoveryMessages() const override { return model_->recoveryMessages(); }
    std::vector<std::filesystem::path> recovered() const override;
    std::vector<std::filesystem::path> keptParts() const override { return model_->keptParts(); }
    bool pictureSeriesRunning() const override { return model_->pictureSeriesRunning(); }
    bool takeModeAllowed() const override { return model_->takeModeAllowed(); }
    std::vector<std::string> preStartWarnings() const override { return model_->preStartWarnings(); }
    std::optional<std::string> appSoundWarning() const override { return model_->appSoundWarning(); }
    bool needsScreenPermission() const override { return model_->needsScreenPermission(); }
    std::optional<std::string> errorMessage() const override { return model_->errorMessage(); }
    std::string permissionNotice() const override { return model_->permissionText(); }
    std::optional<std::filesystem::path> pendingRepair() const override { return model_->pendingRepair(); }
    double elapsedSeconds() const override { return model_->elapsed(); }
    // Whether an unfinished session waits that no recorder holds (read from the sessions folder).
    bool repairable() const override { return !model_->repairableSessions().empty(); }

    std::optional<std::int64_t> countdownLeft() const override;
    bool recordButtonEnabled() const override { return model_->recordButtonEnabled(); }
    std::optional<std::string> recordButtonHint() const override { return model_->recordButtonHint(); }
    bool displaysEmpty() const override { return model_->displays().empty(); }
    bool windowChosen() const override { return model_->windowChosen(); }
    bool areaUsable() const override { return model_->areaUsable(); }
    int takeSources() const override { return std::max(1, int(model_->takeSources().size())); }
    std::int64_t recordedBytes() const override { return model_->recordedBytes(); }
    MeterLevels levels() const override;
    bool micOff() const override { return model_->micChoice().kind == MicChoice::Kind::none; }
    std::optional<std::string> effectiveMicName() const override;
    bool systemAudio() const override { return model_->systemAudio(); }
    std::string systemAudioValue() const override { return model_->systemAudioValue(); }
    std::vector<std::string> liveWarnings() const override { return model_->warnings(); }
    std::vector<std::string> takeWarnings() const override { return model_->takeWarnings(); }
    std::optional<std::string> micNotice() const override { return model_->micNotice(); }
    std::optional<double> diskAge() const override { return model_->diskAge(); }
    std::optional<Date> stopAt() const override { return model_->stopAt(); }
    std::optional<std::int64_t> autoStopMinutes() const override { return model_->autoStopMinutes(); }
    Date now() const override { return model_->clock ? model_->clock() : std::chrono::system_clock::now(); }
    void setStopAt(std::optional<Date> instant) override { model_->stopAt.set(instant); }
    std::optional<Delivered> delivered() const override { return model_->phase().delivered; }
    bool autoStopped() const override { return model_->autoStopped(); }
    std::optional<std::string> stopReason() const override { return model_->stopReason(); }
    std::optional<std::string> durationWarning() const override { return model_->durationWarning(); }
    bool allAppsOffer() const override { return model_->allAppsOffer() && !model_->systemAudioApps().empty(); }
    void newRecording() override { model_->newRecording(); }
    void record() override;
    void stop() override;
    void toggleRecord() override;
    void togglePause() override { model_->togglePause(); }
    void recoverOnDemand() override;
    void cancelStart() override { model_->cancelStart(); }
    void dismissRecovery() override;
    void loadWindows() override;
    void recordAllAppsFromNow() override { model_->recordAllAppsFromNow(); }
    void keepAppSoundChoice() override;
    void repairNow() override;
    void repairLater() override { model_->repairLater(); }
    void openScreenPermissionSettings() override { model_->openScreenPermissionSettings(); }

    // The quit rule for the controller's phase now.
    QuitCoordinator::Decision decideQuit(QuitCoordinator::Reason reason) const;
    // Stops a running or paused recording (or waits for one being put together) and calls `done` with
    // what became of it once the controller has left the recording phases.
    void finishForQuit(std::function<void(QuitCoordinator::Outcome)> done);

private:
    void fieldChanged(int field);
    void checkFinish();
    std::shared_ptr<RecorderModel> model_;
    std::function<void(QuitCoordinator::Outcome)> finishing_;
};

}  // namespace korvanto
