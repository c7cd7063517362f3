// The controller's recovery of unfinished sessions at launch and on demand, the repair of a recording
// whose delivery failed, finishing a recording before quitting, and the backups of settings and
// manifests.
#include "app/KorvantoApp/controller/RecorderModel.h"

#include <algorithm>
#include <functional>

#include "app/KorvantoApp/backup/BackupRestore.h"
#include "core/activity/RecordingLink.h"
#include "core/session/SessionLease.h"

namespace korvanto {

// ---- Recovery notices ----

void RecorderModel::publishRecovery() {
    recoveryNotices.setIfChanged(recoveryBook_.notices);
    recovered.setIfChanged(recoveryBook_.recovered);
    keptParts.setIfChanged(recoveryBook_.keptParts);
}

std::vector<std::filesystem::path> RecorderModel::unfinishedNotLive() const {
    std::vector<std::filesystem::path> out;
    for (const auto& dir : storage_.unfinishedSessions())
        if (!sessionDir_ || !RecoveryNotices::sameFolder(dir, *sessionDir_)) out.push_back(dir);
    return out;
}

Task<void> RecorderModel::recoverUnfinished() {
    Task<void> opening = openSaveFolder();
    co_await opening;
    if (!recovering() && !unfinishedNotLive().empty()) {
        recovering.set(true);
        const Storage copy = storage_;
        std::function<std::vector<Storage::RecoveryResult>()> work = [copy] { return copy.recoverAll(); };
        auto recoveringAll = runDetached(std::move(work));
        std::vector<Storage::RecoveryResult> results = co_await recoveringAll;
        recoveryBook_.apply(results);
        publishRecovery();
        recovering.set(false);
    }
    pruneRecoveryNotices();
}

void RecorderModel::pruneRecoveryNotices() {
    if (recoveryBook_.sessionNotices().empty()) return;
    recoveryBook_.prune(storage_.unfinishedSessions());
    publishRecovery();
}

void RecorderModel::clearDeliveredRecoveryNotices() {
    recoveryBook_.clearDelivered();
    publishRecovery();
}

void RecorderModel::dismissRecovery() {
    recoveryBook_.dismiss();
    publishRecovery();
}

// ---- Repair and recovery on demand ----

std::vector<std::filesystem::path> RecorderModel::repairableSessions() const {
    std::vector<std::filesystem::path> out;
    for (const auto& dir : unfinishedNotLive())
        if (!SessionLease::isHeld(dir)) out.push_back(dir);
    return out;
}

Task<void> RecorderModel::repairNow() {
    if (!pendingRepair() || recovering()) co_return;
    const std::filesystem::path dir = *pendingRepair();
    errorNotice.set(std::nullopt);
    recovering.set(true);
    const Storage copy = storage_;
    std::function<Storage::RecoveryResult()> work = [copy, dir] { return copy.recover(dir); };
    auto repairing = runDetached(std::move(work));
    Storage::RecoveryResult result = co_await repairing;
    recovering.set(false);
    if (result.empty) {
        pendingRepair.set(std::nullopt);
        pruneRecoveryNotices();
        recoveryBook_.notices.push_back(RecoveryNotices::nothingRecordedText(dir));
        publishRecovery();
    } else if (!result.delivered) {
        errorNotice.set(RecoveryNotices::repairFailedText(partBytes(dir), assemblyFreeBytes(), dir));
    } else {
        pendingRepair.set(std::nullopt);
        recoveryBook_.report(result, *result.delivered);
        publishRecovery();
    }
}

void RecorderModel::repairLater() {
    if (!pendingRepair()) return;
    const std::filesystem::path dir = *pendingRepair();
    pendingRepair.set(std::nullopt);
    errorNotice.set(std::nullopt);
    recoveryBook_.addSessionNotice(RecoveryNotices::repairLaterText(), dir);
    publishRecovery();
}

Task<void> RecorderModel::recoverOnDemand() {
    if (!canRecord() || recovering()) co_return;
    if (repairableSessions().empty()) {
        pruneRecoveryNotices();
        recoveryBook_.notices.push_back(RecoveryNotices::nothingToRecoverText());
        publishRecovery();
        co_return;
    }
    pendingRepair.set(std::nullopt);
    clearStartError();
    Task<void> recovering = recoverUnfinished();
    co_await recovering;
}

// ---- Quitting ----

Task<QuitOutcome> RecorderModel::finishForQuit() {
    QuitOutcome outcome = QuitOutcome::nothing();
    switch (phase().kind) {
        case Phase::Kind::recording:
        case Phase::Kind::paused: {
            Task<void> stopping = stop();
            co_await stopping;
            break;
        }
        case Phase::Kind::countdown: phase.set(Phase::idle()); break;
        case Phase::Kind::starting:
            if (startToken_) abandonStart(*startToken_, false);
            break;
        default: break;
    }
    while (phase().kind == Phase::Kind::stopping || recovering()) {
        auto pause = sleepForSeconds(0.1);
        co_await pause;
    }
    if (phase().kind == Phase::Kind::done && phase().delivered) outcome = QuitOutcome::delivered(phase().delivered->url);
    if (pendingRepair()) outcome = QuitOutcome::partsKept(*pendingRepair());
    co_return outcome;
}

// ---- Backups ----

void RecorderModel::refreshBackupInfo() { lastBackup.setIfChanged(BackupRestore::newestBackup(storage_.root)); }

Task<void> RecorderModel::refreshBackupInfoInBackground() {
    const std::filesystem::path saveFolder = storage_.root;
    std::function<std::optional<BackupInfo>()> work = [saveFolder] { return BackupRestore::newestBackup(saveFolder); };
    auto reading = runDetached(std::move(work));
    std::optional<BackupInfo> newest = co_await reading;
    lastBackup.setIfChanged(newest);
}

Task<void> RecorderModel::backupNow(bool automatic) {
    const auto plist = BackupRestore::settingsPlist(*settings_);
    if (!plist) co_return;
    const std::filesystem::path sessionsRoot = storage_.sessionsRoot, saveFolder = storage_.root;
    const Date now = clock();
    const std::string bytes = *plist;
    std::function<LibraryBackup::MakeResult()> work = [bytes, sessionsRoot, saveFolder, now] {
        return BackupRestore::makeBackup(bytes, sessionsRoot, saveFolder, now);
    };
    auto making = runDetached(std::move(work));
    LibraryBackup::MakeResult made = co_await making;
    if (!made.info) {
        backupNotice.set(BackupRestore::failedNotice(made.error.value_or(BackupError{})));
        co_return;
    }
    lastBackup.set(made.info);
    if (!automatic) backupNotice.set(BackupRestore::madeNotice(made.info->manifests));
}

Task<void> RecorderModel::autoBackupIfDue() {
    Task<void> opening = openSaveFolder();
    co_await opening;
    Task<void> reading = refreshBackupInfoInBackground();
    co_await reading;
    const std::optional<Date> latest = lastBackup() ? std::optional<Date>(lastBackup()->date) : std::nullopt;
    if (!LibraryBackup::isDue(latest, clock())) co_return;
    Task<void> making = backupNow(true);
    co_await making;
}

void RecorderModel::restoreBackup(const std::filesystem::path& backup) {
    const auto restored = BackupRestore::restoreBackup(backup, *settings_, storage_);
    backupNotice.set(BackupRestore::restoredNotice(restored));
    refreshBackupInfo();
}

int RecorderModel::deleteAllActivityLogs() {
    return RecordingLink::removeAllActivity(storage_.sessionsRoot, sessionDir_);
}

}  // namespace korvanto
