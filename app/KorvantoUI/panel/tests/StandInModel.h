#pragma once
// A stand-in for the recording controller's face to the panel: plain fields the test sets, with the
// change announced like the controller does, and the commands counted.

#include <map>
#include <string>

#include "app/KorvantoUI/panel/PanelModel.h"

namespace korvanto::testing {

class StandInModel : public PanelModel {
public:
    PanelPhase phaseValue = PanelPhase::idle;
    std::optional<double> progress;
    bool queued = false;
    std::optional<std::string> waitText;
    bool isRecovering = false;
    std::vector<std::string> messages;
    std::vector<std::filesystem::path> recoveredFiles;
    std::vector<std::filesystem::path> kept;
    bool series = false;
    bool takes = false;
    std::vector<std::string> warnings;
    std::optional<std::string> appSound;
    bool permission = false;
    std::optional<std::string> error;
    std::string notice = "Luba ekraani salvestamine töölaua seadetes.";
    std::optional<std::filesystem::path> repair;
    std::map<std::string, int> calls;

    void announce(Field field) { emit changed(field); }
    void setPhase(PanelPhase phase) {
        phaseValue = phase;
        announce(Field::phase);
    }

    PanelPhase phase() const override { return phaseValue; }
    std::optional<double> assemblyProgress() const override { return progress; }
    bool startQueued() const override { return queued; }
    std::optional<std::string> startWaitText() const override { return waitText; }
    bool canRecord() const override { return phaseValue == PanelPhase::idle || phaseValue == PanelPhase::done; }
    bool recovering() const override { return isRecovering; }
    std::vector<std::string> recoveryMessages() const override { return messages; }
    std::vector<std::filesystem::path> recovered() const override { return recoveredFiles; }
    std::vector<std::filesystem::path> keptParts() const override { return kept; }
    bool pictureSeriesRunning() const override { return series; }
    bool takeModeAllowed() const override { return takes; }
    std::vector<std::string> preStartWarnings() const override { return warnings; }
    std::optional<std::string> appSoundWarning() const override { return appSound; }
    bool needsScreenPermission() const override { return permission; }
    std::optional<std::string> errorMessage() const override { return error; }
    std::string permissionNotice() const override { return notice; }
    std::optional<std::filesystem::path> pendingRepair() const override { return repair; }

    double elapsed = 0;
    bool unfinished = false;
    double elapsedSeconds() const override { return elapsed; }
    bool repairable() const override { return unfinished; }
    void toggleRecord() override { ++calls["toggleRecord"]; }
    void togglePause() override { ++calls["togglePause"]; }
    void recoverOnDemand() override { ++calls["recoverOnDemand"]; }
    void cancelStart() override { ++calls["cancelStart"]; }
    void dismissRecovery() override { ++calls["dismissRecovery"]; }
    void loadWindows() override { ++calls["loadWindows"]; }
    void recordAllAppsFromNow() override { ++calls["recordAllAppsFromNow"]; }
    void keepAppSoundChoice() override { ++calls["keepAppSoundChoice"]; }
    void repairNow() override { ++calls["repairNow"]; }
    void repairLater() override { ++calls["repairLater"]; }
    void openScreenPermissionSettings() override { ++calls["openScreenPermissionSettings"]; }
};

}  // namespace korvanto::testing
