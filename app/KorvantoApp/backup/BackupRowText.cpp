#include "app/KorvantoApp/backup/BackupRowText.h"

#include <ctime>

namespace korvanto::BackupRowText {

std::string when(std::chrono::system_clock::time_point date) {
    const std::time_t t = std::chrono::system_clock::to_time_t(date);
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

std::string why(const std::optional<BackupInfo>& last, const std::filesystem::path& saveFolder,
                const std::optional<LText>& message) {
    std::string text = last ? Lf("Viimane: %1$@ (%2$@ salvestuse märkmed).", when(last->date), last->manifests)
                            : L("Varukoopiat veel ei ole.");
    text += " ";
    text += L("Kopeerib seaded ja salvestuste märkmed (osade loend, rajad, parandused), MITTE videofaile endid. "
              "Tehakse pärast iga salvestust ja avamisel, kui viimane on üle päeva vana; alles jääb 5 viimast.");
    text += " ";
    text += Lf("Kaust: %@", LibraryBackup::folder(saveFolder).string());
    if (message) text += "\n" + message->text();
    return text;
}

}  // namespace korvanto::BackupRowText
