#include "core/repair/SizeSearch.h"

#include <pthread.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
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

// Shared by a waiting caller and its decoding thread; whichever ends last frees it.
struct DecodeJob {
    std::mutex lock;
    std::condition_variable changed;
    bool cancelled = false, done = false, result = false;
    std::vector<TrialUnit> units;
    VideoFormat format;
    Decoder decoder = Decoder::software;
    std::function<void(std::size_t, const Planes&)> body;
};

void* runJob(void* argument) {
    std::unique_ptr<std::shared_ptr<DecodeJob>> held(static_cast<std::shared_ptr<DecodeJob>*>(argument));
    const std::shared_ptr<DecodeJob> job = *held;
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
    {
        std::lock_guard guard(job->lock);
        job->result = ok;
        job->done = true;
    }
    job->changed.notify_all();
    return nullptr;
}

}  // namespace

bool decodePictures(const std::vector<TrialUnit>& units, const VideoFormat& format, Decoder decoder, double timeout,
                    const std::function<void(std::size_t, const Planes&)>& body) {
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
    std::unique_lock guard(job->lock);
    if (!job->changed.wait_for(guard, std::chrono::duration<double>(timeout), [&] { return job->done; })) {
        job->cancelled = true;
        return false;
    }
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

};

}  // namespace

