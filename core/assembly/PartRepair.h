#pragma once
// Repair of fragmented part files in place.
//
// A track fragment ("traf") whose header ("tfhd") names a track id that the movie box ("moov") does not
// declare is an orphan: readers reject the file because of it. Neutralising one overwrites the four type
// bytes of its "traf" with "free"; sizes and every other byte stay as they are, so the file keeps its
// layout and readers skip the box. Only box headers and two small fields per track or fragment are read.
//
// Both operations are synchronous, keep no state and never throw. Run them only on part files that no
// writer has open.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace korvanto::PartRepair {

// The number of track fragments neutralised in the file (0 when none); nullopt when the file could not
// be opened, walked or written.
std::optional<std::int64_t> neutralizeOrphanFragments(const std::filesystem::path& file);

// Neutralises orphan fragments in every part the folder's manifest lists and every other part file of
// the folder, notes each repaired part in the manifest ("part-0003.mov: 2 orphan fragment headers made
// readable (traf → free)") and returns the total. A folder whose manifest does not load gives 0 and is not touched.
std::int64_t repairParts(const std::filesystem::path& dir);

// The note written for a repaired part.
std::string repairNote(const std::string& fileName, std::int64_t count);

}  // namespace korvanto::PartRepair
