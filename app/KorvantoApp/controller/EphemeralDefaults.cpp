#include "app/KorvantoApp/controller/EphemeralDefaults.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <system_error>

#include "app/KorvantoApp/text/Product.h"

namespace korvanto {
namespace {

// The process id a suite file is named after ("korvanto.ephemeral.123.json" and its ".lock"), or 0.
pid_t suitePid(std::string_view fileName) {
    if (fileName.substr(0, kEphemeralSuitePrefix.size()) != kEphemeralSuitePrefix) return 0;
    std::string_view rest = fileName.substr(kEphemeralSuitePrefix.size());
    long value = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (ec != std::errc() || end == rest.data() || value <= 0) return 0;
    return static_cast<pid_t>(value);
}

bool processGone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

std::unique_ptr<FileDefaultsStore> ephemeralDefaults(const std::filesystem::path& folder) {
    const std::filesystem::path dir = folder.empty() ? Product::defaultsFile().parent_path() : folder;
    const pid_t own = getpid();
    const std::string ownName = std::string(kEphemeralSuitePrefix) + std::to_string(own) + ".json";
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.substr(0, kEphemeralSuitePrefix.size()) != kEphemeralSuitePrefix) continue;
        const pid_t pid = suitePid(name);
        // A name without a process id is nobody's live suite; a suite of a running process stays.
        if (pid == own || (pid > 0 && !processGone(pid))) continue;
        std::error_code ignored;
        std::filesystem::remove(it->path(), ignored);
    }
    // The own suite starts empty even when an earlier process of the same id left one behind.
    std::filesystem::remove(dir / ownName, ec);
    return std::make_unique<FileDefaultsStore>(dir / ownName);
}

}  // namespace korvanto
