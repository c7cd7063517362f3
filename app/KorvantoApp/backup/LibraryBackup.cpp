#include "app/KorvantoApp/backup/LibraryBackup.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <map>
#include <random>

#include "app/KorvantoApp/backup/PropertyList.h"
#include "app/KorvantoApp/storage/Storage.h"
#include "core/session/Manifest.h"
#include "platform/system/Files.h"

namespace korvanto {

std::string BackupError::description() const {
    const std::string what = code ? errnoText(code.value()) : std::string("unknown error");
    switch (kind) {
        case Kind::settings: return "the settings could not be written as a property list";
        case Kind::folder: return "the backup folder could not be created (" + what + ")";
        case Kind::write: return "a backup file could not be written (" + what + ")";
        case Kind::move: return "the backup could not be put in place (" + what + ")";
    }
    return what;
}

namespace LibraryBackup {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

std::string newUuid() {
    std::random_device device;
    std::mt19937_64 random((std::uint64_t(device()) << 32) ^ device() ^ std::uint64_t(Clock::now().time_since_epoch().count()));
    const std::uint64_t a = random(), b = random();
    char text[40];
    std::snprintf(text, sizeof text, "%08X-%04X-4%03X-%04X-%012llX", unsigned(a >> 32), unsigned((a >> 16) & 0xFFFF),
                  unsigned(a & 0x0FFF), unsigned(0x8000 | ((b >> 48) & 0x3FFF)),
                  static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
    return text;
}

// Names in a folder in listing order, hidden ones left out when asked; empty when it cannot be listed.
std::vector<fs::path> entries(const fs::path& dir, bool skipHidden) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        if (skipHidden && name.starts_with(".")) continue;
        out.push_back(it->path());
    }
    return out;
}

bool present(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// "yyyy-MM-dd HH.mm.ss" at the start of a name, in local time.
std::optional<Clock::time_point> stampDate(std::string_view name) {
    if (name.size() < 19) return std::nullopt;
    std::tm tm{};
    const std::string head(name.substr(0, 19));
    const char* end = strptime(head.c_str(), "%Y-%m-%d %H.%M.%S", &tm);
    if (!end || *end != '\0') return std::nullopt;
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == std::time_t(-1)) return std::nullopt;
    return Clock::from_time_t(t);
}

std::optional<Clock::time_point> creationDate(const fs::path& p) {
    struct statx sx {};
    if (statx(AT_FDCWD, p.c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME))
        return Clock::from_time_t(sx.stx_btime.tv_sec);
    return std::nullopt;
}

// The start of the local calendar day of an instant, as a day count.
std::optional<long> localDay(Clock::time_point t) {
    const std::time_t s = Clock::to_time_t(t);
    std::tm tm{};
    if (!localtime_r(&s, &tm)) return std::nullopt;
    const std::chrono::year_month_day ymd{std::chrono::year(tm.tm_year + 1900), std::chrono::month(unsigned(tm.tm_mon + 1)),
                                          std::chrono::day(unsigned(tm.tm_mday))};
    return std::chrono::sys_days(ymd).time_since_epoch().count();
}

}  // namespace

fs::path folder(const fs::path& saveFolder) { return saveFolder / folderName; }

std::optional<std::string> settingsData(const Settings& settings) { return plist::write(DefaultsValue(settings)); }

MakeResult make(std::string_view settingsPlist, const fs::path& sessionsRoot, const fs::path& saveFolder,
                Clock::time_point now) {
    migrateLegacy(saveFolder);
    const fs::path backups = folder(saveFolder);
    const std::string stamp = Storage::stamp(now);
    const fs::path partial = backups / (".partial-" + newUuid());
    auto failed = [&](BackupError::Kind kind, std::error_code code) {
        std::error_code ignored;
        fs::remove_all(partial, ignored);
        return MakeResult{std::nullopt, BackupError{kind, code}};
    };
    std::error_code ec;
    fs::create_directories(partial / "manifests", ec);
    if (ec) return failed(BackupError::Kind::folder, ec);
    if (int e = replaceFile(partial / "settings.plist", settingsPlist, WriteMode::durable))
        return failed(BackupError::Kind::write, std::error_code(e, std::generic_category()));
    std::int64_t count = 0;
    for (const fs::path& session : entries(sessionsRoot, true)) {
        if (!Manifest::load(session)) continue;
        auto bytes = readFile(session / "manifest.json", maxFileBytes);
        if (!bytes) continue;
        if (int e = replaceFile(partial / "manifests" / (session.filename().string() + ".json"), *bytes, WriteMode::durable))
            return failed(BackupError::Kind::write, std::error_code(e, std::generic_category()));
        ++count;
    }
    // The check for a free name and the move are one step: a backup made meanwhile under the same stamp
    // (another instance, the same second) is never replaced; the next number is taken instead.
    fs::path target = backups / stamp;
    for (int n = 2;; ++n) {
        const int error = moveNoReplace(partial, target);
        if (error == 0) break;
        if (error != EEXIST || n > 9999) return failed(BackupError::Kind::move, std::error_code(error, std::generic_category()));
        target = backups / (stamp + " " + std::to_string(n));
    }
    prune(backups, now);
    return MakeResult{BackupInfo{target, now, count, true}, std::nullopt};
}

