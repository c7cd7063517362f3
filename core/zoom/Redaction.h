#pragma once
// Redaction: rectangular areas of a recording or picture hidden for a span of time by a strong blur, a
// block mosaic or an opaque black box.
//
// Regions are normalised to the frame (fractions, top-left origin). `Redactor::apply` hides the active
// regions in place, on a YUV 4:2:0 frame (video: blur as repeated box passes approximating a Gaussian,
// done twice, sigma/2 on the half-size chroma planes; mosaic with its grid aligned to the region's
// bottom-left corner; box as video-range black) or on a plain RGBA bitmap (pictures). Only pixels inside
// a region change, and only pixels inside it feed its hidden picture. Later regions work on the output
// of earlier ones. Pure functions: any thread; a frame is written by one thread at a time.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/capture/CaptureOptions.h"
#include "core/session/JsonText.h"
#include "platform/media/VideoFrame.h"

namespace korvanto {

enum class RedactStyle { blur, pixelate, box };
inline constexpr RedactStyle allRedactStyles[] = {RedactStyle::blur, RedactStyle::pixelate, RedactStyle::box};
std::string_view redactStyleName(RedactStyle style);  // "blur", "pixelate", "box"
std::optional<RedactStyle> redactStyleFromName(std::string_view name);

// Whole pixels, top-left origin.
struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
    bool operator==(const PixelRect&) const = default;
};

struct RedactRegion {
    static constexpr double minSide = 0.005;

    std::string id;
    Rect rect;  // normalised, top-left origin
    double start = 0;
    double end = 0;
    RedactStyle style = RedactStyle::blur;

    bool operator==(const RedactRegion&) const = default;

    // The rectangle passes through `clamp`; the times are kept as given.
    static RedactRegion make(std::string id, Rect rect, double start, double end, RedactStyle style);
    // Standardised, sides kept to [0.005, 1] (NaN: 0.005), origin moved inside the unit square (NaN: 0).
    static Rect clamp(Rect rect);
    // Always without a time; else start ≤ t + 1e-6 and end ≥ t − 1e-6.
    bool active(std::optional<double> t) const;
    // The region in whole pixels of a W × H frame (grown outwards), cut to the frame; may be empty.
    PixelRect pixelRect(int width, int height) const;
};

// {"id", "rect": [[x, y], [w, h]], "start", "end", "style"}; all five keys are required on reading, and
// the rectangle is taken as stored (clamped where it is used).
Json toJson(const RedactRegion& region);
std::optional<RedactRegion> redactRegionFromJson(const Json& json, std::string* error = nullptr);
std::optional<std::vector<RedactRegion>> redactRegionsFromJson(const Json& json, std::string* error = nullptr);
Json toJson(const std::vector<RedactRegion>& regions);

// An 8-bit RGBA picture in memory (not owned), rows `stride` bytes apart.
struct RgbaImage {
    std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
};

struct Redactor {
    // min(120, max(0.013 H, 10, 0.18 min(w, h))).
    static double blurSigma(PixelRect region, int frameHeight);
    // max(0.022 H, 12, min(w, h) / 6).
    static double blockSize(PixelRect region, int frameHeight);
    // Hides every region active at t (all of them without a time), in list order, in place.
    static void apply(media::VideoFrame& frame, const std::vector<RedactRegion>& regions, std::optional<double> t);
    static void apply(RgbaImage& image, const std::vector<RedactRegion>& regions, std::optional<double> t);
};

struct RedactNames {
    // The copies' suffixes of every language, also those of earlier copies (`ZoomExporter::redactionSuffixes`).
    static const std::vector<std::string>& suffixes();
    static constexpr const char* xattr = "user.org.lumbrevix.Lumbrevix.redacted";
    static bool isRedacted(const std::filesystem::path& file);
    static bool mark(const std::filesystem::path& file);
    // base (without one of those endings) + suffix + "." + ext (the source's own when
    // `fileExtension` is empty), then " 2", " 3", …: the first name with neither a file nor a partial file.
    static std::filesystem::path destination(const std::filesystem::path& source, const std::string& suffix,
                                             const std::string& fileExtension = {});
};

}  // namespace korvanto
