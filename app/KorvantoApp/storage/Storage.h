#pragma once
// Where recordings live on disk: the save folder (`root`), into which finished recordings are delivered
// under readable free names, and the sessions root, under which every recording has its own working
// folder of part files, manifest and side files. Also the delivery of a finished recording into the save
// folder and the recovery of sessions that were left unfinished.
//
// `Storage` is a plain value: copies work on the same folders, no lock is taken, and every operation may
// run on any thread. Delivery and recovery block their caller (copies, exports, assembly): run them on a
// background thread, never on the UI thread. Nothing throws.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvanto {

// The format of a delivered main file; its raw text is also the file's extension.
enum class DeliveryFormat {
    mp4,  // plain copy of the source
    mov,  // QuickTime movie, every track copied without re-encoding
    m4a,  // the sound only, mixed and encoded as AAC
};
std::string_view rawText(DeliveryFormat format);
std::optional<DeliveryFormat> deliveryFormatFromRaw(std::string_view raw);

// One delivered recording.
struct Delivered {
    std::filesystem::path url;                      // the delivered main file
    double seconds = 0;                             // its playable duration
    bool recovered = false;                         // delivered by recovery
    std::optional<std::filesystem::path> tracksURL;  // the separate-tracks copy, when one was made
    std::optional<std::filesystem::path> cameraURL;  // set by the recording controller
    std::vector<std::filesystem::path> takeFiles;   // set by the take runner
    std::optional<std::filesystem::path> takeFolder;
    // A take's: what each file records of the sound, the main file's first, then `takeFiles`' in their
    // order, in the interface language (set by the recording controller).
    std::vector<std::string> takeSounds;

    bool operator==(const Delivered&) const = default;
};

// Why a delivery failed. `description()` is the user text in the current UI language; in every case the
// session folder keeps its parts and manifest.
struct StorageError {
    enum class Kind {
        noFile,      // neither the mixed nor the all-tracks file exists; `detail` = the session folder
        copyFailed,  // the main file could not be written; `detail` = the cause (names the save folder)
        unplayable,  // the written file has no playable duration; `detail` = the session folder
    };
    Kind kind = Kind::noFile;
    std::string detail;
    int systemError = 0;  // the errno the system gave for a failed write (0: none)
    std::string where;    // the folder or file that errno concerns; with it the cause is said in the UI
                          // language of the moment the description is read

    std::string description() const;
    // The folder refused the write (read-only, or not allowed): more space would not help.
    bool folderRefused() const;
    bool operator==(const StorageError&) const = default;
};

// Either a value or a StorageError.
template <class T>
struct StorageResult {
    std::optional<T> value;
    std::optional<StorageError> error;

    explicit operator bool() const { return value.has_value(); }
};

// Creating a folder: the folder, or the errno of the failure.
struct FolderResult {
    std::filesystem::path path;
    int error = 0;  // 0 on success
};

struct Storage {
    using Probe = std::function<std::optional<double>(const std::filesystem::path&)>;

    std::filesystem::path root;
    std::filesystem::path sessionsRoot;
    std::vector<std::filesystem::path> legacySessionsRoots;
    Probe probeOverride;

    // A missing sessions root becomes root/".sessions". `legacySessionsRoots` starts as the launch
    // migration's list. Creates nothing.
    explicit Storage(std::filesystem::path root, std::optional<std::filesystem::path> sessionsRoot = std::nullopt,
                     Probe probeOverride = {});

    // The application's sessions root: the default recordings folder + ".sessions".
    static std::filesystem::path appSessionsRoot();

    // "yyyy-MM-dd HH.mm.ss" in the system's time zone, the same in every language and region.
    static std::string stamp(std::chrono::system_clock::time_point instant);

    // A new session folder under the sessions root named by the stamp of `start` ("stamp", "stamp 2", …).
    // The last component is created exclusively, so two recordings started in the same second (two
    // processes included) never share a folder. `error` is set when it cannot be created (nothing is left
    // behind then).
    FolderResult newSessionDir(std::chrono::system_clock::time_point start) const;
    // A new folder directly inside the save folder under a free name ("base", "base 2", …), created
    // exclusively; its name (not its location) in `path`.
    FolderResult newTakeFolder(std::string_view base) const;

