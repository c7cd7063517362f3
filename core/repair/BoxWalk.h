#pragma once
// The walk over the top-level boxes of a damaged (or healthy) MP4/QuickTime file: brand, where the media
// payload lies, whether an index or fragments exist, and whether the payload is cut short. Only box
// headers are read, plus a bounded forward search for an `mdat` after a damaged box. Stateless; any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace korvanto::ForeignRepair {

enum class Codec { h264, hevc };

// "h264" / "hevc", and back (nullopt for any other text).
std::string codecName(Codec codec);
std::optional<Codec> codecFromName(const std::string& name);

struct Layout {
    std::string brand;  // major brand, trimmed of spaces and tabs; empty without `ftyp`
    std::vector<std::pair<std::int64_t, std::int64_t>> payloads;  // [start, end) per `mdat`, file order
    bool hasMoov = false;
    bool hasFragments = false;  // a `moof` was seen
    std::int64_t fileSize = 0;
    bool truncated = false;         // an `mdat` declared a size past the end of the file
    std::int64_t damagedBytes = 0;  // stepped over by the forward search after an unknown box
    // Where the last `moov` seen declares its end (saturated at INT64_MAX); 0 without one.
    std::int64_t moovDeclaredEnd = 0;

    // No `moov`, no `moof`, and a payload of 65 bytes or more.
    bool missingIndex() const;
    // A `moov`, no `moof`, `truncated`, and a payload of 65 bytes or more.
    bool truncatedIndex() const;
    // A `moov` that runs past the end of the file and no `moof`: the file was cut inside its index
    // (what ffmpeg and most cameras leave, since they write the index after the media).
    bool moovCut() const;
    // missingIndex, truncatedIndex, or moovCut with a payload of 65 bytes or more.
    bool repairable() const;
    std::int64_t mediaBytes() const;

    bool operator==(const Layout&) const = default;
};

// The 19 box types the walk accepts.
const std::set<std::string>& knownBoxes();

// Big-endian 32-bit value at bytes[index…index+3]; the caller guarantees the bytes exist.
std::uint32_t be32(const std::uint8_t* bytes, std::size_t index);
std::uint64_t be64(const std::uint8_t* bytes, std::size_t index);

// Walks `file`; nullopt when it cannot be opened, is shorter than 8 bytes, or does not start with a known
// box (not an MP4/QuickTime file).
std::optional<Layout> layout(const std::filesystem::path& file);

}  // namespace korvanto::ForeignRepair
