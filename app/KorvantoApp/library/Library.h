#pragma once
// The recordings library's operations on the save folder: the scan, folding of takes, the kind of a
// file, the size and date texts, and the renames. Stateless; every operation blocks on the file system
// and may run on any thread (the caller chooses it).
//
// A take or picture series is a folder F directly in the save folder whose members are named
// "F — suffix.ext" (space, em dash, space); only those files, one level down, are listed.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/KorvantoApp/library/RecordingItem.h"

namespace korvanto {

// The error of the renames. `text()` is the user text in the current language.
struct LibraryError {
    enum class Code { exists, failed, emptyName, badCharacters };
    Code code = Code::failed;
    std::string payload;  // `exists`: the name in the way; `failed`: the system's description

    std::string text() const;
    bool operator==(const LibraryError&) const = default;
};

// Thrown by the renames.
struct LibraryException {
    LibraryError error;
};

namespace Library {

// The kind of a file by its extension (case ignored): video mp4/mov/m4v, audio m4a/wav/aac/mp3,
// picture png/jpg/jpeg/heic; nothing otherwise. Never looks at the file.
std::optional<RecordingItem::Kind> kind(const std::filesystem::path& file);

// The save folder's recordings, take members one level down and, with a sessions root, the unfinished
// sessions whose lease is free, listed first; each group newest first. Hidden entries (a leading dot)
// are skipped. Never opens a media file; an unreadable folder or entry contributes nothing.
std::vector<RecordingItem> scan(const std::filesystem::path& root,
                                const std::optional<std::filesystem::path>& sessionsRoot);

// `items` with every take not in `expanded` reduced to its first member in file-browser order, standing
// where the take's first item stood; expanded takes list all members in that order.
std::vector<RecordingItem> groupTakes(const std::vector<RecordingItem>& items,
                                      const std::set<std::string>& expanded);

// File-browser order: case-insensitive, runs of digits compared by value ("Take 2" before "Take 10").
bool browserLess(const std::string& a, const std::string& b);

// Free bytes of the volume holding `path`, measured at its nearest existing folder; nullopt when the
// volume cannot be asked. The editors' free-space probe.
std::optional<std::int64_t> freeBytes(const std::filesystem::path& path);

// "1 KB", "1.0 MB", "1.23 GB" (decimal units; a comma unless the interface language is English).
std::string size(std::int64_t bytes);

// The date and time of an entry in local time: "1.03.2024 09:05" in Estonian ("1.03.2024 09:05:07" with
// seconds).
std::string dateText(std::chrono::system_clock::time_point date, bool withSeconds = false);
// The dates of a list as `dateText` writes them, with seconds for those that would read the same as
// another one of the list.
std::vector<std::string> distinctDateTexts(const std::vector<std::chrono::system_clock::time_point>& dates);

// A typed name made safe as a file name: blanks trimmed at both ends, leading dots removed (they would
// hide the file) and cut to at most 200 bytes on a character boundary.
std::string cleanName(const std::string& typed);

// Renames a file (the extension stays) and moves its .srt/.vtt/.txt sidecars along where their new
// name is free. Never replaces an existing file. Returns the new path; throws LibraryException.
std::filesystem::path rename(const std::filesystem::path& file, const std::string& newName);

// Renames a take: every member "folder — x" becomes "base — x" and the folder becomes "base", where
// base is the typed name before its last " — ". A failed member rename puts the members renamed so far
// back and throws. A file not inside a folder named `folder` is renamed alone. Returns the given
// member's new path.
std::filesystem::path renameTake(const std::filesystem::path& member, const std::string& folder,
                                 const std::string& newName);

// Moves files to the Trash, in order, each with its .srt and .vtt sidecars (a .txt transcript stays).
// Returns the files that could not be moved, in input order; they keep their sidecars. A session's
// activity data is never deleted here.
std::vector<std::filesystem::path> trash(const std::vector<std::filesystem::path>& files);
// `trash` of recordings with the activity data of their sessions: the session of every file is looked up
// before anything moves (recording ID, else content fingerprint); once a file went to the Trash and no
// other copy of its recording is left (no file in the save folder or its take folders carries the same
// recording ID, and no other delivered name of the session lies beside it), the session's activity data
// goes to the Trash as well. Nothing is deleted. Returns the files that could not be moved.
std::vector<std::filesystem::path> trash(const std::vector<std::filesystem::path>& files,
                                         const std::optional<std::filesystem::path>& sessionsRoot,
                                         const std::filesystem::path& saveFolder);
// Whether another copy of the recording `recordingID` (delivered from `session`) than `trashed` is
// still in the save folder (see `trash`).
bool otherCopyExists(const std::filesystem::path& trashed, const std::string& recordingID,
                     const std::filesystem::path& session, const std::filesystem::path& saveFolder);
// Moves a session's activity data (activity log, zoom edits, delivery record) to the Trash; missing
// files are passed over. Returns how many files went.
int trashActivity(const std::filesystem::path& session);
// Moves a take's folder with everything in it to the Trash in one step; false when it did not go.
bool trashTake(const std::filesystem::path& folder);

// The subtitle and transcript files of a recording that exist: .srt, .vtt, .txt, in this order.
std::vector<std::filesystem::path> sidecars(const std::filesystem::path& recording);
// Whether an .srt or .vtt sidecar exists (a .txt transcript is no subtitle).
bool hasSubtitles(const std::filesystem::path& recording);

}  // namespace Library
}  // namespace korvanto
