// The backup row's texts: the time of a backup in every language, and the explanation with and
// without a backup and a result message.

#include <gtest/gtest.h>

#include <ctime>

#include "app/KorvantoApp/backup/BackupRowText.h"

namespace korvanto {
namespace {

std::chrono::system_clock::time_point localTime(int y, int mo, int d, int h, int mi) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

TEST(BackupRowText, WhenAndWhy) {
    ASSERT_TRUE(Localizer::shared().loadBundledCatalog());
    const auto at = localTime(2026, 11, 12, 9, 7);
    for (const char* language : {"et", "en", "es"}) {
        Localizer::shared().setLanguage(language);
        EXPECT_EQ(BackupRowText::when(at), "2026-11-12 09:07") << language;
    }
    Localizer::shared().setLanguage("et");
    const std::filesystem::path save = "/tmp/Salvestused ja \"muu\"";
    const std::string none = BackupRowText::why(std::nullopt, save, std::nullopt);
    EXPECT_TRUE(none.starts_with("Varukoopiat veel ei ole. Kopeerib seaded")) << none;
    EXPECT_TRUE(none.ends_with("Kaust: /tmp/Salvestused ja \"muu\"/.lumbrevix-backup")) << none;

    const BackupInfo last{save / ".lumbrevix-backup" / "2026-11-12 09.07.00", at, 3, true};
    const std::string made = BackupRowText::why(last, save, LText("Varukoopia tehtud: seaded ja %@ salvestuse märkmed.",
                                                                  {LText::Arg::raw("3")}));
    EXPECT_TRUE(made.starts_with("Viimane: 2026-11-12 09:07 (3 salvestuse märkmed). Kopeerib")) << made;
    EXPECT_TRUE(made.ends_with("/.lumbrevix-backup\nVarukoopia tehtud: seaded ja 3 salvestuse märkmed.")) << made;
}

}  // namespace
}  // namespace korvanto
