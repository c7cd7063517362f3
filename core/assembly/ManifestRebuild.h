#pragma once
// Gives a session folder whose "manifest.json" is missing or cannot be decoded a new manifest built from
// what is still on disk: the part files (in part-number order, lengths read from the files), the
// folder's date-time name, and whatever can be read back from the damaged manifest text or a leftover
// copy. Unreadable files are set aside under new names, never overwritten. Before anything is rebuilt,
// `looksLikeOurSession` decides whether the folder is one of this system's session folders at all; a
// folder that fails it is never touched.
//
// Static, synchronous operations without state; any thread. The guard against a live writer is the
// caller's (busy set, recorder lease).

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/session/JsonText.h"
#include "core/session/Manifest.h"

namespace korvanto::ManifestRebuild {

// The name an unreadable "manifest.json" is set aside under.
inline constexpr const char* keptPrefix = "manifest.json.unreadable";
// Damaged manifest text larger than this is not read back (a manifest is a few kilobytes).
inline constexpr std::uint64_t salvageLimitBytes = 16u << 20;

// Values read back from earlier manifest files.
struct Salvage {
    std::optional<SystemTime> created;
    std::optional<double> micDelay;
    std::optional<std::string> recordingID;
    std::optional<Manifest::HostTime> hostOrigin;
    std::optional<std::vector<Manifest::PauseRecord>> pauses;
    std::map<std::string, double> starts;  // part file name → start seconds
    std::optional<std::string> source;     // the file values were first taken from

    bool operator==(const Salvage&) const = default;
};

// A session folder name: "yyyy-MM-dd HH.mm.ss", optionally a blank and a number 1 ... 999999 without
// a leading zero.
bool isSessionFolderName(const std::string& name);
// The part number of a part file name "part-NNNN.mov" (4 to 9 digits); nullopt for other names.
std::optional<std::int64_t> partNumber(const std::string& name);

// True when the folder's manifest does not decode and the folder is an own, idle (not busy here, lease
// not held), undelivered session folder with part data.
bool needsRebuild(const std::filesystem::path& dir);

// Builds, saves and returns a new manifest (state "recording", every part "interrupted", `reconstructed`
// true) for a folder whose manifest does not decode; nullopt when nothing was rebuilt.
std::optional<Manifest> rebuild(const std::filesystem::path& dir, SystemTime now);

// The ownership test: the folder's name is a session stamp, it is a real directory (not a link) without
// subfolders, every file in it is hidden or of a kind the system stores there, and at least one part file
// is a non-empty QuickTime movie.
bool looksLikeOurSession(const std::filesystem::path& dir);

// The folder's part file names sorted by part number, then by name.
std::vector<std::string> partFiles(const std::filesystem::path& dir);

// The start a part file carries itself (its movie comment); nullopt for a part written without one or
// one whose movie box is unreadable.
std::optional<double> partStartOnDisk(const std::filesystem::path& file);

// The manifest's parts together with every part file of the folder it does not list, each of those
// placed by part number, "interrupted", starting where the file says (partStartOnDisk) or else right
// after the part before it (its start plus the length its file holds). Listed parts keep their order and
// entries, also when their file is missing. `adopted` (when given) gets the names added.
std::vector<Manifest::Part> partsWithUnlisted(const std::filesystem::path& dir, const Manifest& manifest,
                                              std::vector<std::string>* adopted = nullptr);

// Values read back from the folder's "manifest.json*" files.
Salvage salvage(const std::filesystem::path& dir);

// The date-time stamp at the start of a folder name, in the local time zone.
std::optional<SystemTime> stampDate(const std::string& name);

// Renames `name` in `dir` aside ("manifest.json" → "manifest.json.unreadable", others + ".unreadable",
// then "-2" … "-999") without ever replacing a file; the new name, or nullopt.
std::optional<std::string> keepAside(const std::filesystem::path& dir, const std::string& name);

// Whether a file starts with an "ftyp" box of major brand "qt  ".
bool isQuickTimeMovie(const std::filesystem::path& file);

}  // namespace korvanto::ManifestRebuild
