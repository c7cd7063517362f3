#pragma once
// The zoom record of a zoomed copy and the mapping of redaction rectangles through a zoom.
//
// `ZoomRecord` remembers which blocks a copy followed, the source's size and path, and the regions
// rendered into it. It is kept in the copy's "…zoomrecord" extended attribute; ext4 holds all of a
// file's attributes in about 4 KiB, so a record that does not fit goes to a hidden sidecar file
// ".<name>.zoomrecord.json" beside the copy instead, and `read` looks there second.
// `RedactZoomMap` moves normalised rectangles between the source frame and the zoomed output at an
// instant. Pure functions and single file operations: any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/zoom/Redaction.h"
#include "core/zoom/ZoomCamera.h"

namespace korvanto {

struct ZoomRecord {
    static constexpr const char* xattr = "user.org.lumbrevix.Lumbrevix.zoomrecord";
    // Largest sidecar `read` loads.
    static constexpr std::uintmax_t maxSidecarBytes = 4 << 20;

    std::int64_t v = 1;
    std::vector<ZoomBlock> blocks;
    std::int64_t sourceWidth = 0;
    std::int64_t sourceHeight = 0;
    std::optional<std::string> sourcePath;
    std::vector<RedactRegion> regions;

    bool operator==(const ZoomRecord&) const = default;

    static ZoomRecord make(std::vector<ZoomBlock> blocks, std::int64_t sourceWidth, std::int64_t sourceHeight,
                           std::optional<std::string> sourcePath, std::vector<RedactRegion> regions);
    ZoomCamera camera() const { return ZoomCamera(blocks, ZoomCamera::defaultRamp); }
    Size sourceSize() const { return {static_cast<double>(sourceWidth), static_cast<double>(sourceHeight)}; }

    // The attribute, else the sidecar; nothing for a missing, damaged (any block or region unreadable)
    // or other-version record.
    static std::optional<ZoomRecord> read(const std::filesystem::path& file);
    // The attribute; when the file system refuses it (too large, unsupported), the sidecar. True when
    // either was written. A stale sidecar is removed when the attribute takes the record, a stale attribute when
    // the sidecar does.
    bool write(const std::filesystem::path& file) const;
    static std::filesystem::path sidecar(const std::filesystem::path& file);
};

Json toJson(const ZoomRecord& record);
std::optional<ZoomRecord> zoomRecordFromJson(const Json& json);

struct RedactZoomMap {
    // The visible part of a source-normalised rectangle in output-normalised units; nothing when the
    // camera does not show any of it.
    static std::optional<Rect> toOutput(Rect rect, double t, const ZoomCamera& camera, Size sourceSize);
    // An output-normalised rectangle in source-normalised units (unchanged for an empty source size).
    static Rect toSource(Rect rect, double t, const ZoomCamera& camera, Size sourceSize);
    // Regions drawn on the zoomed output, each grown to cover everywhere it lay in the source over its
    // span (sampled at every frame), by one more source pixel, and clamped.
    static std::vector<RedactRegion> regionsToSource(const std::vector<RedactRegion>& regions, const ZoomCamera& camera,
                                                     Size sourceSize, std::int64_t fps, double duration);
};

}  // namespace korvanto
