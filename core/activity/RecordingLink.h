#pragma once
// Ties a delivered recording (and every copy derived from it) back to its session folder, so that the
// editors and the library find the activity data of the file the user holds.
//
// Three independent links, tried in this order by `findSession`:
//   1. the recording ID in an extended attribute of the delivered file (lost by many copy tools and on
//      file systems without user attributes);
//   2. the sessions index "index.json" in the sessions root (recording ID → folder name), confirmed by
//      the folder's own recording ID and rebuilt from the folders when stale;
//   3. the content fingerprint (size and SHA-256 of the first and last 4 MiB) listed in the session
//      folder's delivery record "delivered.json".
// No state of its own; nothing throws; every operation runs on the caller's thread (blocking file I/O).

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/session/JsonText.h"

namespace korvanto::RecordingLink {

// The application's identifier ("org.lumbrevix.Lumbrevix", as the application's folders and defaults
// use it) in the user attribute namespace.
inline constexpr const char* xattrName = "user.org.lumbrevix.Lumbrevix.recording-id";
inline constexpr const char* deliveredFile = "delivered.json";
inline constexpr const char* indexFile = "index.json";
inline constexpr const char* activityFiles[] = {"activity.jsonl", "zoom-edits.json", "delivered.json"};
// Bytes hashed from each end of a file larger than twice this.
inline constexpr std::uint64_t hashSpan = 4 << 20;

struct Fingerprint {
    std::string id;
    std::string fileName;
    std::int64_t bytes = 0;
    double durationSeconds = 0;
    std::string sha256OfFirst4MBAndLast4MB;

    bool operator==(const Fingerprint&) const = default;
};

struct Delivered {
    std::int64_t v = 1;
    std::vector<Fingerprint> files;  // oldest first

    bool operator==(const Delivered&) const = default;
};

enum class Match { xattr, fingerprint };
std::string_view matchName(Match match);  // "xattr", "fingerprint"

struct Found {
    std::filesystem::path dir;
    std::string id;
    Match how;
};

// True for the text form of a UUID (8-4-4-4-12 hexadecimal digits, either case).
bool isUUID(std::string_view text);

// Writes the ID (up to an embedded zero byte) into the file's attribute; true on success.
bool writeID(const std::string& id, const std::filesystem::path& file);
// The file's recording ID; nothing when the attribute is missing, longer than 255 bytes or no UUID.
std::optional<std::string> readID(const std::filesystem::path& file);

std::optional<std::int64_t> fileSize(const std::filesystem::path& file);
// SHA-256 of the whole file up to 8 MiB, else of its first and last 4 MiB; 64 lower-case hex digits.
// Nothing for an unreadable or empty file.
std::optional<std::string> headTailHash(const std::filesystem::path& file);
std::optional<Fingerprint> fingerprint(const std::filesystem::path& file, const std::string& id,
                                       double durationSeconds);

// Marks a delivered file: the attribute, its fingerprint in the session's delivery record (replacing
// an entry for the same name, size and hash) and the sessions index entry (always). True when the
// attribute or the record was written.
bool registerDelivered(const std::filesystem::path& delivered, const std::filesystem::path& sessionDir,
                       const std::string& id, double durationSeconds);

// The delivery record's files; empty when it is missing or does not decode.
std::vector<Fingerprint> deliveredFingerprints(const std::filesystem::path& sessionDir);
// From the manifest, else from the activity log's header.
std::optional<std::string> recordingID(const std::filesystem::path& sessionDir);
// Every folder directly under the root (hidden ones included), in listing order.
std::vector<std::filesystem::path> sessionFolders(const std::filesystem::path& sessionsRoot);

using Index = std::map<std::string, std::string>;
// Missing or undecodable: empty.
Index readIndex(const std::filesystem::path& sessionsRoot);
void saveIndex(const std::filesystem::path& sessionsRoot, const Index& index);
void updateIndex(const std::filesystem::path& sessionsRoot, const std::string& id, const std::string& folder);
Index rebuildIndex(const std::filesystem::path& sessionsRoot);
std::optional<std::filesystem::path> sessionForID(const std::string& id, const std::filesystem::path& sessionsRoot);

std::optional<Found> findSession(const std::filesystem::path& file, const std::filesystem::path& sessionsRoot);

// Removes "activity.jsonl", "zoom-edits.json" and "delivered.json" of the folder; nothing else.
void removeActivity(const std::filesystem::path& sessionDir);
// Removes the activity data of every session folder but `except`, and the index. Returns the number of
// folders that had activity data.
int removeAllActivity(const std::filesystem::path& sessionsRoot, const std::optional<std::filesystem::path>& except);

Json toJson(const Delivered& delivered);
std::optional<Delivered> deliveredFromJson(const Json& json);

}  // namespace korvanto::RecordingLink