Padding edgePadding(const std::vector<TrialUnit>& units, const VideoFormat& format, int maxCrop) {
    struct Lists {
        std::mutex lock;
        std::vector<int> right, bottom;
    };
    auto lists = std::make_shared<Lists>();
    const bool debug = debugOn();
    const int half = maxCrop / 2;
    decodePictures(units, format, Decoder::software, 8, [lists, debug, half](std::size_t, const Planes& p) {
        const EdgeMeasure across{p, false}, down{p, true};
        const int z = across.cleanLines(half), w = down.cleanLines(half);
        const bool rightBleed = z > 0 && z < half && across.bleed(z, w);
        const bool bottomBleed = w > 0 && w < half && down.bleed(w, z);
        std::lock_guard guard(lists->lock);
        lists->right.push_back(2 * z + (z > 0 && rightBleed ? 2 : 0));
        lists->bottom.push_back(2 * w + (w > 0 && bottomBleed ? 2 : 0));
        if (debug)
            std::fprintf(stderr, "edge: clean %d,%d bleed %s,%s\n", z, w, rightBleed ? "true" : "false",
                         bottomBleed ? "true" : "false");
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

std::optional<SizeFound> searchSize(Bytes& bytes, const std::vector<VideoFrame>& frames, const VideoFormat& reference,
                                    Codec codec, double budget) {
    const auto start = Clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    const bool debug = debugOn();
    std::mutex tallyLock;
    std::int64_t tally = 0;
    auto count = [&](std::int64_t n) {
        std::lock_guard guard(tallyLock);
        tally += n;
    };
    const ParamSets sets = paramSets(reference);
    if (sets.sps.empty() || codec != Codec::h264) return std::nullopt;
    const ByteString& sps = sets.sps.front();

    std::optional<std::size_t> trialAt;
    for (std::size_t i = 0; i < std::min<std::size_t>(45, frames.size()); ++i)
        if (frames[i].key && (!trialAt || frames[i].length > frames[*trialAt].length)) trialAt = i;
    if (!trialAt) return std::nullopt;
    for (std::size_t i = 0; i < *trialAt; ++i)
        if (frames[i].offset == frames[*trialAt].offset) trialAt = i;
    auto unitAt = [&](std::size_t i) -> std::optional<TrialUnit> {
        TrialUnit u;
        u.key = frames[i].key;
        u.bytes.resize(static_cast<std::size_t>(std::max<std::int64_t>(frames[i].length, 0)));
        if (frames[i].length <= 0 || !bytes.read(frames[i].offset, frames[i].length, u.bytes.data()))
            return std::nullopt;
        return u;
    };
    const auto trialUnit = unitAt(*trialAt);
    if (!trialUnit) return std::nullopt;
    const std::vector<TrialUnit> trial{*trialUnit};

    const auto geometry = h264Geometry(sps);
    if (!geometry || !geometry->frameMbsOnly) return std::nullopt;
    auto formatFor = [&](std::int64_t w, std::int64_t h, std::int64_t cropRight,
                         std::int64_t cropBottom) -> std::optional<VideoFormat> {
        const auto resized = resizeSPS(sps, w, h, cropRight, cropBottom);
        if (!resized) return std::nullopt;
        ParamSets trialSets;
        trialSets.vps = sets.vps;
        trialSets.sps = {*resized};
        trialSets.pps = sets.pps;
        trialSets.nalLengthSize = sets.nalLengthSize;
        return formatDescription(trialSets, codec);
    };

    std::mutex lock;  // guards scores, found, rowsOf
    std::vector<double> scores(511, 0.0);
    struct Found {
        std::int64_t cols, rows, blocks;
    };
    std::vector<Found> found;
    std::map<std::int64_t, std::int64_t> rowsOf;

    // Width scan: pictures 8 macroblock rows high.
    parallel(scores.size(), {}, [&](std::size_t i) {
        const auto w = static_cast<std::int64_t>(i) + 2;
        const auto f = formatFor(w, 8, 0, 0);
        if (!f) return;
        count(1);
        std::int64_t blocks = 0;
        decodePictures(trial, *f, Decoder::software, 3, [&](std::size_t, const Planes& p) {
            blocks = decodedBlocks(p, 16, kTrialFill);
        });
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
    auto overBudget = [&] { return elapsed() > budget; };
    auto probeHeight = [&](std::int64_t w) {
        const std::int64_t maxRows = std::min<std::int64_t>(kMaxMacroblocks / w, 512);
        const auto f = formatFor(w, maxRows, 0, 0);
        if (!f) return;
        count(1);
        std::int64_t blocks = 0;
        decodePictures(trial, *f, Decoder::software, 4, [&](std::size_t, const Planes& p) {
            blocks = decodedBlocks(p, 16, kTrialFill);
        });
        const std::int64_t rows = (blocks + w - 1) / w;
        if (rows == 0) return;
        {
            std::lock_guard guard(lock);
            rowsOf[w] = rows;
        }
        for (std::int64_t h : {rows, rows + 1, rows - 1}) {
            if (h < 1 || h > maxRows) continue;
            const auto g = formatFor(w, h, 0, 0);
            if (!g) continue;
            count(1);
            if (decodePictures(trial, *g, Decoder::hardware, 3)) {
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
                     const auto g = formatFor(w, h, 0, 0);
                     if (!g) return;
                     count(1);
                     if (decodePictures(trial, *g, Decoder::hardware, 3)) {
                         std::lock_guard guard(lock);
                         found.push_back({w, h, w * h});
                     }
                 });
    }
    std::optional<Found> hit;
    for (const auto& f : found)
        if (!hit || f.blocks > hit->blocks) hit = f;
    if (debug) {
        std::lock_guard guard(tallyLock);
        debugLine("size search: hit " +
                  (hit ? "Optional((cols: " + std::to_string(hit->cols) + ", rows: " + std::to_string(hit->rows) +
                             ", unit: 16))"
                       : std::string("nil")) +
                  " after " + std::to_string(tally) + " decodes");
    }
    if (!hit) return std::nullopt;

    const auto uncropped = formatFor(hit->cols, hit->rows, 0, 0);
    if (!uncropped) return std::nullopt;
    std::vector<TrialUnit> padding;
    for (std::size_t i = *trialAt; i < frames.size() && padding.size() < 8; ++i) {
        auto u = unitAt(i);
        if (!u) break;
        padding.push_back(std::move(*u));
    }
    const Padding pad = edgePadding(padding, *uncropped, 30);
    count(static_cast<std::int64_t>(padding.size()));
    SizeFound result;
    result.format = *uncropped;
    if (pad.right >= 1 || pad.bottom >= 1) {
        const auto cropped = formatFor(hit->cols, hit->rows, pad.right / 2, pad.bottom / 2);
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
