#include "core/repair/VideoFormat.h"

#include "platform/media/TrialDecoding.h"

namespace korvanto::ForeignRepair {

namespace {

void put16(ByteString& out, std::size_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

}  // namespace

ByteString VideoFormat::decoderRecord() const {
    ByteString out;
    const auto lengthBits = static_cast<std::uint8_t>((params.nalLengthSize - 1) & 3);
    if (codec == Codec::h264) {
        const ByteString& sps = params.sps.front();
        out = {1, sps.size() > 1 ? sps[1] : std::uint8_t{0}, sps.size() > 2 ? sps[2] : std::uint8_t{0},
               sps.size() > 3 ? sps[3] : std::uint8_t{0}, static_cast<std::uint8_t>(0xFC | lengthBits), 0xE1};
        put16(out, sps.size());
        out.insert(out.end(), sps.begin(), sps.end());
        out.push_back(1);
        put16(out, params.pps.front().size());
        out.insert(out.end(), params.pps.front().begin(), params.pps.front().end());
        return out;
    }
    // hvcC: the 12 bytes of the general profile, tier and level come straight from the SPS.
    const ByteString ptl = rbsp(params.sps.front(), 2, 13);
    out.push_back(1);
    for (std::size_t i = 1; i < 13; ++i) out.push_back(i < ptl.size() ? ptl[i] : 0);
    put16(out, 0xF000);  // min_spatial_segmentation_idc
    out.push_back(0xFC);
    out.push_back(static_cast<std::uint8_t>(0xFC | (geometry.chromaFormat & 3)));
    out.push_back(0xF8);
    out.push_back(0xF8);
    put16(out, 0);  // avgFrameRate
    out.push_back(static_cast<std::uint8_t>(0x0C | lengthBits));
    out.push_back(3);
    const ByteString* sets[3] = {&params.vps.front(), &params.sps.front(), &params.pps.front()};
    const std::uint8_t types[3] = {32, 33, 34};
    for (int i = 0; i < 3; ++i) {
        out.push_back(static_cast<std::uint8_t>(0x80 | types[i]));
        put16(out, 1);
        put16(out, sets[i]->size());
        out.insert(out.end(), sets[i]->begin(), sets[i]->end());
    }
    return out;
}

ByteString VideoFormat::annexB() const {
    ByteString out;
    auto add = [&](const std::vector<ByteString>& list) {
        if (list.empty()) return;
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), list.front().begin(), list.front().end());
    };
    if (codec == Codec::hevc) add(params.vps);
    add(params.sps);
    add(params.pps);
    return out;
}

ParamSets paramSets(const VideoFormat& format) { return format.params; }

std::optional<VideoFormat> formatDescription(const ParamSets& sets, Codec codec) {
    if (sets.sps.empty() || sets.pps.empty() || (codec == Codec::hevc && sets.vps.empty())) return std::nullopt;
    if (sets.nalLengthSize != 1 && sets.nalLengthSize != 2 && sets.nalLengthSize != 4) return std::nullopt;
    VideoFormat format;
    format.codec = codec;
    if (codec == Codec::hevc) format.params.vps = {sets.vps.front()};
    format.params.sps = {sets.sps.front()};
    format.params.pps = {sets.pps.front()};
    format.params.nalLengthSize = sets.nalLengthSize;
    auto geometry = spsGeometry(sets.sps.front(), codec);
    if (!geometry) return std::nullopt;
    format.geometry = *geometry;
    if (!videoDecoderOpens(codec == Codec::h264 ? CompressedVideo::h264 : CompressedVideo::hevc, format.decoderRecord()))
        return std::nullopt;
    return format;
}

}  // namespace korvanto::ForeignRepair
