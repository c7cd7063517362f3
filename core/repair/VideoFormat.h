#pragma once
// The picture format of a stream being repaired: codec, parameter sets, NAL length size and the picture
// size read from the SPS (cropping included). It gives the decoder's parameter-set record (avcC/hvcC) and
// Annex B parameter sets for muxers. Plain value; any thread.

#include <cstdint>
#include <optional>

#include "core/repair/Bitstream.h"
#include "core/repair/BoxWalk.h"

namespace korvanto::ForeignRepair {

struct VideoFormat {
    Codec codec = Codec::h264;
    ParamSets params;  // exactly the sets used: HEVC one VPS, and one SPS and one PPS
    SpsGeometry geometry;

    std::int64_t width() const { return geometry.width; }
    std::int64_t height() const { return geometry.height; }
    // avcC for H.264, hvcC for HEVC, with `params.nalLengthSize`.
    ByteString decoderRecord() const;
    // The parameter sets with 4-byte start codes (VPS, SPS, PPS).
    ByteString annexB() const;

    bool operator==(const VideoFormat&) const = default;
};

// The parameter sets that `format` carries (all of them, as `paramSets(of:)`).
ParamSets paramSets(const VideoFormat& format);

// A format from the first VPS (HEVC), SPS and PPS; nullopt when one is missing, the SPS geometry cannot be
// read, the NAL length size is not 1, 2 or 4, or the decoder refuses the parameter sets.
std::optional<VideoFormat> formatDescription(const ParamSets& sets, Codec codec);

}  // namespace korvanto::ForeignRepair
