#include "app/KorvantoApp/text/Product.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "platform/system/XdgFolders.h"

namespace korvanto {
namespace {

// Written once before other threads start; the atomic pointer keeps late readers safe all the same.
std::atomic<const std::filesystem::path*> publishedRoot{nullptr};

bool isRealDirectory(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool existsAtAll(const std::filesystem::path& path) {
    // The plain existence test: a symbolic link is followed, a dangling one does not exist.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

bool Product::isSandboxed() {
    if (std::getenv("APP_SANDBOX_CONTAINER_ID") || std::getenv("FLATPAK_ID")) return true;
    std::error_code ec;
    return std::filesystem::exists("/.flatpak-info", ec);
}

std::filesystem::path Product::userHome() { return userHomeFolder(); }

std::filesystem::path Product::moviesFolder() { return xdgUserFolder("VIDEOS", "Videos"); }

std::filesystem::path Product::appSupportFolder() { return xdgDataHome() / std::string(dataID); }

std::filesystem::path Product::logsFolder() { return xdgStateHome() / std::string(folderName); }

std::filesystem::path Product::defaultsFile() {
    return xdgConfigHome() / std::string(directBundleID) / "defaults.json";
}

std::filesystem::path Product::legacyDefaultsFile() {
    return xdgConfigHome() / std::string(legacyDirectBundleID) / "defaults.json";
}

std::filesystem::path Product::defaultFolder() {
    if (auto root = migrationRoot()) return *root;
    const std::filesystem::path movies = moviesFolder();
    const std::filesystem::path current = movies / std::string(folderName);
    const std::filesystem::path older = movies / std::string(legacyDirectName);
    if (existsAtAll(current)) return current;
    if (isRealDirectory(older)) return older;
    return current;
}

bool Product::publishMigrationRoot(const std::filesystem::path& root) {
    auto* fresh = new std::filesystem::path(root);
    const std::filesystem::path* expected = nullptr;
    if (publishedRoot.compare_exchange_strong(expected, fresh)) return true;
    delete fresh;
    return false;
}

std::optional<std::filesystem::path> Product::migrationRoot() {
    if (const auto* root = publishedRoot.load()) return *root;
    return std::nullopt;
}

}  // namespace korvanto
