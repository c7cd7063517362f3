#pragma once
// The system's packages through PackageKit on the system bus: whether a package can be installed (it
// is in the package lists and not installed yet), and its installation with progress. PackageKit asks
// for the user's authorisation itself (polkit); nothing here raises privileges.
//
// Both calls block their caller until PackageKit finishes: call them from a worker thread. Each call
// opens a connection of its own, so they may run on several threads at once.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace korvanto {

struct PackageKitError {
    enum class Kind : std::uint8_t {
        absent,    // no system bus, or no PackageKit on it
        notFound,  // the package is not in the package lists, or it is installed already
        refused,   // the user or the system's policy declined, or the transaction was cancelled
        failed,    // PackageKit reported another error, or stopped answering
        vanished,  // PackageKit left the bus before the transaction finished
    };
    Kind kind = Kind::failed;
    std::string detail;  // PackageKit's error code and words, or the bus's error (English, for the log)

    // The English text: the kind's sentence, then the detail.
    std::string text() const;
    bool operator==(const PackageKitError&) const = default;
};

namespace packagekit {

inline constexpr const char* kService = "org.freedesktop.PackageKit";
inline constexpr const char* kPath = "/org/freedesktop/PackageKit";
inline constexpr const char* kInterface = "org.freedesktop.PackageKit";
inline constexpr const char* kTransaction = "org.freedesktop.PackageKit.Transaction";

// The values of PackageKit's enumerations used on the bus.
inline constexpr std::uint64_t kFilterNotInstalled = 1ull << 3;  // bitfield of PK_FILTER_ENUM_NOT_INSTALLED
inline constexpr std::uint64_t kFilterArch = 1ull << 18;         // the machine's own architecture
inline constexpr std::uint64_t kFilterNewest = 1ull << 16;
inline constexpr std::uint64_t kFlagOnlyTrusted = 1ull << 1;  // PK_TRANSACTION_FLAG_ENUM_ONLY_TRUSTED
inline constexpr std::uint32_t kInfoAvailable = 2;
inline constexpr std::uint32_t kExitSuccess = 1;
inline constexpr std::uint32_t kExitFailed = 2;
inline constexpr std::uint32_t kExitCancelled = 3;
inline constexpr std::uint32_t kErrorTransactionCancelled = 17;
inline constexpr std::uint32_t kErrorNotAuthorized = 48;
inline constexpr std::uint32_t kPercentageUnknown = 101;

// Nothing when `package` can be installed; otherwise why not (`notFound` when it is not in the lists or
// is installed already).
std::optional<PackageKitError> checkInstallable(const std::string& package);

// Resolves `package` among the packages not installed and installs it (trusted packages only), calling
// `progress` with the transaction's share done (0…1, rising, on this thread) and 1 at the end. Nothing
// when it is installed.
std::optional<PackageKitError> install(const std::string& package, const std::function<void(double)>& progress);

}  // namespace packagekit

}  // namespace korvanto
