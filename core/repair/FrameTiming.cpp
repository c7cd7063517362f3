#include "core/repair/FrameTiming.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "platform/media/TrialDecoding.h"

namespace korvanto::ForeignRepair {

namespace {

// Decodes frames [from, to) with one decoder on this thread; one flag per frame of the range.
std::vector<bool> decodeRange(Bytes& bytes, const std::vector<VideoFrame>& frames, std::size_t from, std::size_t to,
                              const VideoFormat& format, const std::function<void(double)>& progress) {
    std::vector<bool> keys;
    keys.reserve(to - from);
    for (std::size_t i = from; i < to; ++i) keys.push_back(frames[i].key);
    return decodeAccessUnits(
        format.codec == Codec::h264 ? CompressedVideo::h264 : CompressedVideo::hevc, format.decoderRecord(),
        static_cast<std::int64_t>(to - from), keys,
        [&](std::int64_t i, std::vector<std::uint8_t>& out) {
            const VideoFrame& f = frames[from + static_cast<size_t>(i)];
            if (f.length <= 0 || f.length > 256 * 1024 * 1024) return false;
            out.resize(static_cast<size_t>(f.length));
            return bytes.read(f.offset, f.length, out.data());
        },
        progress);
}

constexpr std::size_t kFramesPerStretch = 300;

}  // namespace

std::vector<bool> decode(Bytes& bytes, const std::vector<VideoFrame>& frames, const VideoFormat& format,
                         const std::function<void(double)>& progress) {
    const std::size_t n = frames.size();
    // Stretches that begin at key frames decode on their own: one decoder per stretch, side by side. Each
    // later stretch starts its decoder at the key frame before its own, so that pictures referring back
    // across an open group (HEVC CRA) find their references as in one pass; the lead-in's flags are not kept.
    const std::size_t workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
    std::vector<std::size_t> begins{0};
    if (workers > 1 && n >= 2 * kFramesPerStretch) {
        const std::size_t stretches = std::min(workers, n / kFramesPerStretch);
        for (std::size_t w = 1; w < stretches; ++w) {
            std::size_t at = std::max(begins.back() + 1, n * w / stretches);
            while (at < n && !frames[at].key) ++at;
            if (at < n) begins.push_back(at);
        }
        begins.erase(std::unique(begins.begin(), begins.end()), begins.end());
    }
    if (begins.size() == 1) return decodeRange(bytes, frames, 0, n, format, progress);
    std::vector<bool> ok(n, false);
    std::vector<std::vector<bool>> parts(begins.size());
    std::vector<std::size_t> leads(begins.size(), 0);
    std::vector<std::thread> threads;
    for (std::size_t k = 1; k < begins.size(); ++k) {
        std::size_t lead = begins[k];
        for (std::size_t i = begins[k]; i-- > begins[k - 1];)
            if (frames[i].key) {
                lead = i;
                break;
            }
        leads[k] = lead;
        const std::size_t end = k + 1 < begins.size() ? begins[k + 1] : n;
        threads.emplace_back([&, k, lead, end] {
            auto own = bytes.twin();
            if (own) parts[k] = decodeRange(*own, frames, lead, end, format, {});
        });
    }
    const std::size_t firstEnd = begins[1];
    parts[0] = decodeRange(bytes, frames, 0, firstEnd, format, [&](double p) {
        if (progress) progress(p * static_cast<double>(firstEnd) / static_cast<double>(n));
    });
    for (auto& t : threads) t.join();
    for (std::size_t k = 0; k < begins.size(); ++k) {
        const std::size_t end = k + 1 < begins.size() ? begins[k + 1] : n;
        const std::size_t lead = k == 0 ? 0 : leads[k];
        for (std::size_t i = begins[k]; i < end; ++i)
            if (i - lead < parts[k].size()) ok[i] = parts[k][i - lead];
    }
    return ok;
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

PcmPlacement placePcm(const std::vector<std::int64_t>& counts, const std::vector<Scanner::PcmPlace>& places,
                      const std::vector<double>& times, double frameDuration, double rate) {
    PcmPlacement out;
    const std::size_t n = counts.size();
    auto place = [&](std::size_t j) { return j < places.size() ? places[j] : Scanner::PcmPlace{}; };
    out.starts.assign(n, 0);
    out.keep.assign(n, true);
    if (n == 0 || !(rate > 0)) return out;
    double d = frameDuration;
    if (!(d > 0)) d = times.size() >= 2 ? (times.back() - times.front()) / static_cast<double>(times.size() - 1) : 0;
    if (!(d > 0)) d = 1.0 / 30;
    // The time of the frame found after a chunk: the chunk lies before it in the file.
    auto clock = [&](std::int64_t mark) {
        const auto m = static_cast<std::size_t>(std::max<std::int64_t>(mark, 0));
        if (times.empty()) return static_cast<double>(m) * d;
        if (m < times.size()) return times[m];
        return times.back() + static_cast<double>(m - times.size() + 1) * d;
    };
    std::vector<std::size_t> begins{0};
    for (std::size_t j = 1; j < n; ++j)
        if (place(j).resumes) begins.push_back(j);
    auto segmentEnd = [&](std::size_t k) { return k + 1 < begins.size() ? begins[k + 1] : n; };

    // The first stretch runs from 0 and shows how chunks sit between frames: the spread of their starts
    // and ends around the next frame's time. The stretch's last chunk before a loss is not asked: the
    // frame after it may be lost.
    std::int64_t longest = 0;
    for (std::size_t j = 0; j < n; ++j) longest = std::max(longest, counts[j]);
    const double chunk = static_cast<double>(longest) / rate;
    double loStart = -(d + chunk), hiStart = d, loEnd = -d, hiEnd = d + chunk;
    {
        const std::size_t end = segmentEnd(0);
        const std::size_t asked = begins.size() > 1 && end > 1 ? end - 1 : end;
        std::int64_t at = 0;
        double ls = 1e9, hs = -1e9, le = 1e9, he = -1e9;
        for (std::size_t j = 0; j < end; ++j) {
            out.starts[j] = at;
            if (j < asked) {
                const double t = clock(place(j).mark);
                const double a = static_cast<double>(at) / rate - t;
                const double b = static_cast<double>(at + counts[j]) / rate - t;
                ls = std::min(ls, a), hs = std::max(hs, a), le = std::min(le, b), he = std::max(he, b);
            }
            at += counts[j];
        }
        if (asked >= 8) {
            // A short first stretch may not have met every way chunks and frames fall together.
            constexpr double kMargin = 0.002;
            loStart = ls - kMargin, hiStart = hs + kMargin, loEnd = le - kMargin, hiEnd = he + kMargin;
        }
    }
    for (std::size_t k = 1; k < begins.size(); ++k) {
        const std::size_t first = begins[k], end = segmentEnd(k);
        const bool last = k + 1 == begins.size();
        if (end - first == 1 && !last) {  // a lone chunk between two losses
            out.keep[first] = false;
            continue;
        }
        ++out.resumed;
        const std::size_t asked = !last && end - first > 1 ? end - 1 : end;
        double lower = -1e9, upper = 1e9, offset = 0;
        std::vector<double> guesses;
        for (std::size_t j = first; j < asked; ++j) {
            const double t = clock(place(j).mark);
            const double next = offset + static_cast<double>(counts[j]) / rate;
            lower = std::max({lower, t + loStart - offset, t + loEnd - next});
            upper = std::min({upper, t + hiStart - offset, t + hiEnd - next});
            guesses.push_back(t + (loStart + hiStart) / 2 - offset);
            offset = next;
        }
        double start;
        if (lower <= upper + 0.005) {  // the bounds meet, or miss by less than the rounding of learnt spreads
            start = (lower + upper) / 2;
            if (upper - lower > 0.02) ++out.uncertain;
        } else {
            std::nth_element(guesses.begin(), guesses.begin() + static_cast<long>(guesses.size() / 2), guesses.end());
            start = guesses[guesses.size() / 2];
            ++out.uncertain;
        }
        std::int64_t at = std::llround(std::max(start, 0.0) * rate);
        for (std::size_t j = first; j < end; ++j) {
            out.starts[j] = at;
            at += counts[j];
        }
    }
    return out;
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
