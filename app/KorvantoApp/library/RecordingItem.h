#pragma once
// One entry of the recordings library and the tab filter of the recordings window.
//
// Plain values: made by the scan on any thread, kept and compared by the library's models on main.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvanto {

struct RecordingItem {
    enum class Kind { video, audio, screenshot, brokenSession };

    std::filesystem::path url;  // the file; for an unfinished recording its session folder
    Kind kind = Kind::video;
    std::string name;           // file name without its last extension, or the unfinished label
    std::int64_t bytes = 0;     // 0 when unreadable
    std::chrono::system_clock::time_point date{};  // birth time, else modification time, else the epoch
    std::optional<double> duration;                // seconds; filled in after measuring
    bool durationKnown = false;                    // a measurement was made (unreadable: no duration)
    bool pictureDamaged = false;                   // a picture whose thumbnail could not be decoded
    std::optional<std::string> takeFolder;         // name of the take or series folder holding the file

    // Identity in lists and selections: the path.
    std::string id() const { return url.string(); }
    // A copy rescued from a damaged file of another recorder.
    bool rescued() const;
    // Recovered from an unfinished session, or rescued.
    bool recovered() const;
    // An unfinished session, or a measured video or audio file that does not open.
    bool needsRepair() const;
    // Needs repair, or a picture that does not open: the entry's note is a warning.
    bool damaged() const { return needsRepair() || pictureDamaged; }

    bool operator==(const RecordingItem&) const = default;
};

std::string_view kindRawValue(RecordingItem::Kind kind);

enum class LibraryTab { all, video, screenshot, audio };

inline constexpr LibraryTab allLibraryTabs[] = {LibraryTab::all, LibraryTab::video, LibraryTab::screenshot,
                                                LibraryTab::audio};
std::string_view tabRawValue(LibraryTab tab);
// The localized title, read on every call.
std::string tabLabel(LibraryTab tab);
// Whether the tab shows entries of `kind`.
bool tabIncludes(LibraryTab tab, RecordingItem::Kind kind);

// Whether a file name marks a copy rescued from a damaged file: "(päästetud)" or "(rescued)".
bool isRescuedName(std::string_view name);

}  // namespace korvanto
