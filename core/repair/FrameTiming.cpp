#include "core/repair/FrameTiming.h"

#include <algorithm>
#include <cmath>

#include "platform/media/TrialDecoding.h"

namespace korvanto::ForeignRepair {

std::vector<bool> decode(Bytes& bytes, const std::vector<VideoFrame>& frames, const VideoFormat& format,
                         const std::function<void(double)>& progress) {
    std::vector<bool> keys;
    keys.reserve(frames.size());
    for (auto& f : frames) keys.push_back(f.key);
    return decodeAccessUnits(
        format.codec == Codec::h264 ? CompressedVideo::h264 : CompressedVideo::hevc, format.decoderRecord(),
        static_cast<std::int64_t>(frames.size()), keys,
        [&](std::int64_t i, std::vector<std::uint8_t>& out) {
            const VideoFrame& f = frames[static_cast<size_t>(i)];
            if (f.length <= 0 || f.length > 256 * 1024 * 1024) return false;
            out.resize(static_cast<size_t>(f.length));
            return bytes.read(f.offset, f.length, out.data());
        },
        progress);
}

bool decodeOK(Bytes& bytes, const std::vector<VideoFrame>& frames, const VideoFormat& format) {
    if (frames.empty()) return false;
    const auto ok = decode(bytes, frames, format);
    if (!ok.front()) return false;
    const auto good = std::count(ok.begin(), ok.end(), true);
    return static_cast<double>(good) >= 0.9 * static_cast<double>(ok.size());
}

std::vector<double> frameTimes(const Scanner& s, double fps, std::optional<double> constant,
                               std::optional<double> chunkDuration) {
    const std::size_t n = s.frames.size();
    std::vector<double> times(n, 0.0);
    if (constant && *constant > 0) {
        for (std::size_t i = 0; i < n; ++i) times[i] = static_cast<double>(i) * *constant;
        return times;
    }
    auto inRange = [&](const VideoChunk& c) {
        return c.first >= 0 && c.count >= 0 && static_cast<std::size_t>(c.first + c.count) <= n;
    };
    if (chunkDuration && *chunkDuration > 0 && s.chunks.size() >= 2) {
        std::vector<std::int64_t> counts;
        for (auto& c : s.chunks) counts.push_back(c.count);
        std::sort(counts.begin(), counts.end());
        const std::int64_t median = counts[counts.size() / 2];
        const double f = median >= 2 ? static_cast<double>(median) : 1.0;
        double slot = 0;
        for (auto& c : s.chunks) {
            const double w = std::max(1.0, std::round(static_cast<double>(c.count) / f));
            if (c.count > 0 && inRange(c))
                for (std::int64_t j = 0; j < c.count; ++j)
                    times[static_cast<size_t>(c.first + j)] =
                        (slot + static_cast<double>(j) * w / static_cast<double>(c.count)) * *chunkDuration;
            slot += w;
        }
        return times;
    }
    const double d0 = (fps >= 1 && fps <= 240) ? 1.0 / fps : 1.0 / 30.0;
    // The pacing track: the packet list with the most packets (the first of equals); none when empty.
    std::size_t pacing = s.packets.size();
    for (std::size_t t = 0; t < s.packets.size(); ++t)
        if (pacing == s.packets.size() || s.packets[t].size() > s.packets[pacing].size()) pacing = t;
    if (pacing < s.packets.size() && s.packets[pacing].empty()) pacing = s.packets.size();
    auto at = [&](std::size_t k) -> std::optional<double> {
        if (pacing >= s.packets.size() || k >= s.chunks.size()) return std::nullopt;
        const auto& before = s.chunks[k].audioBefore;
        const auto& first = s.chunks[0].audioBefore;
        if (pacing >= before.size() || pacing >= first.size()) return std::nullopt;
        if (before[pacing] >= static_cast<std::int64_t>(s.packets[pacing].size())) return std::nullopt;
        const auto& ref = s.sizers[pacing]->ref;
        if (!(ref.sampleRate > 0)) return std::nullopt;
        return static_cast<double>(before[pacing] - first[pacing]) * static_cast<double>(ref.framesPerPacket) /
               ref.sampleRate;
    };
    double e = 0;
    for (std::size_t k = 0; k < s.chunks.size(); ++k) {
        const VideoChunk& c = s.chunks[k];
        const auto a = at(k);
        double step = d0;
        if (a) {
            const auto b = at(k + 1);
            if (b && *b > *a && c.count > 0) {
                const double s1 = (*b - std::max(*a, e)) / static_cast<double>(c.count);
                const double s2 = (*b - *a) / static_cast<double>(c.count);
                if (s1 >= 0.004 && s1 <= 2) step = s1;
                else if (s2 >= 0.004 && s2 <= 2) step = s2;
            }
        }
        const double start = a ? std::max(e, *a) : e;
        double t = start;
        if (inRange(c))
            for (std::int64_t j = 0; j < c.count; ++j) {
                times[static_cast<size_t>(c.first + j)] = t;
                t += step;
            }
        e = t;
    }
    return times;
}

std::vector<std::int64_t> acrossIDRs(const std::vector<std::int64_t>& values, const std::vector<bool>& idr) {
    std::vector<std::int64_t> out;
    out.reserve(values.size());
    std::size_t start = 0;
    std::optional<std::int64_t> largest;
    auto flush = [&](std::size_t end) {
        if (start >= end) return;
        const std::int64_t smallest = *std::min_element(values.begin() + static_cast<long>(start), values.begin() + static_cast<long>(end));
        const std::int64_t shift = largest ? *largest + 1 - smallest : 0;
        for (std::size_t i = start; i < end; ++i) {
            out.push_back(values[i] + shift);
            largest = largest ? std::max(*largest, out.back()) : out.back();
        }
    };
    for (std::size_t i = 1; i < values.size(); ++i)
        if (i < idr.size() && idr[i]) {
            flush(i);
            start = i;
        }
    flush(values.size());
    return out;
}

namespace {

struct OrderParams {
    int log2MaxFrameNum = 0;
    int log2MaxPocLsb = 0;
    std::int64_t maxPocLsb = 0;
    bool frameMbsOnly = true;
    bool separateColourPlanes = false;
    bool outputFlagPresent = false;
    int extraSliceHeaderBits = 0;
};

std::optional<OrderParams> readH264(const ByteString& sps) {
    if (sps.size() < 3) return std::nullopt;
    BitReader r(rbsp(sps, 1, 256));
    OrderParams o;
    auto profile = r.bits(8);
    if (!profile || !r.skip(16) || !r.ue()) return std::nullopt;
    switch (*profile) {
        case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138:
        case 139: case 134: case 135: {
            auto chroma = r.ue();
            if (!chroma) return std::nullopt;
            if (*chroma == 3) {
                auto sep = r.bit();
                if (!sep) return std::nullopt;
                o.separateColourPlanes = *sep;
            }
            if (!r.ue() || !r.ue() || !r.bit()) return std::nullopt;
            auto matrix = r.bit();
            if (!matrix || *matrix) return std::nullopt;
            break;
        }
        default: break;
    }
    auto frameNum = r.ue();
    auto pocType = r.ue();
    if (!frameNum || *frameNum > 12 || !pocType || *pocType != 0) return std::nullopt;
    auto lsb = r.ue();
    if (!lsb || *lsb > 12) return std::nullopt;
    if (!r.ue() || !r.bit() || !r.ue() || !r.ue()) return std::nullopt;
    auto mbs = r.bit();
    if (!mbs) return std::nullopt;
    o.log2MaxFrameNum = static_cast<int>(*frameNum) + 4;
    o.log2MaxPocLsb = static_cast<int>(*lsb) + 4;
    o.frameMbsOnly = *mbs;
    return o;
}

std::optional<OrderParams> readHevc(const ByteString& sps, const ByteString& pps) {
    BitReader r(rbsp(sps, 2, 256));
    if (r.bytes.empty() || !r.skip(4)) return std::nullopt;
    auto maxSub = r.bits(3);
    if (!maxSub || !r.skip(1) || !skipProfileTierLevel(r, static_cast<int>(*maxSub))) return std::nullopt;
    OrderParams o;
    auto id = r.ue();
    auto chroma = r.ue();
    if (!id || !chroma) return std::nullopt;
    if (*chroma == 3) {
        auto sep = r.bit();
        if (!sep) return std::nullopt;
        o.separateColourPlanes = *sep;
    }
    if (!r.ue() || !r.ue()) return std::nullopt;
    auto window = r.bit();
    if (!window) return std::nullopt;
    if (*window && (!r.ue() || !r.ue() || !r.ue() || !r.ue())) return std::nullopt;
    if (!r.ue() || !r.ue()) return std::nullopt;
    auto lsb = r.ue();
    if (!lsb || *lsb > 12) return std::nullopt;
    o.log2MaxPocLsb = static_cast<int>(*lsb) + 4;
    BitReader p(rbsp(pps, 2, 64));
    if (!p.ue() || !p.ue() || !p.bit()) return std::nullopt;
    auto outputFlag = p.bit();
    auto extra = p.bits(3);
    if (!outputFlag || !extra) return std::nullopt;
    o.outputFlagPresent = *outputFlag;
    o.extraSliceHeaderBits = static_cast<int>(*extra);
    return o;
}

}  // namespace

std::optional<std::vector<std::int64_t>> pictureOrder(Bytes& bytes, const std::vector<VideoFrame>& frames,
                                                      const VideoFormat& format, Codec codec) {
    const ParamSets& sets = format.params;
    if (sets.sps.empty() || sets.pps.empty()) return std::nullopt;
    auto params = codec == Codec::h264 ? readH264(sets.sps.front()) : readHevc(sets.sps.front(), sets.pps.front());
    if (!params) return std::nullopt;
    params->maxPocLsb = std::int64_t{1} << params->log2MaxPocLsb;
    const std::int64_t half = params->maxPocLsb / 2;
    const std::int64_t lenSize = sets.nalLengthSize;
    std::int64_t prevLsb = 0, prevMsb = 0;
    std::vector<std::int64_t> pocs;
    std::vector<bool> idrs;
    auto msbFor = [&](std::int64_t lsb) {
        if (lsb < prevLsb && prevLsb - lsb >= half) return prevMsb + params->maxPocLsb;
        if (lsb > prevLsb && lsb - prevLsb > half) return prevMsb - params->maxPocLsb;
        return prevMsb;
    };
    for (const auto& f : frames) {
        // The first slice unit of the frame.
        std::int64_t pos = f.offset, end = f.offset + f.length;
        std::optional<ByteString> slice;
        while (pos + lenSize < end) {
            std::uint8_t head[4];
            if (!bytes.read(pos, lenSize, head)) return std::nullopt;
            std::int64_t n = 0;
            for (std::int64_t i = 0; i < lenSize; ++i) n = (n << 8) | head[i];
            const std::int64_t unit = pos + lenSize;
            if (n < 1) return std::nullopt;
            std::uint8_t h;
            if (!bytes.read(unit, 1, &h)) return std::nullopt;
            const bool isSlice = codec == Codec::h264 ? (h & 27) == 1 : (((h >> 1) & 63) <= 9 || (((h >> 1) & 63) >= 16 && ((h >> 1) & 63) <= 21));
            if (isSlice) {
                slice = bytes.copy(unit, std::min<std::int64_t>({n, end - unit, 64}));
                break;
            }
            if (n > end - unit) return std::nullopt;
            pos = unit + n;
        }
        if (!slice || slice->size() < 2) return std::nullopt;
        if (codec == Codec::h264) {
            const std::uint8_t h = (*slice)[0];
            const int type = h & 31, refIdc = (h >> 5) & 3;
            BitReader r(rbsp(*slice, 1, 40));
            if (!r.ue() || !r.ue() || !r.ue()) return std::nullopt;
            if (params->separateColourPlanes && !r.bits(2)) return std::nullopt;
            if (!r.bits(params->log2MaxFrameNum)) return std::nullopt;
            if (!params->frameMbsOnly) {
                auto field = r.bit();
                if (!field || (*field && !r.bit())) return std::nullopt;
            }
            if (type == 5) {
                if (!r.ue()) return std::nullopt;
                prevLsb = prevMsb = 0;
            }
            auto lsb = r.bits(params->log2MaxPocLsb);
            if (!lsb) return std::nullopt;
            const auto l = static_cast<std::int64_t>(*lsb);
            const std::int64_t msb = msbFor(l);
            pocs.push_back(msb + l);
            if (refIdc != 0) {
                prevLsb = l;
                prevMsb = msb;
            }
            idrs.push_back(f.key && type == 5);
        } else {
            const int type = ((*slice)[0] >> 1) & 63;
            const int tid = ((*slice)[1] & 7) - 1;
            BitReader r(rbsp(*slice, 2, 40));
            auto first = r.bit();
            if (!first || *first != 1) return std::nullopt;
            if (type >= 16 && !r.bit()) return std::nullopt;
            if (!r.ue() || !r.skip(params->extraSliceHeaderBits) || !r.ue()) return std::nullopt;
            if (params->outputFlagPresent && !r.bit()) return std::nullopt;
            if (params->separateColourPlanes && !r.bits(2)) return std::nullopt;
            std::int64_t poc = 0, lsbValue = 0, msb = 0;
            if (type == 19 || type == 20) {
                prevLsb = prevMsb = 0;
            } else {
                auto lsb = r.bits(params->log2MaxPocLsb);
                if (!lsb) return std::nullopt;
                lsbValue = static_cast<std::int64_t>(*lsb);
                msb = (type >= 16 && type <= 18) ? 0 : msbFor(lsbValue);
                poc = msb + lsbValue;
            }
            pocs.push_back(poc);
            if (tid == 0 && (type >= 16 || ((type & 1) && type != 7 && type != 9))) {
                prevLsb = lsbValue;
                prevMsb = msb;
            }
            idrs.push_back(type == 19 || type == 20);
        }
    }
    auto order = acrossIDRs(pocs, idrs);
    for (std::size_t i = 1; i < order.size(); ++i)
        if (order[i] < order[i - 1]) return order;
    return std::nullopt;
}

}  // namespace korvanto::ForeignRepair
