#include "core/repair/Bitstream.h"

#include <algorithm>

namespace korvanto::ForeignRepair {

std::optional<std::uint32_t> BitReader::bit() {
    if (position >= static_cast<std::int64_t>(bytes.size()) * 8) return std::nullopt;
    const std::uint32_t value = (bytes[static_cast<size_t>(position / 8)] >> (7 - position % 8)) & 1;
    ++position;
    return value;
}

std::optional<std::uint64_t> BitReader::bits(int n) {
    std::uint64_t value = 0;
    for (int i = 0; i < n; ++i) {
        auto b = bit();
        if (!b) return std::nullopt;
        value = (value << 1) | *b;
    }
    return value;
}

std::optional<std::uint64_t> BitReader::ue() {
    const std::int64_t total = static_cast<std::int64_t>(bytes.size()) * 8;
    if (position >= total) return std::nullopt;
    for (int i = 0; position + i < total; ++i) {
        const std::int64_t at = position + i;
        const bool one = (bytes[static_cast<size_t>(at / 8)] >> (7 - at % 8)) & 1;
        if (one) {
            position = at + 1;
            auto rest = bits(i);
            if (!rest) return std::nullopt;
            return ((std::uint64_t{1} << i) - 1) + *rest;
        }
        if (i == 31) {
            position += 32;
            return std::nullopt;
        }
    }
    position = total;
    return std::nullopt;
}

std::optional<std::int64_t> BitReader::se() {
    auto v = ue();
    if (!v) return std::nullopt;
    const auto k = static_cast<std::int64_t>(*v);
    return (k & 1) ? (k + 1) / 2 : -(k / 2);
}

bool BitReader::skip(std::int64_t n) {
    if (n < 0 || n > bitsLeft()) return false;
    position += n;
    return true;
}

ByteString rbsp(const std::uint8_t* data, std::size_t length, std::size_t max) {
    ByteString out;
    out.reserve(std::min(length, max));
    int zeros = 0;
    for (std::size_t i = 0; i < length && out.size() < max; ++i) {
        std::uint8_t b = data[i];
        if (zeros >= 2 && b == 3) {
            if (i + 1 >= length) break;
            b = data[++i];
            out.push_back(b);
            zeros = b == 0 ? 1 : 0;
            continue;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

ByteString rbsp(const ByteString& nal, std::size_t skip, std::size_t max) {
    if (skip >= nal.size()) return {};
    const std::size_t length = std::min(nal.size() - skip, max + 8);
    return rbsp(nal.data() + skip, length, max);
}

std::set<std::int64_t> ParamSets::ppsIDs() const {
    std::set<std::int64_t> ids;
    for (const auto& p : pps) {
        const std::size_t header = (p.size() >= 2 && (p[0] & 0x7E) == 0x44) ? 2 : 1;
        BitReader reader(rbsp(p, header, 64));
        if (auto id = reader.ue()) ids.insert(static_cast<std::int64_t>(*id));
    }
    return ids;
}

void addParamSet(ParamSets& sets, Codec codec, const ByteString& nal) {
    if (nal.empty()) return;
    if (codec == Codec::hevc) {
        switch (hevcType(nal[0])) {
            case 32: sets.vps.push_back(nal); break;
            case 33: sets.sps.push_back(nal); break;
            case 34: sets.pps.push_back(nal); break;
            default: break;
        }
    } else {
        switch (h264Type(nal[0])) {
            case 7: sets.sps.push_back(nal); break;
            case 8: sets.pps.push_back(nal); break;
            default: break;
        }
    }
}

std::optional<ParamSets> paramSetsFromExtradata(const ByteString& x, Codec codec) {
    ParamSets sets;
    const std::size_t n = x.size();
    auto u16 = [&](std::size_t i) { return static_cast<std::size_t>((x[i] << 8) | x[i + 1]); };
    if (n >= 4 && (x[0] == 0 && x[1] == 0 && (x[2] == 1 || (x[2] == 0 && x[3] == 1)))) {
        // Annex B: units between start codes.
        std::size_t i = 0;
        std::vector<std::pair<std::size_t, std::size_t>> units;
        std::size_t start = std::string::npos;
        while (i + 2 < n) {
            if (x[i] == 0 && x[i + 1] == 0 && x[i + 2] == 1) {
                if (start != std::string::npos) {
                    std::size_t end = i;
                    while (end > start && x[end - 1] == 0) --end;
                    units.emplace_back(start, end);
                }
                i += 3;
                start = i;
            } else {
                ++i;
            }
        }
        if (start != std::string::npos && start < n) units.emplace_back(start, n);
        for (auto [s, e] : units) addParamSet(sets, codec, ByteString(x.begin() + s, x.begin() + e));
        sets.nalLengthSize = 4;
        return sets;
    }
    if (codec == Codec::h264) {
        if (n < 7 || x[0] != 1) return std::nullopt;
        sets.nalLengthSize = (x[4] & 3) + 1;
        std::size_t i = 5;
        for (int list = 0; list < 2; ++list) {
            if (i >= n) return std::nullopt;
            const int count = list == 0 ? (x[i] & 0x1F) : x[i];
            ++i;
            for (int k = 0; k < count; ++k) {
                if (i + 2 > n) return std::nullopt;
                const std::size_t len = u16(i);
                i += 2;
                if (len > n - i) return std::nullopt;
                addParamSet(sets, codec, ByteString(x.begin() + i, x.begin() + i + len));
                i += len;
            }
        }
        return sets;
    }
    if (n < 23) return std::nullopt;
    sets.nalLengthSize = (x[21] & 3) + 1;
    const int arrays = x[22];
    std::size_t i = 23;
    for (int a = 0; a < arrays; ++a) {
        if (i + 3 > n) return std::nullopt;
        const std::size_t count = u16(i + 1);
        i += 3;
        for (std::size_t k = 0; k < count; ++k) {
            if (i + 2 > n) return std::nullopt;
            const std::size_t len = u16(i);
            i += 2;
            if (len > n - i) return std::nullopt;
            addParamSet(sets, codec, ByteString(x.begin() + i, x.begin() + i + len));
            i += len;
        }
    }
    return sets;
}

namespace {

bool skipScalingList(BitReader& r, int size) {
    std::int64_t last = 8, next = 8;
    for (int j = 0; j < size; ++j) {
        if (next != 0) {
            auto delta = r.se();
            if (!delta || *delta < -128 || *delta > 127) return false;
            next = (last + *delta + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
    return true;
}

bool isHighProfile(std::uint64_t profile) {
    switch (profile) {
        case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138:
        case 139: case 134: case 135: return true;
        default: return false;
    }
}

std::optional<SpsGeometry> h264Geometry(const ByteString& sps) {
    BitReader r(rbsp(sps, 1, 512));
    auto profile = r.bits(8);
    if (!profile || !r.skip(16)) return std::nullopt;
    if (!r.ue()) return std::nullopt;  // seq_parameter_set_id
    std::uint64_t chroma = 1;
    bool separate = false;
    if (isHighProfile(*profile)) {
        auto c = r.ue();
        if (!c || *c > 3) return std::nullopt;
        chroma = *c;
        if (chroma == 3) {
            auto s = r.bit();
            if (!s) return std::nullopt;
            separate = *s;
        }
        if (!r.ue() || !r.ue() || !r.bit()) return std::nullopt;
        auto matrix = r.bit();
        if (!matrix) return std::nullopt;
        if (*matrix) {
            for (int i = 0; i < (chroma != 3 ? 8 : 12); ++i) {
                auto present = r.bit();
                if (!present) return std::nullopt;
                if (*present && !skipScalingList(r, i < 6 ? 16 : 64)) return std::nullopt;
            }
        }
    }
    if (!r.ue()) return std::nullopt;  // log2_max_frame_num_minus4
    auto pocType = r.ue();
    if (!pocType || *pocType > 2) return std::nullopt;
    if (*pocType == 0) {
        if (!r.ue()) return std::nullopt;
    } else if (*pocType == 1) {
        if (!r.bit() || !r.se() || !r.se()) return std::nullopt;
        auto cycle = r.ue();
        if (!cycle || *cycle > 255) return std::nullopt;
        for (std::uint64_t i = 0; i < *cycle; ++i)
            if (!r.se()) return std::nullopt;
    }
    if (!r.ue() || !r.bit()) return std::nullopt;  // max_num_ref_frames, gaps
    auto w = r.ue(), h = r.ue();
    auto frameMbsOnly = r.bit();
    if (!w || !h || !frameMbsOnly) return std::nullopt;
    const std::int64_t mbW = static_cast<std::int64_t>(*w) + 1;
    const std::int64_t mbH = (static_cast<std::int64_t>(*h) + 1) * (*frameMbsOnly ? 1 : 2);
    if (mbW > kMaxMacroblocks || mbH > kMaxMacroblocks || mbW * mbH > kMaxMacroblocks) return std::nullopt;
    if (!*frameMbsOnly && !r.bit()) return std::nullopt;
    if (!r.bit()) return std::nullopt;  // direct_8x8_inference_flag
    auto cropping = r.bit();
    if (!cropping) return std::nullopt;
    SpsGeometry g;
    g.chromaFormat = static_cast<int>(chroma);
    g.codedWidth = mbW * 16;
    g.codedHeight = mbH * 16;
    g.width = g.codedWidth;
    g.height = g.codedHeight;
    if (*cropping) {
        auto l = r.ue(), rt = r.ue(), t = r.ue(), b = r.ue();
        if (!l || !rt || !t || !b) return std::nullopt;
        const int arrayType = separate ? 0 : static_cast<int>(chroma);
        const std::int64_t unitX = arrayType == 0 ? 1 : (arrayType == 3 ? 1 : 2);
        const std::int64_t unitY = (arrayType == 1 ? 2 : 1) * (*frameMbsOnly ? 1 : 2);
        const auto cropX = static_cast<std::int64_t>(*l + *rt) * unitX;
        const auto cropY = static_cast<std::int64_t>(*t + *b) * unitY;
        if (cropX >= g.codedWidth || cropY >= g.codedHeight) return std::nullopt;
        g.width -= cropX;
        g.height -= cropY;
    }
    return g;
}

}  // namespace

// Skips profile_tier_level(1, maxSubLayersMinus1) of H.265 7.3.3.
bool skipProfileTierLevel(BitReader& r, int maxSubLayersMinus1) {
    if (!r.skip(88 + 8)) return false;
    bool profilePresent[8] = {}, levelPresent[8] = {};
    for (int i = 0; i < maxSubLayersMinus1; ++i) {
        auto p = r.bit(), l = r.bit();
        if (!p || !l) return false;
        profilePresent[i] = *p;
        levelPresent[i] = *l;
    }
    if (maxSubLayersMinus1 > 0)
        for (int i = maxSubLayersMinus1; i < 8; ++i)
            if (!r.skip(2)) return false;
    for (int i = 0; i < maxSubLayersMinus1; ++i) {
        if (profilePresent[i] && !r.skip(88)) return false;
        if (levelPresent[i] && !r.skip(8)) return false;
    }
    return true;
}

namespace {

std::optional<SpsGeometry> hevcGeometry(const ByteString& sps) {
    BitReader r(rbsp(sps, 2, 512));
    if (!r.skip(4)) return std::nullopt;
    auto maxSub = r.bits(3);
    if (!maxSub || !r.skip(1)) return std::nullopt;
    if (!skipProfileTierLevel(r, static_cast<int>(*maxSub))) return std::nullopt;
    auto id = r.ue();
    if (!id || *id > 15) return std::nullopt;
    auto chroma = r.ue();
    if (!chroma || *chroma > 3) return std::nullopt;
    if (*chroma == 3 && !r.bit()) return std::nullopt;
    auto w = r.ue(), h = r.ue();
    auto window = r.bit();
    if (!w || !h || !window || *w == 0 || *h == 0) return std::nullopt;
    const auto width = static_cast<std::int64_t>(*w), height = static_cast<std::int64_t>(*h);
    const std::int64_t mbW = (width + 15) / 16, mbH = (height + 15) / 16;
    if (mbW > kMaxMacroblocks || mbH > kMaxMacroblocks || mbW * mbH > kMaxMacroblocks) return std::nullopt;
    SpsGeometry g;
    g.chromaFormat = static_cast<int>(*chroma);
    g.codedWidth = g.width = width;
    g.codedHeight = g.height = height;
    if (*window) {
        auto l = r.ue(), rt = r.ue(), t = r.ue(), b = r.ue();
        if (!l || !rt || !t || !b) return std::nullopt;
        const std::int64_t subW = (*chroma == 1 || *chroma == 2) ? 2 : 1;
        const std::int64_t subH = *chroma == 1 ? 2 : 1;
        const auto cropX = static_cast<std::int64_t>(*l + *rt) * subW;
        const auto cropY = static_cast<std::int64_t>(*t + *b) * subH;
        if (cropX >= width || cropY >= height) return std::nullopt;
        g.width -= cropX;
        g.height -= cropY;
    }
    return g;
}

}  // namespace

std::optional<SpsGeometry> spsGeometry(const ByteString& sps, Codec codec) {
    if (sps.size() < 3) return std::nullopt;
    return codec == Codec::h264 ? h264Geometry(sps) : hevcGeometry(sps);
}

}  // namespace korvanto::ForeignRepair
