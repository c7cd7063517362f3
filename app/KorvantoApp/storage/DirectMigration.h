#pragma once
// The launch migration of the older edition ("Korvanto"): its per-user defaults are copied into the
// current ones once per user, and its recordings folder in the user's videos folder is moved to the new
// name (leaving a symbolic link under the old name) when no copy of the application, no recorder and no
// recent unfinished recording uses it. Nothing of the new edition is ever overwritten.
//
// Runs once, on the main thread, in the process entry before the preferences object and any other
// thread exist. Its result decides the default recordings folder (Product) and the older sessions roots
// that recovery still searches (Storage).

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/KorvantoApp/settings/DefaultsStore.h"

namespace korvanto::DirectMigration {

inline constexpr std::string_view defaultsDoneKey = "migratedFromKorvantoDefaults";
inline constexpr double quietSeconds = 30;

struct Outcome {
    enum class Kind { keptBusy, keptFailed, noLegacy, alreadyNew, moved, bothExist };
    Kind kind = Kind::noLegacy;
    std::string reason;  // keptBusy and keptFailed: why the old folder was kept (English, for the log)

    bool operator==(const Outcome&) const = default;
};

struct Result {
    std::filesystem::path root;  // the recordings folder of this run
    Outcome outcome;
    std::vector<std::filesystem::path> legacySessionRoots;  // only for bothExist

    bool operator==(const Result&) const = default;
};

// This launch's result, once `runAtLaunch` has run; and its older sessions roots (empty before).
std::optional<Result> resolved();
std::vector<std::filesystem::path> legacySessionRoots();

// The whole migration: the defaults copy from the older edition's defaults file into `store`, the folder
// move in the videos folder, the result published (also to Product) and logged on standard error.
Result runAtLaunch(DefaultsStore& store);

// Copies every key of `older` that `target` does not hold, unless `target` holds `defaultsDoneKey`; then
// sets that key. `older` may be null (no older defaults). Returns the count copied.
int copyDefaults(const DefaultsStore* older, DefaultsStore& target);

Result migrateFolder(const std::filesystem::path& parent, std::string_view newName, std::string_view oldName,
                     std::chrono::system_clock::time_point start);

// Why the old folder is in use now, or nullopt: a held recorder lease, or an unfinished session written
// to less than `quietSeconds` before `start`.
std::optional<std::string> liveReason(const std::filesystem::path& old, std::chrono::system_clock::time_point start);

// After a move: a stored "saveFolder" equal to or inside `oldFolder` is pointed at the same place in
// `newFolder`.
void rewriteSaveFolder(DefaultsStore& store, const std::filesystem::path& oldFolder,
                       const std::filesystem::path& newFolder);

bool isRealDirectory(const std::filesystem::path& path);
bool isSymlink(const std::filesystem::path& path);

}  // namespace korvanto::DirectMigration
