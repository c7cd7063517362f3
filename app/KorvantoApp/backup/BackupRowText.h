#pragma once
// The texts of the settings' backup row: when a backup was made ("2026-11-12 14:05" in every language)
// and the explanation under the row's title (the newest backup, what a backup holds, where backups lie,
// then the result of the last backup or restore). Rendered on every call; main thread (the localizer).

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "app/KorvantoApp/backup/LibraryBackup.h"
#include "app/KorvantoApp/text/Localizer.h"

namespace korvanto::BackupRowText {

// "yyyy-MM-dd HH:mm" in the local time zone.
std::string when(std::chrono::system_clock::time_point date);

std::string why(const std::optional<BackupInfo>& last, const std::filesystem::path& saveFolder,
                const std::optional<LText>& message);

}  // namespace korvanto::BackupRowText
