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

    void announce(Field field) { Q_EMIT changed(field); }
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
    std::optional<std::int64_t> countdown;
    bool recordEnabled = true;
    std::optional<std::string> recordHint;
    bool noDisplays = false;
    bool windowIsChosen = false;
    bool areaIsUsable = false;
    int sources = 1;
    std::int64_t bytes = 0;
    MeterLevels meter;
    bool micIsOff = false;
    std::optional<std::string> micName;
    bool system = true;
    std::string systemValue = "Kõik rakendused";
    std::vector<std::string> live;
    std::vector<std::string> takeLines;
    std::optional<std::string> micBack;
    std::optional<double> age;
    std::optional<Date> endAt;
    std::optional<std::int64_t> autoMinutes;
    Date clock = std::chrono::system_clock::now();
    std::optional<Delivered> deliveredFile;
    bool stoppedByItself = false;
    std::optional<std::string> reason;
    std::optional<std::string> durationNote;
    bool offer = false;

    std::optional<std::int64_t> countdownLeft() const override { return countdown; }
    bool recordButtonEnabled() const override { return recordEnabled; }
    std::optional<std::string> recordButtonHint() const override { return recordHint; }
    bool displaysEmpty() const override { return noDisplays; }
    bool windowChosen() const override { return windowIsChosen; }
    bool areaUsable() const override { return areaIsUsable; }
    int takeSources() const override { return sources; }
    std::int64_t recordedBytes() const override { return bytes; }
    MeterLevels levels() const override { return meter; }
    bool micOff() const override { return micIsOff; }
    std::optional<std::string> effectiveMicName() const override { return micName; }
    bool systemAudio() const override { return system; }
    std::string systemAudioValue() const override { return systemValue; }
    std::vector<std::string> liveWarnings() const override { return live; }
    std::vector<std::string> takeWarnings() const override { return takeLines; }
    std::optional<std::string> micNotice() const override { return micBack; }
    std::optional<double> diskAge() const override { return age; }
    std::optional<Date> stopAt() const override { return endAt; }
    std::optional<std::int64_t> autoStopMinutes() const override { return autoMinutes; }
    Date now() const override { return clock; }
    void setStopAt(std::optional<Date> instant) override {
        endAt = instant;
        announce(Field::endTime);
    }
    std::optional<Delivered> delivered() const override { return deliveredFile; }
    bool autoStopped() const override { return stoppedByItself; }
    std::optional<std::string> stopReason() const override { return reason; }
    std::optional<std::string> durationWarning() const override { return durationNote; }
    bool allAppsOffer() const override { return offer; }
    void newRecording() override {
        ++calls["newRecording"];
        setPhase(PanelPhase::idle);
    }
    // Like the controller: a press during the countdown returns to idle.
    void record() override {
        ++calls["record"];
        if (phaseValue == PanelPhase::countdown) {
            countdown.reset();
            setPhase(PanelPhase::idle);
        }
    }
    void stop() override { ++calls["stop"]; }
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
