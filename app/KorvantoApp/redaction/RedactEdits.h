#pragma once
// The redaction editor's saved work on one file: its regions and the choice to drop the sound, kept as a
// small JSON file of its own in "redactions" under the application's support folder, never beside the
// edited file. The store file's name is the first 12 bytes of the SHA-256 of the edited file's path
// (made absolute and cleaned lexically, symbolic links not resolved; Linux paths are hashed as bytes) in
// lower-case hex, then ".json": a moved or renamed file opens with no saved edits.
//
// A store file that is missing, unreadable, larger than `maxFileBytes`, not JSON, without "v",
// "regions" or "dropAudio", with an incomplete region, a number that is not finite, or a "v" other than
// 1 counts as no saved edits. Saving writes compact JSON aside and renames it into place. Synchronous
// file work on the caller's thread (the editor model's main thread).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/KorvantoApp/zoom/ZoomEdits.h"
#include "core/zoom/Redaction.h"

namespace korvanto {

struct RedactEditsRead;

struct RedactEdits {
    static constexpr const char* folderName = "redactions";
    static constexpr std::uintmax_t maxFileBytes = 4 << 20;

    std::int64_t v = 1;
    std::vector<RedactRegion> regions;
    bool dropAudio = false;
    // Present on every record this editor writes ("source": the regions refer to the source's frame);
    // absent in records of older versions, which marked regions on a zoomed copy's own frame.
    std::optional<std::string> space = std::string("source");

    bool operator==(const RedactEdits&) const = default;

    // Product::appSupportFolder() / "redactions".
    static std::filesystem::path folder();
    // folder / (24 hex digits + ".json") for the edited file.
    static std::filesystem::path file(const std::filesystem::path& edited, const std::filesystem::path& folder);
    // The path whose bytes are hashed: absolute, "." and ".." removed lexically, no trailing slash.
    static std::string key(const std::filesystem::path& edited);

    static std::optional<RedactEdits> load(const std::filesystem::path& edited, const std::filesystem::path& folder);
    // `load` telling apart no file, a record, a damaged file and a newer version's (as the zoom edits do).
    static RedactEditsRead read(const std::filesystem::path& edited, const std::filesystem::path& folder);
    // Creates the folder when missing; false when the record could not be written (the old file stays).
    bool save(const std::filesystem::path& edited, const std::filesystem::path& folder) const;

    std::string encode() const;
    static std::optional<RedactEdits> decode(std::string_view text);
};

struct RedactEditsRead {
    StoreFound found = StoreFound::none;
    std::optional<RedactEdits> edits;  // exactly for `record`
};

}  // namespace korvanto
