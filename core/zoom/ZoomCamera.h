#pragma once
// Zoom blocks and the virtual camera that turns them into motion.
//
// A ZoomBlock is one zoom on a recording's time line (recording seconds, pauses removed): from `start`
// the picture eases in towards `centre` at `level`, holds, and is back at the full frame by `end`.
// ZoomCamera answers, for any recording time, the magnification, the centre of the view and whether
// the view stands still, and for a frame size the rectangle to show. Centres are fractions 0..1 of the
// frame, x from the left and y from the top edge; level L shows 1/L of the frame's width and height.
//
// Everything here is a value or a pure function, immutable after construction: any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/capture/CaptureOptions.h"
#include "core/session/JsonText.h"

namespace korvanto {

struct ZoomBlock {
    enum class Source { autoPlanned, manual };

    std::string id;
    double start = 0;
    double end = 0;
    Point centre{0.5, 0.5};
    double level = 1;
    bool enabled = true;
    Source source = Source::manual;
    bool panFromPrevious = false;

    bool operator==(const ZoomBlock&) const = default;

    // Levels read from stored blocks are kept to this range: a huge level would ask for a crop smaller
    // than a pixel.
    static constexpr double minStoredLevel = 1;
    static constexpr double maxStoredLevel = 8;

    // A block with every field; without an id it gets "b" + start in whole milliseconds (half away from
    // zero): a start of 12.3456 s gives "b12346".
    static ZoomBlock make(std::optional<std::string> id, double start, double end, Point centre, double level,
                          bool enabled, Source source, bool panFromPrevious);
    // "b"/"a" + start × 1000 rounded half away from zero ("b0" for a non-finite or huge start).
    static std::string idForStart(char prefix, double start);
};

// "auto", "manual".
std::string_view zoomSourceName(ZoomBlock::Source source);
std::optional<ZoomBlock::Source> zoomSourceFromName(std::string_view name);

// All eight keys: "id", "start", "end", "centre" [x, y], "level", "enabled", "source", "panFromPrevious".
// Non-finite numbers are written as 0 (JSON has no NaN).
Json toJson(const ZoomBlock& block);
// Reads one block. "start", "end", "centre" and "level" are required; "id", "enabled", "source" and
// "panFromPrevious" default as `make` does. A missing required key, a value of the wrong type or a
// "source" other than "auto" and "manual" fails with a text naming it. The level is clamped to
// [minStoredLevel, maxStoredLevel] (a non-finite level reads as 1).
std::optional<ZoomBlock> zoomBlockFromJson(const Json& json, std::string* error = nullptr);
// A JSON array of blocks; any unreadable block fails the whole list ("block 3: missing \"end\"").
std::optional<std::vector<ZoomBlock>> zoomBlocksFromJson(const Json& json, std::string* error = nullptr);
Json toJson(const std::vector<ZoomBlock>& blocks);

class ZoomCamera {
public:
    struct Key {
        double t = 0;     // recording seconds
        double inv = 1;   // 1 / magnification: 1 is the full frame, 0.5 a zoom of 2
        Point c{0.5, 0.5};
        bool operator==(const Key&) const = default;
    };

    struct State {
        double z = 1;
        Point centre{0.5, 0.5};
        bool holding = true;  // the camera stands still at this time
        bool operator==(const State&) const = default;
    };

    static constexpr double defaultRamp = 0.6;
    static constexpr double panMaxGap = 4;
    // No crop is ever smaller than this many pixels on either side (unless the frame itself is).
    static constexpr double minCropPixels = 2;

    ZoomCamera(std::vector<ZoomBlock> blocks, double ramp = defaultRamp);

    const std::vector<ZoomBlock>& blocks() const { return blocks_; }
    double ramp() const { return ramp_; }
    const std::vector<std::vector<Key>>& groups() const { return groups_; }

    // Enabled blocks with finite times, by start (then end), each starting no earlier than the end of
    // the block before; a block left empty by that is dropped.
    static std::vector<ZoomBlock> usable(const std::vector<ZoomBlock>& blocks);
    // The chains of keys during which the camera never returns to the full frame.
    static std::vector<std::vector<Key>> keyframes(const std::vector<ZoomBlock>& blocks, double ramp);

    // Allocates nothing: called once per exported frame.
    State state(double t) const;
    Rect rect(double t, Size size) const;

    // The rectangle of a frame of `size` shown at z around centre, in the frame's pixels (top-left
    // origin), kept inside the frame and at least minCropPixels on each side.
    static Rect rect(double z, Point centre, Size size);
    // The nearest centre whose view at `level` lies inside the frame; non-finite coordinates read 0.5.
    static Point clampCentre(Point p, double level);
    // 6x⁵ − 15x⁴ + 10x³ on x clamped to [0, 1] (NaN as 0).
    static double smootherstep(double x);

private:
    std::vector<ZoomBlock> blocks_;
    double ramp_;
    std::vector<std::vector<Key>> groups_;
};

}  // namespace korvanto
