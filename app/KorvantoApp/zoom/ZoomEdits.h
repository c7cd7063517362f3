#pragma once
// The zoom plan a user edited for one recording, kept as "zoom-edits.json" in the recording's session
// folder: version 1, the planner density chosen, and every block in the editor's order.
//
// The file is pretty-printed JSON with sorted keys, written aside and renamed into place (no sync). A file
// that cannot be read or decoded, of another version, with a number that is not finite or with more than
// `maxBlocks` blocks counts as absent. Plain synchronous file work: any thread, no locks.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/zoom/ZoomCamera.h"
#include "core/zoom/ZoomPlanner.h"

namespace korvanto {

// What is at an editor's store path, as the editors that own a store tell it apart.
enum class StoreFound {
    none,     // nothing there: no saved work
    record,   // a record of this version
    damaged,  // something that does not read as a record
    newer,    // a record of a later version (an integer "v" above 1), never to be replaced by this one
};

struct ZoomEditsRead;

struct ZoomEdits {
    static constexpr const char* fileName = "zoom-edits.json";
    // A hand-made file beyond this is not a plan the editor made.
    static constexpr std::size_t maxBlocks = 1000;
    static constexpr std::uintmax_t maxFileBytes = 4 << 20;

    std::int64_t v = 1;
    ZoomPlanner::Density density = ZoomPlanner::Density::few;
    std::vector<ZoomBlock> blocks;

    ZoomEdits() = default;
    ZoomEdits(ZoomPlanner::Density density, std::vector<ZoomBlock> blocks)
        : density(density), blocks(std::move(blocks)) {}

    bool operator==(const ZoomEdits&) const = default;

    // The file's text; nullopt when a time, level or centre is not a finite number (JSON has none).
    std::optional<std::string> encode() const;
    // nullopt for anything but a version-1 record (see above).
    static std::optional<ZoomEdits> decode(std::string_view text);

    // Writes folder/"zoom-edits.json" atomically; false when encoding or writing failed, in which case the
    // earlier file (or none) stays as it was. Never throws.
    bool save(const std::filesystem::path& sessionFolder) const;
    static std::optional<ZoomEdits> load(const std::filesystem::path& sessionFolder);

    // What a store text that does not decode is: `newer` for an object whose "v" is an integer above 1,
    // else `damaged`.
    static StoreFound undecoded(std::string_view text);
    // `load` telling the four cases apart.
    static ZoomEditsRead read(const std::filesystem::path& sessionFolder);
};

struct ZoomEditsRead {
    StoreFound found = StoreFound::none;
    std::optional<ZoomEdits> edits;  // exactly for `record`
};

}  // namespace korvanto
