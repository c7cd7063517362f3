#pragma once
// Still picture files for editing: the type read from the content, the pixel size, decoding to 8-bit
// RGBA (upright by a JPEG's EXIF orientation, so size, preview and copy agree) and writing a picture
// back in a given type (PNG lossless, JPEG at libjpeg's quality scale). No metadata is carried over.
//
// Decoding goes through libavcodec's PNG and JPEG decoders and libheif for HEIC; a file larger than `maxFileBytes` or a
// picture with more than `maxPixels` pixels is refused before its pixels are allocated. Stateless and
// thread-safe; a large picture takes tens of milliseconds.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/Thumbnail.h"

namespace korvanto::media {

enum class PictureType { png, jpeg, heic, unknown };

struct PictureInfo {
    PictureType type = PictureType::unknown;
    int width = 0;   // upright
    int height = 0;  // upright
    int quarterTurns = 0;  // clockwise quarter turns that make the stored picture upright (EXIF)
};

struct Picture {
    static constexpr std::uintmax_t maxFileBytes = 512ull << 20;
    static constexpr std::int64_t maxPixels = 30000ll * 30000ll;

    // The type from the first bytes; unknown when the file cannot be read or is none of the three.
    static PictureType typeOf(const std::filesystem::path& file);
    // Type and upright size; nothing for a file that does not decode as a picture (its header read
    // only when it tells the size, else the whole picture is decoded).
    static std::optional<PictureInfo> info(const std::filesystem::path& file);
    // The upright picture as RGBA (palette, grey and 16-bit pictures become 8-bit RGBA); nothing for an
    // unreadable, truncated, unsupported or too large file.
    static std::optional<RgbaImage> decode(const std::filesystem::path& file);
    // The file bytes of `image` in `type` (PNG: RGB when every pixel is opaque, else RGBA; JPEG at
    // `jpegQuality`, 4:2:0; HEIC as HEVC at libheif's default quality). Empty for an unknown type or when
    // encoding fails.
    static std::vector<std::uint8_t> encode(const RgbaImage& image, PictureType type, int jpegQuality = 90);
    // The clockwise quarter turns of a JPEG's EXIF orientation (1, 3, 6, 8; mirrored ones read as 0).
    static int exifQuarterTurns(const std::vector<std::uint8_t>& jpegBytes);
};

}  // namespace korvanto::media