    // A free location for name.ext in the save folder, or in its subfolder `folder`. Creates nothing.
    std::filesystem::path uniqueDestination(std::string_view name, std::string_view ext,
                                            const std::optional<std::string>& folder = std::nullopt) const;

    // Removes the session's media files (the "part-*.mov" its manifest lists, "final.mp4", "mix.mp4",
    // "mix.mp4.sb-*") and keeps everything else, the folder and unlisted parts included. Errors are ignored.
    static void removeMedia(const std::filesystem::path& sessionDir);

    // The playable duration of a media file in seconds (above 0), or nullopt; `probeOverride` when set.
    std::optional<double> probeDuration(const std::filesystem::path& file) const;
    static std::optional<double> assetDuration(const std::filesystem::path& file);

    // ---- Delivery ----

    struct DeliveryRequest {
        std::optional<std::filesystem::path> mixed;   // the mixed file
        std::optional<std::filesystem::path> tracks;  // the all-tracks file, or another source
        std::filesystem::path sessionDir;
        std::string name;                             // file name without extension
        bool recovered = false;
        bool cleanUp = true;                          // remove the session's media after success
        DeliveryFormat format = DeliveryFormat::mp4;
        bool keepTracks = false;                      // also the separate-tracks copy when it makes sense
        std::optional<std::string> folder;            // a subfolder of the save folder
        // The errno that kept the assembly from making either file (ENOSPC: the disk had no room), 0 when
        // none is known; a delivery without a file names it.
        int assemblyError = 0;
    };

    // Delivers a finished recording into the save folder (see the source for the steps). The main file
    // is created exclusively under a free name; a failure removes only files this delivery created and
    // never touches the session folder's parts or manifest.
    StorageResult<Delivered> deliver(const DeliveryRequest& request) const;

    // Converts `source` into `to` in the format (`mov`: every track copied into a QuickTime movie; `m4a`:
    // the sound mixed into one AAC track). True when the file exists afterwards; on failure `to` is
    // removed. `mp4` copies the tracks into an MPEG-4 file. `systemError` (optional) gets the errno of a
    // failed write (ENOSPC: no room), 0 when the failure had none.
    static bool exportFile(const std::filesystem::path& source, const std::filesystem::path& to, DeliveryFormat format,
                           int* systemError = nullptr);

    // ---- Recovery of unfinished sessions ----

    struct RecoveryResult {
        std::filesystem::path session;
        std::optional<Delivered> delivered;
        std::optional<std::string> error;
        bool partsKept = false;
        // Nothing had been recorded into it: the folder was removed.
        bool empty = false;
        bool manifestRebuilt = false;
        // Left alone, untouched: its recorder holds the lease or this process is using it (a recording
        // running here, another delivery). Nothing to tell the user; a later start recovers it.
        bool skipped = false;

        bool operator==(const RecoveryResult&) const = default;
    };

    // Session folders that need recovery: the core's list for the sessions root, then for each legacy
    // root (not the same folder, not locked by another running copy) its sessions whose lease is free.
    std::vector<std::filesystem::path> unfinishedSessions() const;
    // Rebuilds, assembles and delivers one session as "<name> (taastatud).mp4"; never fails as a whole.
    // A session whose recorder holds the lease, or that this process is using, is left untouched.
    RecoveryResult recover(const std::filesystem::path& session) const;
    // `recover` for every unfinished session, one after the other.
    std::vector<RecoveryResult> recoverAll() const;
    // The localized "<base> (taastatud)".
    static std::string recoveredName(std::string_view base);
    // The note written after a delivered recovery ("parts removed: delivered 61.25 s of 61.50 s").
    static std::string recoveryNote(bool partsRemoved, double delivered, std::optional<double> expected,
                                    const std::vector<std::string>& unreadable);
    // Whether a delivered length covers the expected one (short by at most 1 % or 1 s).
    static bool coversTimeline(double delivered, std::optional<double> timeline);
};

}  // namespace korvanto
