#pragma once
// What a repair of a damaged video file written by another recorder reports: why it failed, or what it
// rescued, and how the rescued copy is named. Plain values and pure functions, callable from any thread.
// The texts shown to the user in the application are made by CoreText from the same sentences; the
// `description` and `summary` here are the product's own (command line, notes).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvanto::ForeignRepair {

// Why a repair failed. Thrown as a value by the repair run; probing functions never throw.
struct Failure {
    enum class Kind {
        noSpace,            // `needed` bytes of free space are missing
        writeFailed,        // `detail` says why
        verifyFailed,       // `detail` says why
        notMediaFile,       // not an MP4 or QuickTime container
        hasIndex,           // the index is there, the damage lies elsewhere
        noMedia,            // no picture or sound data found
        unsupportedCodec,   // no H.264 or HEVC picture found
        needsReference,     // a healthy recording of the same application is needed
        referenceMismatch,  // the reference was made by another application or with other settings
        notFound,           // nothing at the path
        isFolder,           // the path names a folder
        danglingLink,       // a symbolic link whose target is gone
        unreadable,         // the file is there but cannot be opened; `systemError` says why
    };
    Kind kind = Kind::noMedia;
    std::int64_t needed = 0;  // noSpace only
    std::string detail;       // writeFailed and verifyFailed only
    int systemError = 0;      // unreadable only: the errno of the failed open

    // The user sentence (Estonian), with the byte count of `noSpace` in decimal units ("3 GB").
    std::string description() const;

    bool operator==(const Failure&) const = default;
};

// Why `file` cannot be read as a movie before any byte of it is looked at: nothing there, a folder, a
// link that points nowhere, something other than a plain file (notMediaFile), or a file that does not
// open. nullopt for a regular file that opens for reading.
std::optional<Failure> inputProblem(const std::filesystem::path& file);

// A byte count as a file-style text in decimal units: "850 bytes", "12.3 MB", "3 GB".
std::string byteCountText(std::int64_t bytes);

// What a successful repair delivered.
struct Outcome {
    std::filesystem::path output;  // the rescued file
    double seconds = 0;            // picture duration
    std::int64_t videoFrames = 0;
    std::int64_t droppedFrames = 0;  // left out: undecodable or before the first key frame
    std::int64_t audioTracksFound = 0;
    std::int64_t audioTracksDelivered = 0;
    double audioSeconds = 0;
    bool audioMixed = false;
    std::optional<std::filesystem::path> reference;
    bool videoFromStream = false;  // the picture format came from the damaged stream itself
    double unreadShare = 0;        // 0 … 1
    bool syncUncertain = false;    // some sound after a damaged stretch may be out of step with the picture
    std::vector<std::string> notes;  // English diagnostic notes, in the order written

    // One user sentence about the outcome ("Päästetud: clip (päästetud).mp4 – pilt 1:35, heli 1:34. …").
    std::string summary() const;
    // Seconds rounded half away from zero as "m:ss", or "h:mm:ss" from one hour on.
    static std::string clock(double seconds);

    bool operator==(const Outcome&) const = default;
};

// The two marks of a rescued copy's name, in this order: "(päästetud)", "(rescued)".
extern const std::vector<std::string> rescuedSuffixes;

// True when the name contains "(päästetud)" or "(rescued)" anywhere (exact, case-sensitive).
bool isRescuedName(std::string_view name);

// A name for the rescued copy of `damaged` that does not exist yet, in its folder: "<stem> <suffix>.mp4",
// then "<stem> <suffix> 2.mp4", … `extension` is given without the dot. Nothing is created.
std::filesystem::path outputURL(const std::filesystem::path& damaged, const std::string& suffix,
                                const std::string& extension = "mp4");

// Free bytes of the volume holding `folder` (statvfs, space available to unprivileged users), or nullopt.
std::optional<std::int64_t> freeBytes(const std::filesystem::path& folder);

// The space a repair of a payload of `mediaBytes` needs: mediaBytes × 2.2 (truncated) + 50,000,000.
std::int64_t spaceNeeded(std::int64_t mediaBytes);

}  // namespace korvanto::ForeignRepair
