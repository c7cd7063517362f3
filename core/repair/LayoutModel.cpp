#include "core/repair/LayoutModel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "core/repair/BoxWalk.h"
#include "core/repair/Bytes.h"

namespace korvanto::ForeignRepair {

namespace {

constexpr std::int64_t kMaxMoov = 268'435'456;

std::string fourcc(const std::uint8_t* p) { return std::string(reinterpret_cast<const char*>(p), 4); }

std::optional<BoxEntry> child(const std::uint8_t* data, std::int64_t start, std::int64_t end, const char* type) {
    for (auto& b : boxes(data, start, end))
        if (b.type == type) return b;
    return std::nullopt;
}

std::uint16_t be16(const std::uint8_t* p, std::int64_t i) {
    return static_cast<std::uint16_t>((p[i] << 8) | p[i + 1]);
}

double beDouble(const std::uint8_t* p, std::int64_t i) {
    const std::uint64_t bits = be64(p, static_cast<size_t>(i));
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

bool isPcmFormat(const std::string& f) {
    return f == "twos" || f == "sowt" || f == "lpcm" || f == "in24" || f == "in32" || f == "raw " || f == "fl32" ||
           f == "fl64" || f == "ipcm";
}

template <typename T>
T upperMedian(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

std::vector<BoxEntry> boxes(const std::uint8_t* data, std::int64_t start, std::int64_t end) {
    std::vector<BoxEntry> list;
    std::int64_t pos = start;
    while (pos <= end - 8) {
        const std::uint32_t size32 = be32(data, static_cast<size_t>(pos));
        std::int64_t size, header = 8;
        if (size32 == 1) {
            if (pos > end - 16) break;
            const std::uint64_t size64 = be64(data, static_cast<size_t>(pos + 8));
            if (size64 < 16 || size64 >= (1ULL << 63)) break;
            size = static_cast<std::int64_t>(size64);
            header = 16;
        } else if (size32 == 0) {
            size = end - pos;
        } else {
            if (size32 < 8) break;
            size = size32;
        }
        if (size > end - pos) break;
        list.push_back({fourcc(data + pos + 4), pos + header, pos + size});
        pos += size;
    }
    return list;
}

std::int64_t TrackModel::deltaCount() const {
    std::int64_t n = 0;
    for (auto& [count, delta] : deltaRuns) n += count;
    return n;
}

std::optional<TrackModel> trackModel(const std::uint8_t* d, std::int64_t moovSize, std::int64_t start,
                                     std::int64_t end, std::int64_t fileSize) {
    if (start < 0 || end > moovSize || start > end) return std::nullopt;
    auto mdia = child(d, start, end, "mdia");
    if (!mdia) return std::nullopt;
    auto mdhd = child(d, mdia->start, mdia->end, "mdhd");
    auto hdlr = child(d, mdia->start, mdia->end, "hdlr");
    auto minf = child(d, mdia->start, mdia->end, "minf");
    if (!mdhd || !hdlr || !minf) return std::nullopt;
    auto stbl = child(d, minf->start, minf->end, "stbl");
    if (!stbl) return std::nullopt;
    auto stsd = child(d, stbl->start, stbl->end, "stsd");
    if (!stsd) return std::nullopt;
    TrackModel t;
    const std::int64_t mdhdLen = mdhd->end - mdhd->start;
    if (mdhdLen < 1) return std::nullopt;
    const std::int64_t tsAt = d[mdhd->start] == 1 ? 20 : 12;
    if (mdhdLen < tsAt + 4) return std::nullopt;
    t.timescale = be32(d, static_cast<size_t>(mdhd->start + tsAt));
    if (hdlr->end - hdlr->start < 12) return std::nullopt;
    t.handler = fourcc(d + hdlr->start + 8);
    if (stsd->end - stsd->start < 16) return std::nullopt;
    t.format = fourcc(d + stsd->start + 12);

    const std::int64_t limit = std::max<std::int64_t>(fileSize, 1);
    auto stsz = child(d, stbl->start, stbl->end, "stsz");
    if (!stsz || stsz->end - stsz->start < 12) return std::nullopt;
    const std::int64_t common = be32(d, static_cast<size_t>(stsz->start + 4));
    const std::int64_t count = be32(d, static_cast<size_t>(stsz->start + 8));
    if (common != 0) {
        // Every sample takes `common` bytes of the file: a count the file cannot hold gives no model.
        if (count > limit / common) return std::nullopt;
        t.sampleSizes = {common, count, {}};
    } else {
        if (stsz->end - stsz->start < 12 + 4 * count) return std::nullopt;
        t.sampleSizes.count = count;
        t.sampleSizes.sizes.reserve(static_cast<size_t>(count));
        for (std::int64_t i = 0; i < count; ++i)
            t.sampleSizes.sizes.push_back(be32(d, static_cast<size_t>(stsz->start + 12 + 4 * i)));
    }
    if (auto stts = child(d, stbl->start, stbl->end, "stts")) {
        const std::int64_t len = stts->end - stts->start;
        if (len >= 8) {
            const std::int64_t entries = be32(d, static_cast<size_t>(stts->start + 4));
            std::int64_t total = 0;
            for (std::int64_t i = 0; i < entries && 16 + 8 * i <= len; ++i) {
                const std::int64_t n = be32(d, static_cast<size_t>(stts->start + 8 + 8 * i));
                const std::int64_t delta = be32(d, static_cast<size_t>(stts->start + 12 + 8 * i));
                if (n == 0 || n > 49'999'999) continue;
                const std::int64_t take = std::min(n, std::max<std::int64_t>(0, count - total));
                if (take == 0) break;
                t.deltaRuns.emplace_back(take, delta);
                total += take;
            }
        }
    }
    std::vector<std::int64_t> offsets;
    auto stco = child(d, stbl->start, stbl->end, "stco");
    auto co64 = stco ? std::nullopt : child(d, stbl->start, stbl->end, "co64");
    if (auto table = stco ? stco : co64) {
        const std::int64_t len = table->end - table->start;
        const int width = stco ? 4 : 8;
        if (len >= 8) {
            const std::int64_t entries = be32(d, static_cast<size_t>(table->start + 4));
            for (std::int64_t i = 0; i < entries && 8 + width * (i + 1) <= len; ++i) {
                const std::int64_t at = table->start + 8 + width * i;
                const std::uint64_t v = width == 4 ? be32(d, static_cast<size_t>(at)) : be64(d, static_cast<size_t>(at));
                offsets.push_back(v >= (1ULL << 62) ? std::int64_t{1} << 62 : static_cast<std::int64_t>(v));
            }
        }
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> runs;
    if (auto stsc = child(d, stbl->start, stbl->end, "stsc")) {
        const std::int64_t len = stsc->end - stsc->start;
        if (len >= 8) {
            const std::int64_t entries = be32(d, static_cast<size_t>(stsc->start + 4));
            for (std::int64_t i = 0; i < entries && 8 + 12 * (i + 1) <= len; ++i)
                runs.emplace_back(be32(d, static_cast<size_t>(stsc->start + 8 + 12 * i)),
                                  be32(d, static_cast<size_t>(stsc->start + 12 + 12 * i)));
        }
    }
    if (t.handler == "soun" && isPcmFormat(t.format)) {
        const std::int64_t entry = stsd->start + 8;
        const std::int64_t avail = stsd->end - entry;
        if (avail >= 34) {
            const int version = be16(d, entry + 16);
            const std::int64_t c = be16(d, entry + 24), s = be16(d, entry + 26);
            t.sampleRate = be16(d, entry + 32);
            std::int64_t b;
            if (t.format == "in24") b = c * 3;
            else if (t.format == "in32" || t.format == "fl32") b = c * 4;
            else if (t.format == "fl64") b = c * 8;
            else b = c * std::max<std::int64_t>(s, 8) / 8;
            if (version == 2 && avail >= 64) {
                t.sampleRate = beDouble(d, entry + 40);
                b = static_cast<std::int64_t>(be32(d, static_cast<size_t>(entry + 48))) *
                    static_cast<std::int64_t>(be32(d, static_cast<size_t>(entry + 56))) / 8;
            } else if (version == 1 && avail >= 48) {
                const std::int64_t v = be32(d, static_cast<size_t>(entry + 44));
                if (v != 0) b = v;
            }
            t.pcmBytesPerFrame = (b >= 1 && b <= 64) ? b : 0;
        }
    }
    std::int64_t index = 0;
    for (std::size_t k = 0; k < offsets.size(); ++k) {
        const auto number = static_cast<std::int64_t>(k + 1);
        std::int64_t n = 1;
        for (auto it = runs.rbegin(); it != runs.rend(); ++it)
            if (it->first <= number) {
                n = it->second;
                break;
            }
        if (n > t.sampleSizes.count - index) break;
        std::int64_t length = 0;
        if (t.pcmBytesPerFrame >= 1 && t.sampleSizes.count > 0 && t.sampleSizes.at(0) == 1) {
            length = n * t.pcmBytesPerFrame;
        } else if (t.sampleSizes.common) {
            length = n * t.sampleSizes.common;
        } else {
            for (std::int64_t i = 0; i < n; ++i) length += t.sampleSizes.at(index + i);
        }
        t.chunks.push_back({offsets[k], length, n});
        index += n;
    }
    return t;
}

std::optional<std::vector<TrackModel>> trackModels(const std::filesystem::path& file) {
    auto bytes = Bytes::open(file);
    if (!bytes || bytes->size() < 8) return std::nullopt;
    const std::int64_t size = bytes->size();
    std::int64_t pos = 0;
    std::int64_t boxSize = 0, header = 8;
    while (true) {
        std::uint8_t h[16] = {};
        const std::int64_t got = std::min<std::int64_t>(16, size - pos);
        if (got < 8 || !bytes->read(pos, got, h)) return std::nullopt;
        const std::uint32_t size32 = be32(h, 0);
        header = 8;
        if (size32 == 1) {
            if (got < 16) {
                boxSize = 1;
            } else {
                const std::uint64_t v = be64(h, 8);
                if (v >= (1ULL << 63)) return std::nullopt;
                boxSize = static_cast<std::int64_t>(v);
                header = 16;
            }
        } else if (size32 == 0) {
            boxSize = size - pos;
        } else {
            boxSize = size32;
        }
        if (fourcc(h + 4) == "moov") break;
        if (boxSize < 8 || boxSize > size - pos) return std::nullopt;
        pos += boxSize;
        if (pos > size - 8) return std::nullopt;
    }
    if (boxSize > size - pos || boxSize >= kMaxMoov || boxSize < header) return std::nullopt;
    auto moov = bytes->copy(pos, boxSize);
    if (!moov) return std::nullopt;
    std::vector<TrackModel> tracks;
    for (auto& b : boxes(moov->data(), header, boxSize))
        if (b.type == "trak")
            if (auto t = trackModel(moov->data(), boxSize, b.start, b.end, size)) tracks.push_back(std::move(*t));
    return tracks;
}

std::optional<LayoutModel> layoutModel(const std::filesystem::path& file) {
    auto models = trackModels(file);
    if (!models || models->empty()) return std::nullopt;
    auto bytes = Bytes::open(file);
    if (!bytes) return std::nullopt;
    const std::int64_t L = bytes->size();
    LayoutModel m;
    for (auto& t : *models) {
        if (t.handler == "vide" && t.format != "avc1" && t.format != "avc3" && t.format != "hvc1" && t.format != "hev1")
            continue;
        m.tracks.push_back(std::move(t));
    }
    if (m.tracks.empty()) return m;
    for (std::size_t ti = 0; ti < m.tracks.size(); ++ti) {
        const TrackModel& t = m.tracks[ti];
        if (t.handler == "vide" || (t.handler == "soun" && t.format == "mp4a") || t.chunks.empty()) continue;
        BlockKind kind;
        kind.format = t.format;
        std::map<std::int64_t, std::int64_t> counts;
        for (auto& c : t.chunks) ++counts[c.length];
        std::vector<std::pair<std::int64_t, std::int64_t>> byCount(counts.begin(), counts.end());
        std::stable_sort(byCount.begin(), byCount.end(), [](auto& a, auto& b) { return a.second > b.second; });
        for (std::size_t i = 0; i < byCount.size() && i < 16; ++i) kind.lengths.push_back(byCount[i].first);
        std::vector<std::array<std::uint8_t, 8>> heads;
        std::vector<std::int64_t> lengths;
        for (std::size_t i = 0; i < t.chunks.size() && i < 400; ++i) {
            const auto& c = t.chunks[i];
            if (c.offset < 0 || c.offset > L - 8 || c.length <= 0) continue;
            std::array<std::uint8_t, 8> h{};
            if (!bytes->read(c.offset, 8, h.data())) continue;
            heads.push_back(h);
            lengths.push_back(c.length);
        }
        for (int j = 0; j < 8 && !heads.empty(); ++j) {
            if (std::any_of(lengths.begin(), lengths.end(), [j](std::int64_t l) { return l <= j; })) break;
            std::array<std::int64_t, 256> tally{};
            for (auto& h : heads) ++tally[h[static_cast<size_t>(j)]];
            const auto best = std::max_element(tally.begin(), tally.end());
            if (static_cast<double>(*best) < 0.95 * static_cast<double>(heads.size())) break;
            kind.prefix.push_back(static_cast<std::uint8_t>(best - tally.begin()));
        }
        if (!kind.prefix.empty() &&
            (std::all_of(kind.prefix.begin(), kind.prefix.end(), [](std::uint8_t b) { return b == 0; }) ||
             std::all_of(kind.prefix.begin(), kind.prefix.end(), [](std::uint8_t b) { return b == 0xFF; })))
            kind.prefix.clear();
        if (t.pcmBytesPerFrame >= 1) kind.pcmTrack = static_cast<std::int64_t>(ti);
        m.blocks.push_back(std::move(kind));
    }
    const TrackModel* video = nullptr;
    for (auto& t : m.tracks)
        if (t.handler == "vide") {
            video = &t;
            break;
        }
    if (video && video->deltaCount() >= 10 && video->timescale >= 1) {
        std::map<std::int64_t, std::int64_t> counts;
        for (auto& [n, delta] : video->deltaRuns) counts[delta] += n;
        auto best = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; });
        if (static_cast<double>(best->second) >= 0.95 * static_cast<double>(video->deltaCount()) && best->first > 0)
            m.constantFrameDuration = static_cast<double>(best->first) / static_cast<double>(video->timescale);
    }
    std::vector<ChunkEntry> all;
    for (auto& t : m.tracks) all.insert(all.end(), t.chunks.begin(), t.chunks.end());
    std::stable_sort(all.begin(), all.end(), [](auto& a, auto& b) { return a.offset < b.offset; });
    if (all.size() >= 5) {
        std::size_t adjacent = 0;
        for (std::size_t i = 0; i + 1 < all.size(); ++i)
            if (all[i].offset + all[i].length == all[i + 1].offset) ++adjacent;
        m.contiguous = static_cast<double>(adjacent) >= 0.98 * static_cast<double>(all.size() - 1);
    }
    if (video && video->chunks.size() >= 4 && video->timescale >= 1 &&
        video->deltaCount() == video->sampleSizes.count) {
        std::vector<std::int64_t> deltas;
        deltas.reserve(static_cast<size_t>(video->deltaCount()));
        for (auto& [n, delta] : video->deltaRuns) deltas.insert(deltas.end(), static_cast<size_t>(n), delta);
        std::vector<double> durations;
        std::size_t index = 0;
        for (std::size_t k = 0; k + 1 < video->chunks.size(); ++k) {
            const auto n = static_cast<std::size_t>(video->chunks[k].samples);
            if (index + n > deltas.size()) break;
            std::int64_t sum = 0;
            for (std::size_t i = 0; i < n; ++i) sum += deltas[index + i];
            index += n;
            durations.push_back(static_cast<double>(sum) / static_cast<double>(video->timescale));
        }
        if (!durations.empty()) {
            const double med = upperMedian(durations);
            const auto near = std::count_if(durations.begin(), durations.end(),
                                            [med](double x) { return std::abs(x - med) <= 0.01 * med; });
            if (med > 0.05 && static_cast<double>(near) >= 0.9 * static_cast<double>(durations.size()))
                m.videoChunkDuration = med;
        }
    }
    if (video && !video->chunks.empty()) {
        std::vector<std::int64_t> samples;
        for (auto& c : video->chunks) samples.push_back(c.samples);
        m.framesPerChunk = upperMedian(samples);
        const TrackModel* pcm = nullptr;
        for (auto& t : m.tracks)
            if (t.pcmBytesPerFrame >= 1 && t.timescale >= 1) {
                pcm = &t;
                break;
            }
        if (pcm && pcm->chunks.size() >= 3) {
            std::vector<std::int64_t> videoOffsets;
            for (auto& c : video->chunks) videoOffsets.push_back(c.offset);
            std::sort(videoOffsets.begin(), videoOffsets.end());
            std::vector<std::int64_t> between;
            std::vector<double> durations;
            for (std::size_t k = 0; k + 1 < pcm->chunks.size(); ++k) {
                const auto lo = std::upper_bound(videoOffsets.begin(), videoOffsets.end(), pcm->chunks[k].offset);
                const auto hi = std::lower_bound(videoOffsets.begin(), videoOffsets.end(), pcm->chunks[k + 1].offset);
                between.push_back(std::max<std::int64_t>(0, hi - lo));
                durations.push_back(static_cast<double>(pcm->chunks[k].length / pcm->pcmBytesPerFrame) /
                                    static_cast<double>(pcm->timescale));
            }
            m.framesPerPCMChunk = upperMedian(between);
            m.pcmChunkDuration = upperMedian(durations);
        }
    }
    return m;
}

std::string LayoutModel::describe() const {
    std::string s = "reference layout: ";
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (i) s += " ";
        s += blocks[i].format + (blocks[i].prefix.size() < 2 ? "?" : "");
    }
    char text[64];
    s += std::string(" contiguous ") + (contiguous ? "true" : "false");
    if (videoChunkDuration) {
        std::snprintf(text, sizeof text, "%.3f s", *videoChunkDuration);
        s += std::string(" chunk ") + text;
    } else {
        s += " chunk -";
    }
    if (constantFrameDuration) {
        std::snprintf(text, sizeof text, "%.5f", *constantFrameDuration);
        s += std::string(" cfr ") + text;
    } else {
        s += " cfr no";
    }
    return s;
}

}  // namespace korvanto::ForeignRepair
