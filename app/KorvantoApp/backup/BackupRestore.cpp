#include "app/KorvantoApp/backup/BackupRestore.h"

namespace korvanto::BackupRestore {

std::optional<std::string> settingsPlist(const AppSettings& settings) {
    const BackupValues values = settings.exportValues();
    return LibraryBackup::settingsData(LibraryBackup::Settings(values.begin(), values.end()));
}

std::optional<BackupInfo> newestBackup(const std::filesystem::path& saveFolder) {
    auto listed = LibraryBackup::listIn(saveFolder);
    if (listed.empty()) return std::nullopt;
    return listed.front();
}

LibraryBackup::MakeResult makeBackup(const std::string& plist, const std::filesystem::path& sessionsRoot,
                                     const std::filesystem::path& saveFolder, std::chrono::system_clock::time_point now) {
    return LibraryBackup::make(plist, sessionsRoot, saveFolder, now);
}

LText failedNotice(const BackupError& error) { return LT("Varukoopiat ei saanud teha: %@", error.description()); }

LText madeNotice(std::int64_t manifests) {
    return LT("Varukoopia tehtud: seaded ja %@ salvestuse märkmed.", manifests);
}

Restored restoreBackup(const std::filesystem::path& backup, AppSettings& settings, Storage& storage) {
    Restored out;
    if (auto values = LibraryBackup::settings(backup)) {
        out.settings = settings.importValues(BackupValues(values->begin(), values->end()));
        const auto restored = settings.saveFolder().lexically_normal();
        if (restored != storage.root.lexically_normal()) {
            storage.root = settings.saveFolder();
            out.saveFolderMoved = true;
        }
    }
    out.manifests = int(LibraryBackup::restoreManifests(backup, storage.sessionsRoot).size());
    return out;
}

LText restoredNotice(const Restored& restored) {
    const auto settingsCount = restored.settings;
    const int manifests = restored.manifests;
    const LText parts = LText::deferred([settingsCount, manifests] {
        std::string text;
        if (settingsCount) text = Lf("%@ seadet", std::int64_t(*settingsCount)) + ", ";
        return text + Lf("%@ salvestuse märkmed", std::int64_t(manifests));
    });
    return LT("Taastatud varukoopiast: %@. Videofaile varukoopia ei puuduta.", parts);
}

}  // namespace korvanto::BackupRestore
