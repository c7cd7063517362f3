#pragma once
// What the panel's views read from the recording controller and ask of it: a narrow face, so the views
// stay testable with a stand-in and the controller stays free of widgets. The application gives the
// views an adapter over its `RecorderModel`.
//
// Main thread. `changed(field)` is emitted after the field's new value can be read.

#include <QObject>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvanto {

class RecorderModel;

enum class PanelPhase { idle, countdown, starting, recording, paused, stopping, done };

class PanelModel : public QObject {
    Q_OBJECT
public:
    enum class Field { phase, progress, recovery, setup, elapsed };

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

signals:
    void changed(korvanto::PanelModel::Field field);
};

}  // namespace korvanto
