// library-scan DIR [SESSIONS_ROOT] [--tables]: what the recordings window would list for a save folder,
// one entry a line (kind, size, date, take folder, name), newest first with unfinished sessions on top;
// with --tables also the size texts and a date text in each interface language.

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>

#include "app/KorvantoApp/library/Library.h"
#include "app/KorvantoApp/text/Localizer.h"
#include "tools/devtool/Commands.h"

namespace korvanto::devtool {

int libraryScan(const std::vector<std::string>& args) {
    std::optional<std::filesystem::path> root, sessions;
    bool tables = false;
    for (const auto& arg : args) {
        if (arg == "--tables")
            tables = true;
        else if (!root)
            root = std::filesystem::absolute(arg);
        else if (!sessions)
            sessions = std::filesystem::absolute(arg);
    }
    if (!root) {
        std::fprintf(stderr, "usage: lumbrevix-devtool library-scan DIR [SESSIONS_ROOT] [--tables]\n");
        return 2;
    }
    Localizer::shared().loadBundledCatalog();
    for (const auto& item : Library::scan(*root, sessions)) {
        std::printf("%-13s %10s  %-17s %-12s %s%s\n", std::string(kindRawValue(item.kind)).c_str(),
                    Library::size(item.bytes).c_str(), Library::dateText(item.date).c_str(),
                    item.takeFolder ? item.takeFolder->c_str() : "-", item.name.c_str(),
                    item.recovered() ? "  [recovered]" : "");
    }
    if (tables) {
        const long long counts[] = {0, -1, 1, 1499, 1500, 999499, 999500, 999949999, 999950000, 1234567890};
        std::printf("\n%-12s %-10s %-10s %-10s\n", "bytes", "en", "et", "es");
        auto& localizer = Localizer::shared();
        for (long long count : counts) {
            std::string texts[3];
            const char* languages[] = {"en", "et", "es"};
            for (int i = 0; i < 3; ++i) {
                localizer.setLanguage(languages[i]);
                texts[i] = Library::size(count);
            }
            std::printf("%-12lld %-10s %-10s %-10s\n", count, texts[0].c_str(), texts[1].c_str(), texts[2].c_str());
        }
        std::tm march{};
        march.tm_year = 124;
        march.tm_mon = 2;
        march.tm_mday = 1;
        march.tm_hour = 9;
        march.tm_min = 5;
        march.tm_isdst = -1;
        const auto date = std::chrono::system_clock::from_time_t(std::mktime(&march));
        std::printf("\n");
        for (const char* language : {"et", "en", "es"}) {
            localizer.setLanguage(language);
            std::printf("%-3s %s\n", language, Library::dateText(date).c_str());
        }
    }
    return 0;
}

}  // namespace korvanto::devtool
