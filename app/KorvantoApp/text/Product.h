#pragma once
// The product's names and its well-known folders on the Linux desktop.
//
// Every folder is computed on each call from the environment and the file system (nothing cached, nothing
// created): a folder made or removed between two calls is seen by the second one. Callable from any thread.

#include <filesystem>
#include <optional>
#include <string_view>

namespace korvanto {

struct Product {
    Product() = delete;

    // The name shown to the user (panel header, menus, alerts, log prefixes).
    static constexpr std::string_view name = "Lumbrevix";
    // The last component of the default recordings folder and of the logs folder.
    static constexpr std::string_view folderName = "Lumbrevix";
    // The older edition's name: replaced by `name` in translated texts; names the older recordings folder.
    static constexpr std::string_view legacyDirectName = "Korvanto";
    static constexpr std::string_view directBundleID = "org.lumbrevix.Lumbrevix";
    static constexpr std::string_view legacyDirectBundleID = "org.korvanto.Korvanto";

    static constexpr std::string_view bundleID = directBundleID;
    // The identifier under which private data is kept, whatever the running program calls itself.
    static constexpr std::string_view dataID = directBundleID;

    // Fixed switches of this build.
    static constexpr bool unheardCapture = true;
    static constexpr bool elementDetection = true;
    static constexpr bool keysViaInputMonitoring = false;
    static constexpr bool activityLogNeedsConsent = false;

    // True inside a Flatpak sandbox (FLATPAK_ID set, or /.flatpak-info present), or when the environment
    // holds "APP_SANDBOX_CONTAINER_ID" (any value, even empty).
    static bool isSandboxed();

    static std::filesystem::path userHome();
    // The XDG videos folder of the user (xdg-user-dirs), falling back to ~/Videos.
    static std::filesystem::path moviesFolder();
    // $XDG_DATA_HOME/<dataID>.
    static std::filesystem::path appSupportFolder();
    // $XDG_STATE_HOME/<folderName>: the product's log files.
    static std::filesystem::path logsFolder();
    // $XDG_CONFIG_HOME/<bundle identifier>/defaults.json: the per-user defaults of this edition and of
    // the older one (read by the launch migration).
    static std::filesystem::path defaultsFile();
    static std::filesystem::path legacyDefaultsFile();

    // The default recordings folder: the launch migration's root once published; otherwise
    // movies/"Lumbrevix" when anything exists there, else movies/"Korvanto" when that is a real directory
    // (not a symbolic link), else movies/"Lumbrevix".
    static std::filesystem::path defaultFolder();

    // Publishes the recordings root decided by the launch migration. Called once, at launch, before any
    // other thread starts; a later call is ignored. Returns false when a root was already published.
    static bool publishMigrationRoot(const std::filesystem::path& root);
    static std::optional<std::filesystem::path> migrationRoot();
};

}  // namespace korvanto
