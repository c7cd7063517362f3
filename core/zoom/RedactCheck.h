#pragma once
// Checks that a redacted copy hides what it should: at a few instants per region it compares grey-level
// statistics of the region's inner area in the copy, in the source (seen through the same zoom) and in the
// source hidden the way the region asks. A blurred or pixelated area must hold no more fine detail than
// the hidden source (a blur keeps little of any edge's energy; a mosaic keeps its block edges, so a plain
// edge along the grid stays as it was); a box must be dark and flat.
//
// Grey values are the Y plane expanded from video range to 0…255. Synchronous; reads both files on
// the caller's thread (never the main thread).

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/zoom/Redaction.h"
#include "core/zoom/ZoomCamera.h"
#include "platform/media/VideoFrame.h"

namespace korvanto {

// The source pictures an export decodes anyway, kept for its check: for each instant the picture a
// FrameGrabber gives there (the last one shown at or before it). An instant left out (no picture before
// it, none after it, or the kept pictures already at `byteLimit`) is read from the source by the check.
struct RedactSourcePictures {
    static constexpr std::size_t byteLimit = std::size_t{96} << 20;
    // What a kept 4:2:0 picture counts against the limit.
    static std::size_t bytesOf(const media::VideoFrame& frame) {
        return static_cast<std::size_t>(frame.stride(0)) * static_cast<std::size_t>(frame.height()) * 3 / 2;
    }
    std::vector<double> instants;  // ascending
    std::map<double, media::VideoFrame> shown;
};

struct RedactCheck {
    struct Stats {
        double detail = 0;  // mean |p − right| + |p − below|
        double mean = 0;
        double energy = 0;  // mean (p − right)² + (p − below)²: fine detail, which a blur removes from any edge
        bool operator==(const Stats&) const = default;
    };

    // The inner 76 % of the normalised rectangle (12 % off each side, grown to whole pixels, cut to the
    // picture); nothing when the picture or that area is smaller than 3 × 3 pixels.
    static std::optional<Stats> stats(const media::VideoFrame& picture, Rect rect);
    // A failure text, or nothing when the area passes. `expected` is the source hidden as the style asks
    // (used by blur and mosaic: the copy may keep up to twice its fine detail, the encoder's noise aside;
    // `detail` still judges a box).
    static std::optional<std::string> judge(RedactStyle style, Stats source, Stats output, Stats expected);
    // The instants, ascending, at which a region is looked at.
    static std::vector<double> instants(const RedactRegion& region, double duration, int count);
    // Nothing when every region passes; else the first failure, "region N at T s: …", or "no frame could be
    // checked". Every region that has instants must have passed (or lain outside the view) at least once:
    // otherwise "region N: no frame could be checked". `output` is read as mp4 whatever its name. Source
    // pictures found in `known` are not read again.
    static std::optional<std::string> verifyVideo(const std::filesystem::path& source,
                                                  const std::filesystem::path& output,
                                                  const std::vector<RedactRegion>& regions, double duration,
                                                  const ZoomCamera* camera, const RedactSourcePictures* known = nullptr);
    // Every instant `verifyVideo` looks at first (in a zoomed copy more per region), ascending, once each.
    static std::vector<double> allInstants(const std::vector<RedactRegion>& regions, double duration, bool zoomed);
};

}  // namespace korvanto
