#pragma once
// Parameter sets of an H.264/HEVC stream and the bitstream tools that read fields inside NAL units:
// emulation-prevention removal (`rbsp`) and an MSB-first bit reader with Exp-Golomb codes. Pure values and
// functions; any thread. Readers give nullopt when the data ends, never read past their input.

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "core/repair/BoxWalk.h"

namespace korvanto::ForeignRepair {

using ByteString = std::vector<std::uint8_t>;

class BitReader {
public:
    BitReader() = default;
    explicit BitReader(ByteString bytes) : bytes(std::move(bytes)) {}

    std::optional<std::uint32_t> bit();
    // The next n bits (n ≤ 64), first bit most significant; nullopt when the data ends on the way (the bits
    // read so far stay consumed). n = 0 gives 0.
    std::optional<std::uint64_t> bits(int n);
    // ue(v): at most 31 leading zeros (largest value 2^32 − 2); 32 zeros move 32 bits on and give nullopt.
    std::optional<std::uint64_t> ue();
    // se(v) of the standards.
    std::optional<std::int64_t> se();
    bool skip(std::int64_t n);
    std::int64_t bitsLeft() const { return static_cast<std::int64_t>(bytes.size()) * 8 - position; }

    ByteString bytes;
    std::int64_t position = 0;
};

// The payload with every emulation-prevention byte (a 3 after two zero bytes) removed, at most `max` bytes;
// the first `skip` bytes (the NAL header) are dropped first and only `max` + 8 bytes after them are read.
ByteString rbsp(const ByteString& nal, std::size_t skip, std::size_t max);
ByteString rbsp(const std::uint8_t* data, std::size_t length, std::size_t max);

struct ParamSets {
    std::vector<ByteString> vps;  // HEVC only
    std::vector<ByteString> sps;
    std::vector<ByteString> pps;
    std::int64_t nalLengthSize = 4;

    // pic_parameter_set_id of every readable PPS.
    std::set<std::int64_t> ppsIDs() const;
    bool operator==(const ParamSets&) const = default;
};

// NAL unit types.
inline int h264Type(std::uint8_t header) { return header & 0x1F; }
inline int hevcType(std::uint8_t header) { return (header >> 1) & 0x3F; }

// Sorts parameter-set NAL units by type into a ParamSets (other types are skipped).
void addParamSet(ParamSets& sets, Codec codec, const ByteString& nal);

// The parameter sets of an avcC or hvcC record (or Annex B bytes), with its NAL length size; nullopt
// when the record cannot be read.
std::optional<ParamSets> paramSetsFromExtradata(const ByteString& extradata, Codec codec);

// Geometry read from a sequence parameter set.
struct SpsGeometry {
    std::int64_t codedWidth = 0, codedHeight = 0;  // in luma samples, before cropping
    std::int64_t width = 0, height = 0;            // after the cropping window
    int chromaFormat = 1;
    bool operator==(const SpsGeometry&) const = default;
};

// Largest picture a decoder is opened for: 139,264 macroblocks of 16×16 (an 8K picture).
inline constexpr std::int64_t kMaxMacroblocks = 139'264;

// The geometry of an H.264 or HEVC SPS (a whole NAL unit, header included); nullopt when a field cannot be
// read, a value is out of range, or the picture exceeds kMaxMacroblocks.
std::optional<SpsGeometry> spsGeometry(const ByteString& sps, Codec codec);

// Skips profile_tier_level(1, maxSubLayersMinus1) of an HEVC VPS/SPS; false when the data ends.
bool skipProfileTierLevel(BitReader& reader, int maxSubLayersMinus1);

}  // namespace korvanto::ForeignRepair
