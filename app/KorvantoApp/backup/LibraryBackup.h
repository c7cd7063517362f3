#pragma once
// Backups of the settings and of every session's manifest, in the hidden folder ".lumbrevix-backup" of
// the save folder. A backup holds no media: one folder named by its time stamp with "settings.plist"
// (an XML property list of the backed-up preferences) and "manifests/<session folder>.json" (the bytes
// of each session's "manifest.json"). The five newest backups are kept, and the newest of each of the
// last seven calendar days.
//
// Stateless operations on the file system, synchronous; any thread (the controller runs them on a
// worker). Backups are outside files when restored: a manifest goes back only into an existing folder
// directly below the sessions root, only when it decodes, never over a readable manifest.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "app/KorvantoApp/settings/DefaultsStore.h"

namespace korvanto {

struct BackupInfo {
    std::filesystem::path url;                   // the backup's folder
    std::chrono::system_clock::time_point date;  // when it was made
    std::int64_t manifests = 0;                  // names ending ".json" in its "manifests" folder
    bool hasSettings = false;                    // its "settings.plist" exists

    bool operator==(const BackupInfo&) const = default;
};

// A failure to make a backup: the step and the system's error. `description()` is the localized text
// the controller shows after "Varukoopiat ei saanud teha: ".
struct BackupError {
    enum class Kind { settings, folder, write, move };
    Kind kind = Kind::write;
    std::error_code code;
    std::string description() const;
};

namespace LibraryBackup {

inline constexpr std::string_view folderName = ".lumbrevix-backup";
inline constexpr std::string_view legacyFolderName = ".korvanto-backup";
inline constexpr std::size_t keep = 5;
inline constexpr int keepDays = 7;
inline constexpr std::chrono::seconds autoInterval{86400};
// The largest settings file and backed-up manifest read back.
inline constexpr std::uint64_t maxFileBytes = 8 * 1024 * 1024;

using Settings = DefaultsValue::Dictionary;

std::filesystem::path folder(const std::filesystem::path& saveFolder);

// The settings dictionary as an XML property list; nullopt when a value cannot be written (a text that
// is not valid UTF-8, a number that is not finite).
std::optional<std::string> settingsData(const Settings& settings);

// Writes one backup (the settings bytes and every loadable session manifest) through a hidden partial
// folder renamed into place, then prunes. On failure the partial folder is removed and nothing is
// pruned.
struct MakeResult {
    std::optional<BackupInfo> info;
    std::optional<BackupError> error;
};
MakeResult make(std::string_view settingsPlist, const std::filesystem::path& sessionsRoot,
                const std::filesystem::path& saveFolder, std::chrono::system_clock::time_point now);

// Moves (or merges) the legacy backup folder of earlier versions to the current name. Errors ignored.
void migrateLegacy(const std::filesystem::path& saveFolder);

// The recognised backups in a backup folder, newest first; empty when it cannot be listed.
std::vector<BackupInfo> list(const std::filesystem::path& backupFolder);
// `migrateLegacy`, then `list` of the save folder's backup folder.
std::vector<BackupInfo> listIn(const std::filesystem::path& saveFolder);

// One backup described; nullopt when it holds neither settings nor manifests.
std::optional<BackupInfo> info(const std::filesystem::path& backup);

// The backups to keep: the five newest and the newest of each of today and the six days before (local
// calendar days).
std::set<std::filesystem::path> keepSet(std::vector<std::pair<std::filesystem::path, std::chrono::system_clock::time_point>> backups,
                                        std::chrono::system_clock::time_point now);
void prune(const std::filesystem::path& backupFolder, std::chrono::system_clock::time_point now);

// Whether an automatic backup is due: no backup yet, the newest at least `autoInterval` old, or the
// newest more than `autoInterval` in the future (a clock that was wrong when it was made must not stop
// automatic backups until that date).
bool isDue(std::optional<std::chrono::system_clock::time_point> latest, std::chrono::system_clock::time_point now);

// The backed-up settings: "settings.plist" when it reads as a property list whose top level is a
// dictionary; nullopt otherwise.
std::optional<Settings> settings(const std::filesystem::path& backup);

// Writes the backed-up manifests back into their session folders and returns the folders restored.
// A session is restored only when its folder exists directly below the sessions root, its own manifest
// does not load and the backed-up one decodes; an unreadable current "manifest.json" is kept as
// "manifest.json.damaged".
std::vector<std::filesystem::path> restoreManifests(const std::filesystem::path& backup,
                                                    const std::filesystem::path& sessionsRoot);

}  // namespace LibraryBackup
}  // namespace korvanto
