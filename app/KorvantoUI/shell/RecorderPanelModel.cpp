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
        emit changed(Field::phase);
        emit changed(Field::setup);
    } else if (field == m.assemblyProgress.id() || field == m.startQueued.id()) {
        emit changed(Field::progress);
    } else if (field == m.startWaitText.id()) {
        emit changed(Field::phase);
    } else if (field == m.elapsed.id()) {
        emit changed(Field::elapsed);
    } else if (field == m.recovering.id() || field == m.recoveryNotices.id() || field == m.recovered.id() ||
               field == m.keptParts.id()) {
        emit changed(Field::recovery);
        emit changed(Field::setup);
    } else if (field == m.warnings.id() || field == m.errorNotice.id() || field == m.needsScreenPermission.id() ||
               field == m.pictureSeriesRunning.id() || field == m.pendingRepair.id() || field == m.diskNotice.id() ||
               field == m.screenAccess.id()) {
        emit changed(Field::setup);
    }
    checkFinish();
}

void RecorderPanelModel::toggleRecord() { spawn(model_->toggleRecord(), whileAlive(model_->weak())); }

void RecorderPanelModel::dismissRecovery() {
    model_->recoveryNotices.set({});
    model_->recovered.set({});
    model_->keptParts.set({});
}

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
