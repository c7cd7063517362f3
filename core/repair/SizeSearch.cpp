#include "core/repair/SizeSearch.h"

#include <pthread.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>

namespace korvanto::ForeignRepair {

namespace {

using Clock = std::chrono::steady_clock;

// Widths whose height is probed even past the time budget: the best candidates of the width scan.
constexpr std::size_t kAlwaysProbedWidths = 4;

// A trial's wall-clock limit in multiples of its CPU-time limit, and the shortest wait between two
// readings of its CPU time (seconds).
constexpr double kWallLimitFactor = 20;
constexpr double kShortestWait = 0.005;

bool debugOn() { return std::getenv("KORVANTO_RESCUE_DEBUG") != nullptr; }

void debugLine(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

bool highProfile(std::uint8_t profile) {
    switch (profile) {
        case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138:
        case 139: case 134: case 135: return true;
        default: return false;
    }
}

bool skipSpsScalingList(BitReader& r, int size) {
    std::int64_t last = 8, next = 8;
    for (int j = 0; j < size; ++j) {
        if (next != 0) {
            const auto delta = r.ue();
            if (!delta) return false;
            const std::int64_t d = (*delta & 1) ? static_cast<std::int64_t>((*delta + 1) / 2)
                                                : -static_cast<std::int64_t>(*delta / 2);
            next = (last + d + 256) % 256;
        }
        if (next != 0) last = next;
    }
    return true;
}

}  // namespace

std::optional<H264Geometry> h264Geometry(const ByteString& sps) {
    if (sps.size() < 5) return std::nullopt;
    H264Geometry g;
    g.raw = rbsp(sps, 1, 4096);
    if (g.raw.size() < 3) return std::nullopt;
    BitReader r(g.raw);
    const std::uint8_t profile = g.raw[0];
    r.position = 24;
    if (!r.ue()) return std::nullopt;
    if (highProfile(profile)) {
        const auto chroma = r.ue();
        if (!chroma) return std::nullopt;
        if (*chroma == 3 && !r.bit()) return std::nullopt;
        if (!r.ue() || !r.ue() || !r.bit()) return std::nullopt;
        const auto matrix = r.bit();
        if (!matrix) return std::nullopt;
        if (*matrix)
            for (int i = 0; i < (*chroma == 3 ? 12 : 8); ++i) {
                const auto present = r.bit();
                if (!present) return std::nullopt;
                if (*present && !skipSpsScalingList(r, i < 6 ? 16 : 64)) return std::nullopt;
            }
    }
    if (!r.ue()) return std::nullopt;
    const auto pocType = r.ue();
    if (!pocType) return std::nullopt;
    if (*pocType == 0) {
        if (!r.ue()) return std::nullopt;
    } else if (*pocType == 1) {
        if (!r.bit() || !r.ue() || !r.ue()) return std::nullopt;
        const auto n = r.ue();
        if (!n) return std::nullopt;
        for (std::uint64_t i = 0; i < *n; ++i)
            if (!r.ue()) return std::nullopt;
    }
    if (!r.ue() || !r.bit()) return std::nullopt;
    g.sizeAt = r.position;
    const auto w = r.ue(), h = r.ue();
    if (!w || !h) return std::nullopt;
    g.widthMbs = static_cast<std::int64_t>(*w) + 1;
    g.heightMapUnits = static_cast<std::int64_t>(*h) + 1;
    g.midFrom = r.position;
    const auto mbsOnly = r.bit();
    if (!mbsOnly) return std::nullopt;
    g.frameMbsOnly = *mbsOnly;
    if (!g.frameMbsOnly && !r.bit()) return std::nullopt;
    if (!r.bit()) return std::nullopt;
    g.midTo = r.position;
    const auto cropping = r.bit();
    if (!cropping) return std::nullopt;
    if (*cropping)
        for (auto& c : g.crop) {
            const auto v = r.ue();
            if (!v) return std::nullopt;
            c = static_cast<std::int64_t>(*v);
        }
    g.restFrom = r.position;
    return g;
}

void BitWriter::put(std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
        if (count % 8 == 0) bytes.push_back(0);
        if ((v >> std::min(i, 63)) & 1) bytes.back() |= static_cast<std::uint8_t>(1u << (7 - count % 8));
        ++count;
    }
}

void BitWriter::ue(std::uint64_t v) {
    const std::uint64_t x = v + 1;
    const int length = 63 - std::countl_zero(x);
    put(0, length);
    put(x, length + 1);
}

ByteString BitWriter::nal(const ByteString& header) const {
    std::size_t end = bytes.size();
    while (end >= 2 && bytes[end - 1] == 0) --end;
    ByteString out = header;
    int zeros = 0;
    for (std::size_t i = 0; i < end; ++i) {
        const std::uint8_t b = bytes[i];
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

namespace {

void copyBits(BitWriter& w, const ByteString& raw, std::int64_t from, std::int64_t to) {
    BitReader r(raw);
    r.position = from;
    for (std::int64_t i = from; i < to; ++i) w.put(r.bit().value_or(0), 1);
}

}  // namespace

std::optional<ByteString> resizeSPS(const ByteString& sps, std::int64_t widthMbs, std::int64_t heightMapUnits,
                                    std::int64_t cropRight, std::int64_t cropBottom) {
    const auto g = h264Geometry(sps);
    if (!g || widthMbs < 1 || heightMapUnits < 1 || cropRight < 0 || cropBottom < 0) return std::nullopt;
    BitWriter w;
    copyBits(w, g->raw, 0, g->sizeAt);
    w.ue(static_cast<std::uint64_t>(widthMbs - 1));
    w.ue(static_cast<std::uint64_t>(heightMapUnits - 1));
    copyBits(w, g->raw, g->midFrom, g->midTo);
    if (cropRight != 0 || cropBottom != 0) {
        w.put(1, 1);
        w.ue(0);
        w.ue(static_cast<std::uint64_t>(cropRight));
        w.ue(0);
        w.ue(static_cast<std::uint64_t>(cropBottom));
    } else {
        w.put(0, 1);
    }
    copyBits(w, g->raw, g->restFrom, static_cast<std::int64_t>(g->raw.size()) * 8);
    return w.nal({sps[0]});
}

namespace {

// The HEVC SPS read through log2_diff_max_min_luma_coding_block_size; the reader stands after it.
std::optional<HEVCGeometry> readHEVCSPS(const ByteString& sps, BitReader& r) {
    if (sps.size() < 7) return std::nullopt;
    HEVCGeometry g;
    g.raw = rbsp(sps, 2, 4096);
    r = BitReader(g.raw);
    if (!r.skip(4)) return std::nullopt;
    const auto maxSub = r.bits(3);
    if (!maxSub || !r.skip(1) || !skipProfileTierLevel(r, static_cast<int>(*maxSub))) return std::nullopt;
    if (!r.ue()) return std::nullopt;
    const auto chroma = r.ue();
    if (!chroma || *chroma > 3) return std::nullopt;
    g.chromaFormat = static_cast<int>(*chroma);
    if (*chroma == 3 && !r.bit()) return std::nullopt;
    g.sizeAt = r.position;
    const auto w = r.ue(), h = r.ue();
    const auto window = r.bit();
    if (!w || !h || !window) return std::nullopt;
    g.width = static_cast<std::int64_t>(*w);
    g.height = static_cast<std::int64_t>(*h);
    if (*window)
        for (auto& c : g.conf) {
            const auto v = r.ue();
            if (!v) return std::nullopt;
            c = static_cast<std::int64_t>(*v);
        }
    g.restFrom = r.position;
    if (!r.ue() || !r.ue() || !r.ue()) return std::nullopt;
    const auto ordering = r.bit();
    if (!ordering) return std::nullopt;
    for (auto i = *ordering ? 0u : *maxSub; i <= *maxSub; ++i)
        if (!r.ue() || !r.ue() || !r.ue()) return std::nullopt;
    const auto minCb = r.ue(), diff = r.ue();
    if (!minCb || !diff || *minCb > 3 || *diff > 3) return std::nullopt;
    g.minCb = 8 << *minCb;
    g.ctb = 8 << (*minCb + *diff);
    return g;
}

}  // namespace

std::optional<HEVCGeometry> hevcGeometry(const ByteString& sps) {
    BitReader r;
    return readHEVCSPS(sps, r);
}

bool skipScalingListData(BitReader& r) {
    for (int sizeId = 0; sizeId < 4; ++sizeId)
        for (int matrixId = 0; matrixId < 6; matrixId += sizeId == 3 ? 3 : 1) {
            const auto predicted = r.bit();
            if (!predicted) return false;
            if (!*predicted) {
                if (!r.ue()) return false;
                continue;
            }
            if (sizeId > 1 && !r.se()) return false;
            for (int i = 0; i < (sizeId == 0 ? 16 : 64); ++i)
                if (!r.se()) return false;
        }
    return true;
}

std::optional<HEVCHeaderInfo> hevcHeaderInfo(const ByteString& sps, const ByteString& pps) {
    BitReader s;
    const auto g = readHEVCSPS(sps, s);
    if (!g || pps.size() < 3) return std::nullopt;
    HEVCHeaderInfo info;
    info.chromaFormat = g->chromaFormat;
    for (int i = 0; i < 4; ++i)
        if (!s.ue()) return std::nullopt;
    const auto scaling = s.bit();
    if (!scaling) return std::nullopt;
    if (*scaling) {
        const auto present = s.bit();
        if (!present || (*present && !skipScalingListData(s))) return std::nullopt;
    }
    const auto amp = s.bit(), sao = s.bit();
    if (!amp || !sao) return std::nullopt;
    info.sao = *sao;

    BitReader r(rbsp(pps, 2, 4096));
    auto flag = [&r](bool& out) {
        const auto b = r.bit();
        if (b) out = *b;
        return b.has_value();
    };
    bool skipped = false, transformSkip = false, cuQpDelta = false, deblockingControl = false, scalingList = false,
         headerExtension = false, extensions = false;
    if (!r.ue() || !r.ue() || !flag(skipped) || !flag(info.outputFlag)) return std::nullopt;
    const auto extra = r.bits(3);
    if (!extra) return std::nullopt;
    info.extraBits = static_cast<int>(*extra);
    if (!flag(skipped) || !flag(skipped) || !r.ue() || !r.ue() || !r.se() || !flag(skipped) || !flag(transformSkip) ||
        !flag(cuQpDelta) || (cuQpDelta && !r.ue()) || !r.se() || !r.se() || !flag(info.chromaQpOffsets) ||
        !flag(skipped) || !flag(skipped) || !flag(skipped) || !flag(info.tiles) || !flag(info.wpp))
        return std::nullopt;
    if (info.tiles) {
        const auto cols = r.ue(), rows = r.ue();
        bool uniform = false;
        if (!cols || !rows || *cols >= 64 || *rows >= 64 || !flag(uniform)) return std::nullopt;
        if (!uniform)
            for (std::uint64_t i = 0; i < *cols + *rows; ++i)
                if (!r.ue()) return std::nullopt;
        if (!flag(skipped)) return std::nullopt;
    }
    if (!flag(info.loopFilterAcrossSlices) || !flag(deblockingControl)) return std::nullopt;
    if (deblockingControl) {
        if (!flag(info.deblockingOverride) || !flag(info.deblockingDisabled)) return std::nullopt;
        if (!info.deblockingDisabled && (!r.se() || !r.se())) return std::nullopt;
    }
    if (!flag(scalingList) || (scalingList && !skipScalingListData(r)) || !flag(skipped) || !r.ue() ||
        !flag(headerExtension) || headerExtension || !flag(extensions))
        return std::nullopt;
    if (extensions) {
        const auto kinds = r.bits(8);
        if (!kinds || (*kinds & 0x70) != 0) return std::nullopt;  // multilayer, 3D, SCC
        if (*kinds & 0x80) {
            if ((transformSkip && !r.ue()) || !flag(skipped) || !flag(info.chromaQpOffsetList)) return std::nullopt;
        }
    }
    return info;
}

std::optional<std::int64_t> hevcCTBRows(const ByteString& frame, int lenSize, const HEVCHeaderInfo& info) {
    if (!info.wpp || info.tiles || lenSize < 1 || lenSize > 4) return std::nullopt;
    if (frame.size() < static_cast<std::size_t>(lenSize) + 2) return std::nullopt;
    std::optional<std::int64_t> rows;
    int slices = 0;
    for (std::size_t pos = 0; pos < frame.size();) {
        if (frame.size() - pos < static_cast<std::size_t>(lenSize)) return std::nullopt;
        std::size_t length = 0;
        for (int i = 0; i < lenSize; ++i) length = (length << 8) | frame[pos + static_cast<std::size_t>(i)];
        pos += static_cast<std::size_t>(lenSize);
        if (length < 3 || length > frame.size() - pos) return std::nullopt;
        const std::uint8_t* nal = frame.data() + pos;
        pos += length;
        const int type = hevcType(nal[0]);
        if (type >= 32) continue;
        if (type != 19 && type != 20) return std::nullopt;
        BitReader r(rbsp(nal + 2, length - 2, 96));
        const auto first = r.bit();
        if (!first || !*first || !r.bit() || !r.ue() || !r.skip(info.extraBits)) return std::nullopt;
        const auto sliceType = r.ue();
        if (!sliceType || *sliceType != 2 || (info.outputFlag && !r.bit()) || info.chromaFormat == 3)
            return std::nullopt;
        bool saoLuma = false, saoChroma = false;
        if (info.sao) {
            const auto luma = r.bit();
            if (!luma) return std::nullopt;
            saoLuma = *luma;
            if (info.chromaFormat != 0) {
                const auto chroma = r.bit();
                if (!chroma) return std::nullopt;
                saoChroma = *chroma;
            }
        }
        if (!r.se() || (info.chromaQpOffsets && (!r.se() || !r.se())) || (info.chromaQpOffsetList && !r.bit()))
            return std::nullopt;
        bool disabled = info.deblockingDisabled;
        if (info.deblockingOverride) {
            const auto override = r.bit();
            if (!override) return std::nullopt;
            if (*override) {
                const auto off = r.bit();
                if (!off) return std::nullopt;
                disabled = *off;
                if (!disabled && (!r.se() || !r.se())) return std::nullopt;
            }
        }
        if (info.loopFilterAcrossSlices && (saoLuma || saoChroma || !disabled) && !r.bit()) return std::nullopt;
        const auto entries = r.ue();
        if (!entries || *entries > 1023) return std::nullopt;
        rows = static_cast<std::int64_t>(*entries) + 1;
        ++slices;
    }
    if (slices != 1) return std::nullopt;
    return rows;
}

std::optional<ByteString> resizeHEVCSPS(const ByteString& sps, std::int64_t width, std::int64_t height,
                                        std::int64_t confRight, std::int64_t confBottom) {
    const auto g = hevcGeometry(sps);
    if (!g || width < 1 || height < 1 || confRight < 0 || confBottom < 0) return std::nullopt;
    BitWriter w;
    copyBits(w, g->raw, 0, g->sizeAt);
    w.ue(static_cast<std::uint64_t>(width));
    w.ue(static_cast<std::uint64_t>(height));
    if (confRight != 0 || confBottom != 0) {
        w.put(1, 1);
        w.ue(0);
        w.ue(static_cast<std::uint64_t>(confRight));
        w.ue(0);
        w.ue(static_cast<std::uint64_t>(confBottom));
    } else {
        w.put(0, 1);
    }
    copyBits(w, g->raw, g->restFrom, static_cast<std::int64_t>(g->raw.size()) * 8);
    return w.nal({sps[0], sps[1]});
}

namespace {

// Shared by a waiting caller and its decoding thread; whichever ends last frees it.
struct DecodeJob {
    std::mutex lock;
    std::condition_variable changed;
    bool cancelled = false, done = false, result = false;
    std::optional<clockid_t> clock;  // the decoding thread's CPU clock, read only while !done under `lock`
    double cpuSeconds = 0;           // the decoding thread's CPU time when it ended
    std::vector<TrialUnit> units;
    VideoFormat format;
    Decoder decoder = Decoder::software;
    std::function<void(std::size_t, const Planes&)> body;
};

double cpuSecondsOf(clockid_t clock) {
    timespec t{};
    if (clock_gettime(clock, &t) != 0) return 0;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void* runJob(void* argument) {
    std::unique_ptr<std::shared_ptr<DecodeJob>> held(static_cast<std::shared_ptr<DecodeJob>*>(argument));
    const std::shared_ptr<DecodeJob> job = *held;
    {
        clockid_t clock;
        if (pthread_getcpuclockid(pthread_self(), &clock) == 0) {
            std::lock_guard guard(job->lock);
            job->clock = clock;
        }
    }
    std::vector<std::vector<std::uint8_t>> bytes;
    std::vector<bool> keys;
    for (auto& u : job->units) {
        bytes.push_back(std::move(u.bytes));
        keys.push_back(u.key);
    }
    const auto codec = job->format.codec == Codec::h264 ? CompressedVideo::h264 : CompressedVideo::hevc;
    std::function<void(std::size_t, const TrialPicture&)> body;
    if (job->body)
        body = [&job](std::size_t i, const TrialPicture& p) {
            std::lock_guard guard(job->lock);
            if (!job->cancelled) job->body(i, p);
        };
    const bool ok = bytes.empty() ? videoDecoderOpens(codec, job->format.decoderRecord())
                                  : decodeTrialPictures(codec, job->format.decoderRecord(), bytes, keys,
                                                        job->decoder == Decoder::hardware ? TrialMode::strict
                                                                                          : TrialMode::lenient,
                                                        body, [&job] {
                                                            std::lock_guard guard(job->lock);
                                                            return job->cancelled;
                                                        });
    const double used = cpuSecondsOf(CLOCK_THREAD_CPUTIME_ID);
    {
        std::lock_guard guard(job->lock);
        job->result = ok;
        job->cpuSeconds = used;
        job->done = true;
    }
    job->changed.notify_all();
    return nullptr;
}

}  // namespace

void TrialCost::add(double seconds) {
    std::lock_guard guard(lock_);
    seconds_ += seconds;
}

double TrialCost::seconds() const {
    std::lock_guard guard(lock_);
    return seconds_;
}

bool decodePictures(const std::vector<TrialUnit>& units, const VideoFormat& format, Decoder decoder, double timeout,
                    const std::function<void(std::size_t, const Planes&)>& body, TrialCost* cost) {
    auto job = std::make_shared<DecodeJob>();
    job->units = units;
    job->format = format;
    job->decoder = decoder;
    job->body = body;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_attr_setstacksize(&attributes, 1 << 20);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    auto* argument = new std::shared_ptr<DecodeJob>(job);
    pthread_t thread;
    const int started = pthread_create(&thread, &attributes, runJob, argument);
    pthread_attr_destroy(&attributes);
    if (started != 0) {
        delete argument;
        return false;
    }
    // The limit is the decoding thread's CPU time: a busy machine makes a trial slower, never refused. The
    // wall-clock limit, far above it, only ends a decoder that waits without ever using the processor.
    const auto wallEnd = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(timeout * kWallLimitFactor));
    std::unique_lock guard(job->lock);
    double used = 0;
    while (!job->done) {
        // `done` is false under the lock, so the thread (and its clock) still exists.
        if (job->clock) used = cpuSecondsOf(*job->clock);
        const auto now = Clock::now();
        if (used >= timeout || now >= wallEnd) {
            job->cancelled = true;
            if (cost) cost->add(used);
            return false;
        }
        // A thread cannot use more processor time than passes: the rest of the limit is the shortest wait
        // after which it can have run out.
        const auto rest = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(std::max(timeout - used, kShortestWait)));
        job->changed.wait_for(guard, std::min<Clock::duration>(rest, wallEnd - now));
    }
    if (cost) cost->add(job->cpuSeconds);
    return job->result;
}

std::int64_t decodedBlocks(const Planes& p, int block, std::optional<std::uint8_t> fillValue) {
    if (block < 1 || !p.y) return 0;
    const int cols = p.width / block, rows = p.height / block;
    if (cols < 1 || rows < 1) return 0;
    const std::uint8_t fill =
        fillValue.value_or(p.y[static_cast<std::ptrdiff_t>(p.height - 1) * p.yRow + p.width - 1]);
    for (std::int64_t n = static_cast<std::int64_t>(cols) * rows - 1; n >= 0; --n) {
        const int x = static_cast<int>(n % cols) * block, y = static_cast<int>(n / cols) * block;
        for (int r = 0; r < block; ++r) {
            const std::uint8_t* row = p.y + static_cast<std::ptrdiff_t>(y + r) * p.yRow + x;
            for (int c = 0; c < block; ++c)
                if (row[c] != fill) return n + 1;
        }
    }
    return 0;
}

namespace {

// One picture's padding: clean columns/rows (chroma near zero) and a bleed sample next to them.
struct EdgeMeasure {
    const Planes& p;
    bool transposed = false;  // measure the bottom edge: rows and columns exchanged

    int cW() const { return transposed ? p.cHeight : p.cWidth; }
    int cH() const { return transposed ? p.cWidth : p.cHeight; }
    int lW() const { return transposed ? p.height : p.width; }
    int lH() const { return transposed ? p.width : p.height; }
    int cb(int x, int y) const { return transposed ? p.cb[x * p.cRow + y] : p.cb[y * p.cRow + x]; }
    int cr(int x, int y) const { return transposed ? p.cr[x * p.cRow + y] : p.cr[y * p.cRow + x]; }
    int luma(int x, int y) const { return transposed ? p.y[x * p.yRow + y] : p.y[y * p.yRow + x]; }
    bool clean(int x, int y) const { return cb(x, y) < 48 && cr(x, y) < 48; }

    int cleanLines(int half) const {
        int z = 0;
        const int limit = std::min(cW() - 2, half);
        while (z < limit) {
            const int x = cW() - 1 - z;
            int dirty = 0;
            for (int y = 0; y < cH(); ++y) dirty += clean(x, y) ? 0 : 1;
            if (dirty > cH() * 3 / 100) break;
            ++z;
        }
        return z;
    }

    bool bleed(int z, int otherClean) const {
        const int ex = cW() - 1 - z;
        const int examined = cH() - otherClean;
        if (ex < 1 || examined < 1) return false;
        bool dark = true;
        for (int y = 0; y < lH() - 2 * otherClean && dark; ++y) dark = luma(2 * ex + 1, y) < 41;
        if (dark) {
            std::vector<double> ratios;
            for (int y = 0; y < examined; ++y)
                for (int plane = 0; plane < 2; ++plane) {
                    auto v = [&](int x) { return plane == 0 ? cb(x, y) : cr(x, y); };
                    const int inner = v(ex - 1), edge = v(ex), outer = v(ex + 1);
                    if (std::abs(inner - outer) >= 32)
                        ratios.push_back(static_cast<double>(inner - edge) / static_cast<double>(inner - outer));
                }
            const int n = 2 * cH();
            const bool enough = n < 32 ? ratios.size() >= 4 : static_cast<int>(ratios.size()) >= n / 8;
            if (enough) {
                std::sort(ratios.begin(), ratios.end());
                if (ratios[ratios.size() / 2] >= 0.1) return true;
            }
        }
        auto spread = [&](int x, bool blue) {
            int lo = 255, hi = 0;
            for (int y = 0; y < examined; ++y) {
                const int v = blue ? cb(x, y) : cr(x, y);
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
            return hi - lo;
        };
        return spread(ex, true) <= 6 && spread(ex, false) <= 6 &&
               std::max(spread(ex - 1, true), spread(ex - 1, false)) >= 32;
    }

    // Luma pixels at the edge that repeat the last column of the picture: an encoder that pads to whole
    // coding blocks by repeating the edge leaves columns whose change from their left neighbour is far
    // below that of the content just inside the last block (lossy coding keeps them from being exact
    // copies). The padding is narrower than one block and a whole number of chroma samples; flat content
    // at the edge cannot be told from padding and gives 0.
    int repeatedEdge(int unit) const {
        const int w = lW(), h = lH();
        constexpr int kContentColumns = 32;
        if (unit < 4 || w < unit + kContentColumns + 2 || h < 1) return 0;
        auto activity = [&](int x) {
            std::int64_t sum = 0;
            for (int y = 0; y < h; ++y) sum += std::abs(luma(x, y) - luma(x - 1, y));
            return static_cast<double>(sum) / h;
        };
        std::vector<double> content;
        for (int x = w - unit - kContentColumns; x < w - unit; ++x) content.push_back(activity(x));
        std::nth_element(content.begin(), content.begin() + kContentColumns / 2, content.end());
        const double typical = content[kContentColumns / 2];
        if (typical < 2) return 0;
        int n = 0;
        while (n < unit - 1 && activity(w - 1 - n) <= typical / 2) ++n;
        if (n >= unit - 1) return 0;
        return n + (n & 1);
    }
};

}  // namespace

Padding edgePadding(const std::vector<TrialUnit>& units, const VideoFormat& format, int maxCrop, int unit) {
    struct Lists {
        std::mutex lock;
        std::vector<int> right, bottom;
    };
    auto lists = std::make_shared<Lists>();
    const bool debug = debugOn();
    const int half = maxCrop / 2;
    decodePictures(units, format, Decoder::software, 8, [lists, debug, half, unit](std::size_t, const Planes& p) {
        const EdgeMeasure across{p, false}, down{p, true};
        const int z = across.cleanLines(half), w = down.cleanLines(half);
        const bool rightBleed = z > 0 && z < half && across.bleed(z, w);
        const bool bottomBleed = w > 0 && w < half && down.bleed(w, z);
        const int rightRepeat = z > 0 ? 0 : across.repeatedEdge(unit);
        const int bottomRepeat = w > 0 ? 0 : down.repeatedEdge(unit);
        std::lock_guard guard(lists->lock);
        lists->right.push_back(z > 0 ? 2 * z + (rightBleed ? 2 : 0) : rightRepeat);
        lists->bottom.push_back(w > 0 ? 2 * w + (bottomBleed ? 2 : 0) : bottomRepeat);
        if (debug)
            std::fprintf(stderr, "edge: clean %d,%d bleed %s,%s repeated %d,%d\n", z, w,
                         rightBleed ? "true" : "false", bottomBleed ? "true" : "false", rightRepeat, bottomRepeat);
    });
    std::lock_guard guard(lists->lock);
    if (lists->right.empty()) return {};
    std::sort(lists->right.begin(), lists->right.end());
    std::sort(lists->bottom.begin(), lists->bottom.end());
    return {std::min(maxCrop, lists->right[(lists->right.size() - 1) / 2]),
            std::min(maxCrop, lists->bottom[(lists->bottom.size() - 1) / 2])};
}

void parallel(std::size_t count, const std::function<bool()>& stop, const std::function<void(std::size_t)>& body) {
    std::counting_semaphore<8> slots(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < count; ++i) {
        if (stop && stop()) break;
        slots.acquire();
        threads.emplace_back([&, i] {
            if (!(stop && stop())) body(i);
            slots.release();
        });
    }
    for (auto& t : threads) t.join();
}

namespace {

std::string shortest(double v) {
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, v).ptr;
    std::string s(text, end);
    if (s.find_first_of(".en") == std::string::npos) s += ".0";
    return s;
}

}  // namespace

namespace {

// The chosen size in blocks of `unit` pixels.
struct Hit {
    std::int64_t cols = 0, rows = 0, unit = 16;
};

// H.264: a width scan on pictures 8 macroblock rows high, a height probe of the best widths, and a sweep
// of taller heights when no probe was confirmed by a strict decode.
std::optional<Hit> searchH264(const std::vector<TrialUnit>& trial, const std::vector<double>::size_type widthCount,
                              const std::function<std::optional<VideoFormat>(std::int64_t, std::int64_t)>& formatFor,
                              const std::function<void()>& count, const std::function<bool()>& overBudget,
                              TrialCost& cost, bool debug) {
    std::mutex lock;  // guards scores, found, rowsOf
    std::vector<double> scores(widthCount, 0.0);
    struct Found {
        std::int64_t cols, rows, blocks;
    };
    std::vector<Found> found;
    std::map<std::int64_t, std::int64_t> rowsOf;

    parallel(scores.size(), {}, [&](std::size_t i) {
        const auto w = static_cast<std::int64_t>(i) + 2;
        const auto f = formatFor(w, 8);
        if (!f) return;
        count();
        std::int64_t blocks = 0;
        decodePictures(
            trial, *f, Decoder::software, 3,
            [&](std::size_t, const Planes& p) { blocks = decodedBlocks(p, 16, kTrialFill); }, &cost);
        std::lock_guard guard(lock);
        scores[i] = static_cast<double>(blocks) / static_cast<double>(w);
    });
    double best = 0;
    std::vector<std::int64_t> alive;
    for (std::size_t i = 0; i < scores.size(); ++i) best = std::max(best, scores[i]);
    std::vector<std::size_t> selected;
    for (std::size_t i = 0; i < scores.size(); ++i) {
        if (scores[i] < 2) continue;
        alive.push_back(static_cast<std::int64_t>(i));
        if (scores[i] >= (best >= 8 ? 7.99 : best - 0.01)) selected.push_back(i);
    }
    if (debug) {
        std::string line = "size search: alive [";
        for (std::size_t k = 0; k < alive.size(); ++k)
            line += (k ? ", \"" : "\"") + std::to_string(alive[k] + 2) + ":" +
                    shortest(scores[static_cast<std::size_t>(alive[k])]) + "\"";
        debugLine(line + "]");
    }
    std::stable_sort(selected.begin(), selected.end(), [&](auto a, auto b) { return scores[a] > scores[b]; });
    if (selected.size() > 96) selected.resize(96);
    std::vector<std::int64_t> widths;
    for (auto i : selected) widths.push_back(static_cast<std::int64_t>(i) + 2);

    // Height probe: the full-height picture shows how many rows the frame holds; the strict decode confirms.
    // The best widths are always probed, even when the width scan used up the budget (a busy machine):
    // the budget bounds the search, never keeps it from trying its best candidates.
    auto probeHeight = [&](std::int64_t w) {
        const std::int64_t maxRows = std::min<std::int64_t>(kMaxMacroblocks / w, 512);
        const auto f = formatFor(w, maxRows);
        if (!f) return;
        count();
        std::int64_t blocks = 0;
        decodePictures(
            trial, *f, Decoder::software, 4,
            [&](std::size_t, const Planes& p) { blocks = decodedBlocks(p, 16, kTrialFill); }, &cost);
        const std::int64_t rows = (blocks + w - 1) / w;
        if (rows == 0) return;
        {
            std::lock_guard guard(lock);
            rowsOf[w] = rows;
        }
        for (std::int64_t h : {rows, rows + 1, rows - 1}) {
            if (h < 1 || h > maxRows) continue;
            const auto g = formatFor(w, h);
            if (!g) continue;
            count();
            if (decodePictures(trial, *g, Decoder::hardware, 3, {}, &cost)) {
                std::lock_guard guard(lock);
                found.push_back({w, h, blocks});
                return;
            }
        }
    };
    const std::size_t alwaysProbed = std::min<std::size_t>(kAlwaysProbedWidths, widths.size());
    parallel(alwaysProbed, {}, [&](std::size_t k) { probeHeight(widths[k]); });
    parallel(widths.size() - alwaysProbed, overBudget, [&](std::size_t k) { probeHeight(widths[alwaysProbed + k]); });
    // Height sweep over the two best widths when the probe confirmed nothing.
    for (std::size_t k = 0; k < std::min<std::size_t>(2, widths.size()) && found.empty(); ++k) {
        const std::int64_t w = widths[k];
        std::int64_t rows;
        {
            std::lock_guard guard(lock);
            const auto at = rowsOf.find(w);
            if (at == rowsOf.end() || overBudget()) continue;
            rows = at->second;
        }
        const std::int64_t top = std::min<std::int64_t>(kMaxMacroblocks / w, 512);
        if (rows + 2 > top) continue;
        parallel(static_cast<std::size_t>(top - rows - 1),
                 [&] {
                     std::lock_guard guard(lock);
                     return !found.empty() || overBudget();
                 },
                 [&](std::size_t i) {
                     const std::int64_t h = rows + 2 + static_cast<std::int64_t>(i);
                     const auto g = formatFor(w, h);
                     if (!g) return;
                     count();
                     if (decodePictures(trial, *g, Decoder::hardware, 3, {}, &cost)) {
                         std::lock_guard guard(lock);
                         found.push_back({w, h, w * h});
                     }
                 });
    }
    std::optional<Hit> hit;
    std::int64_t bestBlocks = -1;
    for (const auto& f : found)
        if (f.blocks > bestBlocks) {
            bestBlocks = f.blocks;
            hit = Hit{f.cols, f.rows, 16};
        }
    return hit;
}

}  // namespace

std::optional<SizeFound> searchSize(Bytes& bytes, const std::vector<VideoFrame>& frames, const VideoFormat& reference,
                                    Codec codec, double budget) {
    const auto start = Clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    TrialCost cost;
    auto overBudget = [&] { return cost.seconds() > budget; };
    const bool debug = debugOn();
    std::mutex tallyLock;
    std::int64_t tally = 0;
    auto count = [&](std::int64_t n) {
        std::lock_guard guard(tallyLock);
        tally += n;
    };
    const ParamSets sets = paramSets(reference);
    if (sets.sps.empty()) return std::nullopt;
    const ByteString& sps = sets.sps.front();

    std::vector<std::size_t> keys;  // key frames among the first 45
    for (std::size_t i = 0; i < std::min<std::size_t>(45, frames.size()); ++i)
        if (frames[i].key) keys.push_back(i);
    if (keys.empty()) return std::nullopt;
    std::size_t trialAt = keys.front();
    for (auto i : keys)
        if (frames[i].length > frames[trialAt].length) trialAt = i;
    for (std::size_t i = 0; i < trialAt; ++i)
        if (frames[i].offset == frames[trialAt].offset) trialAt = i;
    auto unitAt = [&](std::size_t i) -> std::optional<TrialUnit> {
        TrialUnit u;
        u.key = frames[i].key;
        u.bytes.resize(static_cast<std::size_t>(std::max<std::int64_t>(frames[i].length, 0)));
        if (frames[i].length <= 0 || !bytes.read(frames[i].offset, frames[i].length, u.bytes.data()))
            return std::nullopt;
        return u;
    };
    const auto trialUnit = unitAt(trialAt);
    if (!trialUnit) return std::nullopt;
    const std::vector<TrialUnit> trial{*trialUnit};

    // H.264: width and height in macroblocks, crop in units of two luma samples; HEVC: in luma samples and
    // chroma samples.
    auto formatFor = [&](std::int64_t w, std::int64_t h, std::int64_t right,
                         std::int64_t bottom) -> std::optional<VideoFormat> {
        const auto resized =
            codec == Codec::h264 ? resizeSPS(sps, w, h, right, bottom) : resizeHEVCSPS(sps, w, h, right, bottom);
        if (!resized) return std::nullopt;
        ParamSets trialSets;
        trialSets.vps = sets.vps;
        trialSets.sps = {*resized};
        trialSets.pps = sets.pps;
        trialSets.nalLengthSize = sets.nalLengthSize;
        return formatDescription(trialSets, codec);
    };

    std::optional<Hit> hit;
    int cropUnitX = 2, cropUnitY = 2;
    if (codec == Codec::h264) {
        const auto geometry = h264Geometry(sps);
        if (!geometry || !geometry->frameMbsOnly) return std::nullopt;
        hit = searchH264(
            trial, 511, [&](std::int64_t w, std::int64_t h) { return formatFor(w, h, 0, 0); }, [&] { count(1); },
            overBudget, cost, debug);
    } else {
        const auto geometry = hevcGeometry(sps);
        if (!geometry || sets.pps.empty()) return std::nullopt;
        const auto info = hevcHeaderInfo(sps, sets.pps.front());
        if (!info) return std::nullopt;
        cropUnitX = geometry->chromaFormat == 1 || geometry->chromaFormat == 2 ? 2 : 1;
        cropUnitY = geometry->chromaFormat == 1 ? 2 : 1;
        // The height in coding tree blocks, from the entry points of the largest key picture that has them.
        std::vector<std::size_t> bySize = keys;
        std::stable_sort(bySize.begin(), bySize.end(),
                         [&](auto a, auto b) { return frames[a].length > frames[b].length; });
        std::optional<std::int64_t> ctbRows;
        std::vector<TrialUnit> hevcTrial;
        for (auto i : bySize) {
            auto u = unitAt(i);
            if (!u) continue;
            ctbRows = hevcCTBRows(u->bytes, static_cast<int>(sets.nalLengthSize), *info);
            if (ctbRows) {
                hevcTrial = {std::move(*u)};
                break;
            }
        }
        if (!ctbRows) return std::nullopt;
        const std::int64_t u = geometry->minCb, perCtb = geometry->ctb / geometry->minCb;
        std::vector<std::int64_t> heights;
        for (std::int64_t k = 0; k < perCtb; ++k)
            if (*ctbRows * perCtb - k > 0) heights.push_back(*ctbRows * perCtb - k);
        std::vector<std::pair<std::int64_t, std::int64_t>> pairs, others;
        for (std::int64_t c = 1; c <= 8192 / u; ++c)
            for (auto r : heights) ((c * u) % 16 == 0 && (r * u) % 16 == 0 ? pairs : others).emplace_back(c, r);
        pairs.insert(pairs.end(), others.begin(), others.end());
        // Trials end in any order; of the pairs that decode, the first in the list is taken, so that of
        // one width the full row count wins over a height cut inside the last row (which decodes too).
        std::mutex lock;
        std::optional<std::size_t> found;
        parallel(
            pairs.size(),
            [&] {
                std::lock_guard guard(lock);
                return found.has_value() || overBudget();
            },
            [&](std::size_t i) {
                const auto [c, r] = pairs[i];
                const auto f = formatFor(c * u, r * u, 0, 0);
                if (!f) return;
                count(1);
                if (decodePictures(hevcTrial, *f, Decoder::hardware, 3, {}, &cost)) {
                    std::lock_guard guard(lock);
                    if (!found || i < *found) found = i;
                }
            });
        if (found) hit = Hit{pairs[*found].first, pairs[*found].second, u};
    }
    if (debug) {
        std::lock_guard guard(tallyLock);
        debugLine("size search: hit " +
                  (hit ? "Optional((cols: " + std::to_string(hit->cols) + ", rows: " + std::to_string(hit->rows) +
                             ", unit: " + std::to_string(hit->unit) + "))"
                       : std::string("nil")) +
                  " after " + std::to_string(tally) + " decodes");
    }
    if (!hit) return std::nullopt;

    const std::int64_t scale = codec == Codec::h264 ? 1 : hit->unit;
    const auto uncropped = formatFor(hit->cols * scale, hit->rows * scale, 0, 0);
    if (!uncropped) return std::nullopt;
    std::vector<TrialUnit> padding;
    for (std::size_t i = trialAt; i < frames.size() && padding.size() < 8; ++i) {
        auto u = unitAt(i);
        if (!u) break;
        padding.push_back(std::move(*u));
    }
    const Padding pad = edgePadding(padding, *uncropped, 30, static_cast<int>(hit->unit));
    count(static_cast<std::int64_t>(padding.size()));
    SizeFound result;
    result.format = *uncropped;
    if (pad.right >= 1 || pad.bottom >= 1) {
        const auto cropped =
            formatFor(hit->cols * scale, hit->rows * scale, pad.right / cropUnitX, pad.bottom / cropUnitY);
        if (cropped && decodePictures(trial, *cropped, Decoder::software, 4)) {
            result.format = *cropped;
            result.cropKnown = true;
        }
    }
    result.width = result.format.width();
    result.height = result.format.height();
    result.seconds = elapsed();
    std::lock_guard guard(tallyLock);
    result.decodes = tally;
    return result;
}

}  // namespace korvanto::ForeignRepair
