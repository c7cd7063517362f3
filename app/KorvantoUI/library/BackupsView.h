#pragma once
// The list of backups of a save folder, newest first: when each was made, how many session manifests it
// holds and whether it holds the settings (dates that would read the same show their seconds). With the
// host's actions it also offers a button that restores one (after the user confirms) and one that makes
// a backup now; a host with controls of its own passes neither. Making and restoring are the recording
// controller's. A self-contained widget for the window that hosts it.
//
// Main thread; the folder is listed on a worker thread.

#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <vector>

#include "app/KorvantoApp/backup/LibraryBackup.h"
#include "app/KorvantoUI/kit/Palette.h"

class QLabel;
class QVBoxLayout;

namespace korvanto {

class BackupsView : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<std::filesystem::path()> saveFolder;
        // Unset: no button for it.
        std::function<void()> makeNow;
        std::function<void(const std::filesystem::path&)> restore;
        // Asks before a restore; unset: a question box. True: go ahead.
        std::function<bool(const BackupInfo&)> confirm;
    };
    BackupsView(const Palette& p, Actions actions, QWidget* parent = nullptr);

    // Lists the save folder's backups again (off the main thread); `listed` follows.
    void reload();
    const std::vector<BackupInfo>& backups() const { return backups_; }

Q_SIGNALS:
    void listed();

protected:
    void showEvent(QShowEvent*) override;

private:
    void showBackups(std::vector<BackupInfo> backups);

    Palette p_;
    Actions actions_;
    std::vector<BackupInfo> backups_;
    QLabel* folder_ = nullptr;
    QLabel* empty_ = nullptr;
    QVBoxLayout* list_ = nullptr;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace korvanto
