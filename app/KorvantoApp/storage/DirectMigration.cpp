#include "app/KorvantoApp/storage/DirectMigration.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "app/KorvantoApp/text/Product.h"
#include "core/assembly/Assembler.h"
#include "core/session/SessionLease.h"
#include "platform/system/Files.h"

namespace korvanto::DirectMigration {
namespace {

std::atomic<const Result*> published{nullptr};

bool existsFollowingLinks(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

std::chrono::system_clock::time_point modified(const struct stat& info) {
    using namespace std::chrono;
    return system_clock::time_point(duration_cast<system_clock::duration>(seconds(info.st_mtim.tv_sec) +
                                                                          nanoseconds(info.st_mtim.tv_nsec)));
}

Result kept(Outcome::Kind kind, std::string reason, const std::filesystem::path& old) {
    return Result{old, Outcome{kind, std::move(reason)}, {}};
}

void log(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

}  // namespace

std::optional<Result> resolved() {
    if (const Result* result = published.load()) return *result;
    return std::nullopt;
}

std::vector<std::filesystem::path> legacySessionRoots() {
    const Result* result = published.load();
    return result ? result->legacySessionRoots : std::vector<std::filesystem::path>{};
}

bool isRealDirectory(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isSymlink(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

int copyDefaults(const DefaultsStore* older, DefaultsStore& target) {
    if (target.object(defaultsDoneKey)) return 0;
    std::vector<DefaultsChange> changes;
    if (older) {
        for (const auto& key : older->keys()) {
            if (key == defaultsDoneKey || target.object(key)) continue;
            if (auto value = older->object(key)) changes.push_back({key, *value});
        }
    }
    const int copied = static_cast<int>(changes.size());
    changes.push_back({std::string(defaultsDoneKey), DefaultsValue(true)});
    target.apply(changes);
    return copied;
}

std::optional<std::string> liveReason(const std::filesystem::path& old, std::chrono::system_clock::time_point start) {
    const std::filesystem::path sessions = old / ".sessions";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(sessions, ec)) {
        if (SessionLease::isHeld(entry.path())) return "recorder lease held in " + entry.path().filename().string();
    }
    for (const auto& session : Assembler::unfinishedSessions(sessions)) {
        std::error_code listError;
        for (const auto& entry : std::filesystem::directory_iterator(session, listError)) {
            struct stat info {};
            if (::lstat(entry.path().c_str(), &info) != 0) continue;
            const double age = std::chrono::duration<double>(start - modified(info)).count();
            if (age < quietSeconds) {
                return "unfinished session " + session.filename().string() + " wrote " +
                       std::to_string(static_cast<long long>(std::trunc(age))) + " s ago";
            }
        }
    }
    return std::nullopt;
}

Result migrateFolder(const std::filesystem::path& parent, std::string_view newName, std::string_view oldName,
                     std::chrono::system_clock::time_point start) {
    const std::filesystem::path fresh = parent / std::string(newName);
    const std::filesystem::path old = parent / std::string(oldName);
    const bool oldIsReal = isRealDirectory(old);
    const bool freshExists = existsFollowingLinks(fresh);

    if (freshExists && oldIsReal) {
        Result result{fresh, Outcome{Outcome::Kind::bothExist, {}}, {}};
        if (existsFollowingLinks(old / ".sessions")) result.legacySessionRoots.push_back(old / ".sessions");
        return result;
    }
    if (freshExists) return Result{fresh, Outcome{Outcome::Kind::alreadyNew, {}}, {}};
    if (!oldIsReal) return Result{fresh, Outcome{Outcome::Kind::noLegacy, {}}, {}};

    // The old folder's single-instance lock is held across the checks and the move, so no copy of the
    // application starts using it meanwhile.
    int fd = -1;
    if (existsFollowingLinks(old / ".sessions")) {
        fd = ::open((old / ".sessions" / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return kept(Outcome::Kind::keptFailed, "cannot open .sessions/.lock (errno " + std::to_string(errno) + ")", old);
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return kept(Outcome::Kind::keptBusy, "another copy of the app holds .sessions/.lock", old);
        }
    }
    auto unlock = [&] {
        if (fd >= 0) {
            ::flock(fd, LOCK_UN);
            ::close(fd);
        }
    };
    if (auto reason = liveReason(old, start)) {
        unlock();
        return kept(Outcome::Kind::keptBusy, *reason, old);
    }
    // Never replaces anything that appeared at the new name meanwhile (an empty folder included).
    if (::renameat2(AT_FDCWD, old.c_str(), AT_FDCWD, fresh.c_str(), RENAME_NOREPLACE) != 0) {
        const int error = errno;
        unlock();
        return kept(Outcome::Kind::keptFailed, errnoText(error), old);
    }
    if (::symlink(std::string(newName).c_str(), old.c_str()) != 0) {
        log(std::string(Product::name) + ": no symlink " + old.string() + " → " + std::string(newName) + " (" +
            errnoText(errno) + ")");
    }
    unlock();
    return Result{fresh, Outcome{Outcome::Kind::moved, {}}, {}};
}

void rewriteSaveFolder(DefaultsStore& store, const std::filesystem::path& oldFolder,
                       const std::filesystem::path& newFolder) {
    auto stored = store.text("saveFolder");
    if (!stored) return;
    auto normal = [](const std::filesystem::path& path) {
        std::string text = path.lexically_normal().string();
        while (text.size() > 1 && text.back() == '/') text.pop_back();
        return text;
    };
    const std::string path = normal(*stored);
    const std::string from = normal(oldFolder);
    const std::string to = normal(newFolder);
    std::string value;
    if (path == from) {
        value = to;
    } else if (path.starts_with(from + "/")) {
        value = to + path.substr(from.size());
    } else {
        return;
    }
    store.set("saveFolder", value);
}

Result runAtLaunch(DefaultsStore& store) {
    const std::string product(Product::name);
    if (Product::bundleID != Product::legacyDirectBundleID) {
        std::optional<FileDefaultsStore> older;
        if (existsFollowingLinks(Product::legacyDefaultsFile())) older.emplace(Product::legacyDefaultsFile());
        const int copied = copyDefaults(older ? &*older : nullptr, store);
        if (copied > 0)
            log(product + ": copied " + std::to_string(copied) + " settings from " +
                std::string(Product::legacyDirectBundleID) + " (old domain kept)");
    }
    const auto start = std::chrono::system_clock::now();
    const std::filesystem::path movies = Product::moviesFolder();
    Result result = migrateFolder(movies, Product::folderName, Product::legacyDirectName, start);

    const Result* expected = nullptr;
    auto* copy = new Result(result);
    if (!published.compare_exchange_strong(expected, copy)) delete copy;
    Product::publishMigrationRoot(result.root);

    switch (result.outcome.kind) {
        case Outcome::Kind::keptBusy:
            log(product + ": kept the old recordings folder " + result.root.string() + " for this run: " +
                result.outcome.reason);
            break;
        case Outcome::Kind::keptFailed:
            log(product + ": could not move the old recordings folder, keeping " + result.root.string() + ": " +
                result.outcome.reason);
            break;
        case Outcome::Kind::bothExist:
            log(product + ": both " + (movies / std::string(Product::folderName)).string() + " and " +
                (movies / std::string(Product::legacyDirectName)).string() +
                " exist; nothing moved, the old unfinished sessions are still recovered");
            break;
        case Outcome::Kind::moved:
            log(product + ": moved the recordings folder to " + result.root.string());
            rewriteSaveFolder(store, movies / std::string(Product::legacyDirectName), result.root);
            break;
        case Outcome::Kind::noLegacy:
        case Outcome::Kind::alreadyNew: break;
    }
    return result;
}

}  // namespace korvanto::DirectMigration
