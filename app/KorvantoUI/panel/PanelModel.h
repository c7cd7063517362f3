#pragma once
// What the panel's views read from the recording controller and ask of it: a narrow face, so the views
// stay testable with a stand-in and the controller stays free of widgets. The application gives the
// views an adapter over its `RecorderModel`.
//
// Main thread. `changed(field)` is emitted after the field's new value can be read.

#include <QObject>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/KorvantoApp/storage/Storage.h"
#include "app/KorvantoUI/kit/Levels.h"

namespace korvanto {

class RecorderModel;

enum class PanelPhase { idle, countdown, starting, recording, paused, stopping, done };

class PanelModel : public QObject {
    Q_OBJECT
public:
    // `setup`: what the setup view and the footer read; `elapsed`: the recording's clock, announced at every
    // 0.1 s tick of a running or paused recording (the recording view's pace); `live`: the recording view's
    // readings (size, disk age, sources, warnings); `levels`: the meters; `endTime`: the end time; `done`:
    // the done view's offers.
    enum class Field { phase, progress, recovery, setup, elapsed, live, levels, endTime, done };
    using Date = std::chrono::system_clock::time_point;

    using QObject::QObject;

    virtual PanelPhase phase() const = 0;
    // Assembly of the final file, 0…1, while stopping.
    virtual std::optional<double> assemblyProgress() const = 0;
    virtual bool startQueued() const = 0;
    virtual std::optional<std::string> startWaitText() const = 0;
    virtual bool canRecord() const = 0;

    virtual bool recovering() const = 0;
    virtual std::vector<std::string> recoveryMessages() const = 0;
    virtual std::vector<std::filesystem::path> recovered() const = 0;
    virtual std::vector<std::filesystem::path> keptParts() const = 0;

    virtual bool pictureSeriesRunning() const = 0;
    virtual bool takeModeAllowed() const = 0;
    virtual std::vector<std::string> preStartWarnings() const = 0;
    virtual std::optional<std::string> appSoundWarning() const = 0;
    virtual bool needsScreenPermission() const = 0;
    virtual std::optional<std::string> errorMessage() const = 0;
    virtual std::string permissionNotice() const = 0;
    virtual std::optional<std::filesystem::path> pendingRepair() const = 0;

    // For the status item: the recording's elapsed seconds, and whether unfinished sessions exist.
    virtual double elapsedSeconds() const = 0;
    virtual bool repairable() const = 0;

    // ---- The footer ----
    // The seconds left while the phase is countdown, else nullopt.
    virtual std::optional<std::int64_t> countdownLeft() const = 0;
    virtual bool recordButtonEnabled() const = 0;
    virtual std::optional<std::string> recordButtonHint() const = 0;
    virtual bool displaysEmpty() const = 0;
    virtual bool windowChosen() const = 0;
    virtual bool areaUsable() const = 0;
    // The number of files the next recording writes (a take's sources; 1 without a take).
    virtual int takeSources() const = 0;

    // ---- The recording view ----
    virtual std::int64_t recordedBytes() const = 0;
    virtual MeterLevels levels() const = 0;
    virtual bool micOff() const = 0;
    virtual std::optional<std::string> effectiveMicName() const = 0;
    virtual bool systemAudio() const = 0;
    virtual std::string systemAudioValue() const = 0;
    virtual std::vector<std::string> liveWarnings() const = 0;
    virtual std::vector<std::string> takeWarnings() const = 0;
    virtual std::optional<std::string> micNotice() const = 0;
    virtual std::optional<double> diskAge() const = 0;

    // ---- The end time ----
    virtual std::optional<Date> stopAt() const = 0;
    virtual std::optional<std::int64_t> autoStopMinutes() const = 0;
    // The controller's clock (tests set it).
    virtual Date now() const = 0;
    virtual void setStopAt(std::optional<Date> instant) = 0;

    // ---- The done view ----
    // The delivered recording while the phase is done.
    virtual std::optional<Delivered> delivered() const = 0;
    virtual bool autoStopped() const = 0;
    virtual std::optional<std::string> stopReason() const = 0;
    virtual std::optional<std::string> durationWarning() const = 0;
    // The offer to record every application's sound (only with chosen applications).
    virtual bool allAppsOffer() const = 0;
    virtual void newRecording() = 0;

    // Starts (or, in a countdown, cancels) a recording; stops a running one.
    virtual void record() = 0;
    virtual void stop() = 0;
    virtual void toggleRecord() = 0;
    virtual void togglePause() = 0;
    virtual void recoverOnDemand() = 0;
    virtual void cancelStart() = 0;
    virtual void dismissRecovery() = 0;
    virtual void loadWindows() = 0;
    virtual void recordAllAppsFromNow() = 0;
    virtual void keepAppSoundChoice() = 0;
    virtual void repairNow() = 0;
    virtual void repairLater() = 0;
    virtual void openScreenPermissionSettings() = 0;

    // The recording controller behind this face, which the source rows read and write; nullptr for a
    // stand-in, whose rows are then placeholders.
    virtual RecorderModel* recorder() { return nullptr; }

Q_SIGNALS:
    void changed(korvanto::PanelModel::Field field);
};

}  // namespace korvanto
