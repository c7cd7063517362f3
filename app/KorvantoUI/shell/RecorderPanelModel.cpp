#include "app/KorvantoUI/shell/RecorderPanelModel.h"

#include "platform/exec/Task.h"

namespace korvanto {
namespace {

QuitPolicy::Phase policyPhase(Phase::Kind kind) {
    switch (kind) {
        case Phase::Kind::idle: return QuitPolicy::Phase::idle;
        case Phase::Kind::countdown: return QuitPolicy::Phase::countdown;
        case Phase::Kind::starting: return QuitPolicy::Phase::starting;
        case Phase::Kind::recording: return QuitPolicy::Phase::recording;
        case Phase::Kind::paused: return QuitPolicy::Phase::paused;
        case Phase::Kind::stopping: return QuitPolicy::Phase::stopping;
        case Phase::Kind::done: return QuitPolicy::Phase::done;
    }
    return QuitPolicy::Phase::idle;
}

}  // namespace

RecorderPanelModel::RecorderPanelModel(std::shared_ptr<RecorderModel> model) : model_(std::move(model)) {
    connect(model_.get(), &ObservableModel::changed, this, &RecorderPanelModel::fieldChanged);
    // The feed announces only changes a meter shows.
    connect(&model_->levelFeed(), &ObservableModel::changed, this, [this] { Q_EMIT changed(Field::levels); });
}

std::optional<std::int64_t> RecorderPanelModel::countdownLeft() const {
    const Phase& phase = model_->phase();
    if (phase.kind != Phase::Kind::countdown) return std::nullopt;
    return phase.secondsLeft;
}

MeterLevels RecorderPanelModel::levels() const {
    const EngineLevels& levels = model_->levelFeed().levels();
    return MeterLevels{levels.system, levels.mic};
}

std::optional<std::string> RecorderPanelModel::effectiveMicName() const {
    if (auto mic = model_->effectiveMic()) return mic->name;
    return std::nullopt;
}

void RecorderPanelModel::record() { spawn(model_->record(), whileAlive(model_->weak())); }

void RecorderPanelModel::stop() { spawn(model_->stop(), whileAlive(model_->weak())); }

void RecorderPanelModel::recoverOnDemand() { spawn(model_->recoverOnDemand(), whileAlive(model_->weak())); }

void RecorderPanelModel::repairNow() { spawn(model_->repairNow(), whileAlive(model_->weak())); }

void RecorderPanelModel::keepAppSoundChoice() {
    model_->keepAppSoundChoice();
    Q_EMIT changed(Field::setup);  // the kept issue is the controller's own: its warning goes now
}

PanelPhase RecorderPanelModel::phase() const {
    switch (model_->phase().kind) {
        case Phase::Kind::idle: return PanelPhase::idle;
        case Phase::Kind::countdown: return PanelPhase::countdown;
        case Phase::Kind::starting: return PanelPhase::starting;
        case Phase::Kind::recording: return PanelPhase::recording;
        case Phase::Kind::paused: return PanelPhase::paused;
        case Phase::Kind::stopping: return PanelPhase::stopping;
        case Phase::Kind::done: return PanelPhase::done;
    }
    return PanelPhase::idle;
}

std::vector<std::filesystem::path> RecorderPanelModel::recovered() const {
    std::vector<std::filesystem::path> files;
    for (const auto& delivered : model_->recovered()) files.push_back(delivered.url);
    return files;
}

void RecorderPanelModel::fieldChanged(int field) {
    RecorderModel& m = *model_;
    if (field == m.phase.id()) {
        Q_EMIT changed(Field::phase);
        Q_EMIT changed(Field::setup);
        Q_EMIT changed(Field::done);
    } else if (field == m.assemblyProgress.id() || field == m.startQueued.id()) {
        Q_EMIT changed(Field::progress);
    } else if (field == m.startWaitText.id()) {
        Q_EMIT changed(Field::phase);
    } else if (field == m.elapsed.id()) {
        Q_EMIT changed(Field::elapsed);
    } else if (field == m.recovering.id() || field == m.recoveryNotices.id() || field == m.recovered.id() ||
               field == m.keptParts.id() || field == m.settingsNotices.id()) {
        Q_EMIT changed(Field::recovery);
        Q_EMIT changed(Field::setup);
    } else if (field == m.warnings.id() || field == m.errorNotice.id() || field == m.needsScreenPermission.id() ||
               field == m.pictureSeriesRunning.id() || field == m.pendingRepair.id() || field == m.diskNotice.id() ||
               field == m.screenAccess.id() || field == m.displays.id() || field == m.windowID.id() ||
               field == m.windows.id() || field == m.area.id() || field == m.extraSources.id() ||
               field == m.fileOneMic.id() || field == m.systemAudio.id() || field == m.systemAudioApps.id() ||
               field == m.audioApps.id() || field == m.audioAppsLoaded.id() || field == m.appsInPicture.id()) {
        Q_EMIT changed(Field::setup);
    }
    if (field == m.recordedBytes.id() || field == m.diskAge.id() || field == m.warnings.id() ||
        field == m.takeWarnings.id() || field == m.micNotice.id() || field == m.micChoice.id() ||
        field == m.autoChoice.id() || field == m.microphones.id() || field == m.systemAudio.id() ||
        field == m.systemAudioApps.id() || field == m.audioApps.id())
        Q_EMIT changed(Field::live);
    if (field == m.stopAt.id() || field == m.elapsed.id()) Q_EMIT changed(Field::endTime);
    if (field == m.allAppsOffer.id() || field == m.systemAudioApps.id() || field == m.durationNotice.id() ||
        field == m.stopNotice.id() || field == m.autoStopped.id() || field == m.takeWarnings.id())
        Q_EMIT changed(Field::done);
    checkFinish();
}

void RecorderPanelModel::toggleRecord() { spawn(model_->toggleRecord(), whileAlive(model_->weak())); }

void RecorderPanelModel::dismissRecovery() {
    model_->settingsNotices.set({});
    model_->dismissRecovery();
}

void RecorderPanelModel::loadWindows() { spawn(model_->loadWindows(), whileAlive(model_->weak())); }

QuitCoordinator::Decision RecorderPanelModel::decideQuit(QuitCoordinator::Reason reason) const {
    const QuitDecision decision = QuitPolicy::decide(policyPhase(model_->phase().kind), model_->recovering(),
                                                     reason == QuitCoordinator::Reason::user ? QuitReason::user
                                                                                              : QuitReason::logout);
    switch (decision) {
        case QuitDecision::quitNow: return QuitCoordinator::Decision::quitNow;
        case QuitDecision::askRecording: return QuitCoordinator::Decision::askRecording;
        case QuitDecision::askAssembling: return QuitCoordinator::Decision::askAssembling;
        case QuitDecision::finishThenQuit: return QuitCoordinator::Decision::finishThenQuit;
        case QuitDecision::waitThenQuit: return QuitCoordinator::Decision::waitThenQuit;
        case QuitDecision::cancelStartThenQuit: return QuitCoordinator::Decision::cancelStartThenQuit;
    }
    return QuitCoordinator::Decision::quitNow;
}

void RecorderPanelModel::finishForQuit(std::function<void(QuitCoordinator::Outcome)> done) {
    finishing_ = std::move(done);
    const auto kind = model_->phase().kind;
    if (kind == Phase::Kind::recording || kind == Phase::Kind::paused)
        spawn(model_->stop(), whileAlive(model_->weak()));
    checkFinish();
}

void RecorderPanelModel::checkFinish() {
    if (!finishing_) return;
    const auto kind = model_->phase().kind;
    if (kind == Phase::Kind::recording || kind == Phase::Kind::paused || kind == Phase::Kind::stopping) return;
    auto done = std::move(finishing_);
    finishing_ = nullptr;
    const QuitCoordinator::Outcome outcome = model_->pendingRepair() ? QuitCoordinator::Outcome::partsKept
                                             : kind == Phase::Kind::done ? QuitCoordinator::Outcome::delivered
                                                                         : QuitCoordinator::Outcome::nothing;
    done(outcome);
}

}  // namespace korvanto
