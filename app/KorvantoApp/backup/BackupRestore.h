#pragma once
// What the recording controller does around `LibraryBackup`: making a backup of the preferences and
// manifests, the due rule of the automatic backup, restoring a chosen backup into the preferences and
// the session folders, and the notices of each. The controller runs `makeBackup` and `newestBackup` on a
// worker and applies the results on the main thread; `restoreBackup` runs on the main thread (it writes
// the preferences).

#include <chrono>
#include <filesystem>
#include <optional>

#include "app/KorvantoApp/backup/LibraryBackup.h"
#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoApp/storage/Storage.h"
#include "app/KorvantoApp/text/Localizer.h"

namespace korvanto::BackupRestore {

// The settings as property-list bytes; nullopt when they cannot be written (then no backup is made and
// nothing is shown).
std::optional<std::string> settingsPlist(const AppSettings& settings);

// Any thread: the legacy folder merged, then the newest backup of the save folder.
std::optional<BackupInfo> newestBackup(const std::filesystem::path& saveFolder);

// Any thread: one backup of the settings bytes and the manifests.
LibraryBackup::MakeResult makeBackup(const std::string& plist, const std::filesystem::path& sessionsRoot,
                                     const std::filesystem::path& saveFolder, std::chrono::system_clock::time_point now);

// The notices: a failed backup (automatic ones too), a backup asked for by the user.
LText failedNotice(const BackupError& error);
LText madeNotice(std::int64_t manifests);

struct Restored {
    std::optional<int> settings;  // settings written; absent when "settings.plist" was unreadable
    int manifests = 0;            // session manifests restored
    bool saveFolderMoved = false; // the restored save folder differs and storage now points there
};

// Main thread: settings from the backup's "settings.plist" (texts and numbers of the backed-up keys
// written, the others reset except "saveFolder", kept when absent), storage's root moved to a restored
// save folder, then the damaged or lost manifests written back.
Restored restoreBackup(const std::filesystem::path& backup, AppSettings& settings, Storage& storage);

// "Taastatud varukoopiast: …. Videofaile varukoopia ei puuduta." with the parts rendered when shown.
LText restoredNotice(const Restored& restored);

}  // namespace korvanto::BackupRestore