void migrateLegacy(const fs::path& saveFolder) {
    const fs::path legacy = saveFolder / legacyFolderName;
    const fs::path current = folder(saveFolder);
    if (!present(legacy)) return;
    std::error_code ec;
    if (!present(current)) {
        fs::rename(legacy, current, ec);
        return;
    }
    for (const fs::path& entry : entries(legacy, false)) {
        const std::string name = entry.filename().string();
        if (name.starts_with(".partial-")) {
            fs::remove_all(entry, ec);
        } else if (!name.starts_with(".") && !present(current / name)) {
            fs::rename(entry, current / name, ec);
        }
    }
    const auto left = entries(legacy, false);
    if (std::all_of(left.begin(), left.end(), [](const fs::path& p) { return p.filename() == ".DS_Store"; }))
        fs::remove_all(legacy, ec);
}

std::optional<BackupInfo> info(const fs::path& backup) {
    BackupInfo out;
    out.url = backup;
    out.hasSettings = present(backup / "settings.plist");
    for (const fs::path& m : entries(backup / "manifests", false))
        if (m.filename().string().ends_with(".json")) ++out.manifests;
    if (!out.hasSettings && out.manifests == 0) return std::nullopt;
    if (auto d = stampDate(backup.filename().string())) out.date = *d;
    else if (auto c = creationDate(backup)) out.date = *c;
    else out.date = Clock::time_point::min();
    return out;
}

std::vector<BackupInfo> list(const fs::path& backupFolder) {
    std::vector<BackupInfo> out;
    for (const fs::path& entry : entries(backupFolder, true))
        if (auto i = info(entry)) out.push_back(std::move(*i));
    std::stable_sort(out.begin(), out.end(), [](const BackupInfo& a, const BackupInfo& b) { return a.date > b.date; });
    return out;
}

std::vector<BackupInfo> listIn(const fs::path& saveFolder) {
    migrateLegacy(saveFolder);
    return list(folder(saveFolder));
}

std::set<fs::path> keepSet(std::vector<std::pair<fs::path, Clock::time_point>> backups, Clock::time_point now) {
    std::stable_sort(backups.begin(), backups.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::set<fs::path> kept;
    for (std::size_t i = 0; i < backups.size() && i < keep; ++i) kept.insert(backups[i].first);
    const auto today = localDay(now);
    if (!today) return kept;
    std::set<long> daysTaken;
    for (const auto& [url, date] : backups) {
        const auto day = localDay(date);
        if (!day) continue;
        const long d = *today - *day;
        if (d < 0 || d > keepDays - 1) continue;
        if (daysTaken.insert(*day).second) kept.insert(url);
    }
    return kept;
}

void prune(const fs::path& backupFolder, Clock::time_point now) {
    const auto listed = list(backupFolder);
    std::vector<std::pair<fs::path, Clock::time_point>> pairs;
    for (const auto& b : listed) pairs.emplace_back(b.url, b.date);
    const auto kept = keepSet(pairs, now);
    std::error_code ec;
    for (const auto& b : listed)
        if (!kept.contains(b.url)) fs::remove_all(b.url, ec);
}

bool isDue(std::optional<Clock::time_point> latest, Clock::time_point now) {
    if (!latest) return true;
    return now - *latest >= autoInterval || *latest - now > autoInterval;
}

std::optional<Settings> settings(const fs::path& backup) {
    auto bytes = readFile(backup / "settings.plist", maxFileBytes);
    if (!bytes) return std::nullopt;
    auto value = plist::read(*bytes);
    if (!value) return std::nullopt;
    const auto* dict = value->get<DefaultsValue::Dictionary>();
    if (!dict) return std::nullopt;
    return *dict;
}

std::vector<fs::path> restoreManifests(const fs::path& backup, const fs::path& sessionsRoot) {
    std::vector<fs::path> restored;
    for (const fs::path& copy : entries(backup / "manifests", false)) {
        const std::string name = copy.filename().string();
        if (!name.ends_with(".json")) continue;
        const std::string sessionName = name.substr(0, name.size() - 5);
        // Only a folder directly below the sessions root: never the root itself, its parent or a path.
        if (sessionName.empty() || sessionName == "." || sessionName == ".." ||
            sessionName.find('/') != std::string::npos)
            continue;
        const fs::path session = sessionsRoot / sessionName;
        std::error_code ec;
        if (fs::symlink_status(session, ec).type() != fs::file_type::directory) continue;
        if (Manifest::load(session)) continue;
        auto bytes = readFile(copy, maxFileBytes);
        if (!bytes || !Manifest::decode(*bytes)) continue;
        const fs::path current = session / "manifest.json";
        if (present(current)) {
            fs::remove(session / "manifest.json.damaged", ec);
            fs::rename(current, session / "manifest.json.damaged", ec);
        }
        if (replaceFile(current, *bytes, WriteMode::durable) != 0) continue;
        restored.push_back(session);
    }
    return restored;
}

}  // namespace LibraryBackup
}  // namespace korvanto
