#include "core/repair/Scanner.h"

#include <algorithm>
#include <cstring>

namespace korvanto::ForeignRepair {

namespace {

constexpr std::int64_t kMinNalLimit = 4'194'304;
constexpr std::int64_t kMaxNalLimit = 12'582'912;
constexpr std::int64_t kProgressStep = 4'194'305;
constexpr std::int64_t kLookAhead = 65'536;

}  // namespace

namespace {

std::vector<std::unique_ptr<AACSizer>> sizersFor(const std::vector<AudioTrackRef>& audio) {
    std::vector<std::unique_ptr<AACSizer>> list;
    for (const auto& track : audio)
        if (auto sizer = AACSizer::create(track)) list.push_back(std::move(sizer));
    return list;
}

}  // namespace

Scanner::Scanner(std::shared_ptr<Bytes> bytes, Codec codec, std::int64_t lenSize, std::set<std::int64_t> ppsIDs,
                 const std::vector<AudioTrackRef>& audio, std::optional<LayoutModel> model)
    : Scanner(sizersFor(audio), std::move(bytes), codec, lenSize, std::move(ppsIDs), std::move(model)) {}

Scanner::Scanner(std::vector<std::unique_ptr<AACSizer>> audio, std::shared_ptr<Bytes> bytes, Codec codec,
                 std::int64_t lenSize, std::set<std::int64_t> ppsIDs, std::optional<LayoutModel> model)
    : bytes_(std::move(bytes)), codec_(codec), lenSize_(lenSize), ppsIDs_(std::move(ppsIDs)), model_(std::move(model)) {
    for (auto& sizer : audio) {
        if (!sizer) continue;
        groups_[sizer->ref.channels == 1 ? 0 : 1].push_back(static_cast<std::int64_t>(sizers.size()));
        sizers.push_back(std::move(sizer));
    }
    packets.resize(sizers.size());
    // How many packets the reference stores per chunk of its AAC tracks (the median over them), when it
    // has more than one: the scan deals a run shared by several tracks out in turns of that size.
    if (model_) {
        std::vector<std::int64_t> samples;
        std::int64_t aacTracks = 0;
        for (const auto& t : model_->tracks) {
            if (t.handler != "soun" || t.format != "mp4a") continue;
            ++aacTracks;
            for (const auto& c : t.chunks) samples.push_back(c.samples);
        }
        if (aacTracks > 1 && !samples.empty()) {
            std::sort(samples.begin(), samples.end());
            audioChunkSamples_ = samples[samples.size() / 2];
        }
    }
}

std::optional<std::uint8_t> Scanner::byteAt(std::int64_t at) {
    const std::uint8_t* p = bytes_->view(at, 1);
    if (!p) return std::nullopt;
    return *p;
}

std::optional<NAL> Scanner::nal(std::int64_t at, std::int64_t end) {
    if (lenSize_ <= 0 || lenSize_ > 4 || at < 0 || end - at < lenSize_ + 1) return std::nullopt;
    std::uint8_t head[4];
    if (!bytes_->read(at, lenSize_, head)) return std::nullopt;
    std::int64_t n = 0;
    for (std::int64_t i = 0; i < lenSize_; ++i) n = (n << 8) | head[i];
    const std::int64_t limit = std::clamp<std::int64_t>(8 * largestNAL_, kMinNalLimit, kMaxNalLimit);
    if (n < 1 || n > limit || n > end - at - lenSize_) return std::nullopt;
    const std::int64_t hdr = codec_ == Codec::h264 ? 1 : 2;
    if (n < hdr) return std::nullopt;
    std::uint8_t unit[2 + 64];
    const std::int64_t take = std::min<std::int64_t>(n, 2 + 64);
    if (!bytes_->read(at + lenSize_, take, unit)) return std::nullopt;
    NAL u;
    u.length = lenSize_ + n;
    auto header = [&](BitReader& r) { r = BitReader(rbsp(unit + hdr, static_cast<size_t>(take - hdr), 16)); };
    if (codec_ == Codec::h264) {
        const std::uint8_t h = unit[0];
        if (h & 0x80) return std::nullopt;
        const int type = h & 31, refIdc = h >> 5;
        u.type = type;
        if (type == 1 || type == 5) {
            if (n < 2 || (type == 5 && refIdc == 0)) return std::nullopt;
            BitReader r;
            header(r);
            auto firstMb = r.ue(), sliceType = r.ue(), pps = r.ue();
            if (!firstMb || !sliceType || *sliceType > 9 || !pps || *pps >= 256) return std::nullopt;
            if (!ppsIDs_.empty() && !ppsIDs_.contains(static_cast<std::int64_t>(*pps))) return std::nullopt;
            if (type == 5 && !(*sliceType == 2 || *sliceType == 4 || *sliceType == 7 || *sliceType == 9))
                return std::nullopt;
            u.slice = true;
            u.key = type == 5;
            u.firstMb = static_cast<std::int64_t>(*firstMb);
            u.first = *firstMb == 0;
            return u;
        }
        if (type == 7 || type == 8) {
            if (refIdc == 0 || n < 2) return std::nullopt;
            u.opensUnit = u.paramSet = true;
            return u;
        }
        if (type == 6 || type == 9) {
            if (refIdc != 0) return std::nullopt;
            u.opensUnit = true;
            return u;
        }
        return std::nullopt;
    }
    if (n < 2) return std::nullopt;
    const std::uint8_t h0 = unit[0], h1 = unit[1];
    if ((h0 & 0x81) != 0 || h1 < 1 || h1 > 7) return std::nullopt;
    const int type = h0 >> 1, tid = h1 - 1;
    u.type = type;
    if (type <= 9 || (type >= 16 && type <= 21)) {
        const bool irap = type >= 16;
        if (n < 3 || (irap && tid != 0)) return std::nullopt;
        BitReader r;
        header(r);
        auto firstFlag = r.bit();
        if (!firstFlag) return std::nullopt;
        if (irap && !r.bit()) return std::nullopt;
        auto pps = r.ue();
        if (!pps || *pps >= 64) return std::nullopt;
        if (!ppsIDs_.empty() && !ppsIDs_.contains(static_cast<std::int64_t>(*pps))) return std::nullopt;
        u.slice = true;
        u.key = irap;
        u.first = *firstFlag == 1;
        u.firstMb = u.first ? 0 : 1;
        return u;
    }
    if (type >= 32 && type <= 34) {
        if (tid != 0) return std::nullopt;
        u.opensUnit = u.paramSet = true;
        return u;
    }
    if (type == 35 || type == 39) {
        u.opensUnit = true;
        return u;
    }
    if (type == 40) return u;
    return std::nullopt;
}

std::optional<Scanner::Run> Scanner::videoRun(std::int64_t at, std::int64_t end) {
    Run run;
    std::int64_t pos = at, frameStart = at, largestSlice = 0, prevFirstMb = -1, leading = 0;
    bool started = false, hasSlice = false, key = false, walkEnds = false;
    auto closeFrame = [&](std::int64_t endPos) {
        run.frames.push_back({frameStart, endPos - frameStart, key});
        run.end = endPos;
    };
    auto startWith = [&](const NAL& u) {
        frameStart = pos;
        if (u.slice) {
            hasSlice = true;
            key = u.key;
            largestSlice = u.length;
            prevFirstMb = u.firstMb;
            leading = 0;
        } else {
            hasSlice = false;
            key = false;
            leading = 1;
            prevFirstMb = -1;
        }
    };
    auto consume = [&](const NAL& u) {
        if (u.paramSet) run.parameterSets.push_back({u.type, pos + lenSize_, u.length - lenSize_});
        ++run.nals;
        pos += u.length;
    };
    while (pos < end) {
        auto u = nal(pos, end);
        if (!u) break;
        if (!started) {
            if (!(u->opensUnit || (u->slice && u->first))) return std::nullopt;
            started = true;
            startWith(*u);
            consume(*u);
            continue;
        }
        if (hasSlice && (u->opensUnit || (u->slice && u->first))) {
            closeFrame(pos);
            startWith(*u);
            consume(*u);
            continue;
        }
        if (u->slice && hasSlice) {
            if ((codec_ == Codec::h264 && prevFirstMb >= u->firstMb) || u->length > 2 * largestSlice + 65536) {
                closeFrame(pos);
                hasSlice = false;
                walkEnds = true;
                break;
            }
            largestSlice = std::max(largestSlice, u->length);
            key = key || u->key;
            prevFirstMb = u->firstMb;
            consume(*u);
            continue;
        }
        if (u->slice) {  // the frame's first slice
            if (!u->first) {
                walkEnds = true;
                break;
            }
            hasSlice = true;
            key = u->key;
            largestSlice = u->length;
            prevFirstMb = u->firstMb;
            consume(*u);
            continue;
        }
        if (!hasSlice) {
            if (++leading > 16) {
                walkEnds = true;
                break;
            }
        }
        consume(*u);
    }
    if (!walkEnds && hasSlice) closeFrame(pos);
    if (run.frames.empty()) return std::nullopt;
    return run;
}

bool Scanner::trial(AACSizer& sizer, std::int64_t at, std::int64_t length) {
    if (length <= 0) {
        ++sizer.decodeCount;
        return false;
    }
    const std::uint8_t* p = bytes_->view(at, length);
    if (!p) return false;
    trialBuffer_.assign(p, p + length);
    return sizer.decodes(trialBuffer_.data(), length);
}

std::optional<std::vector<std::int64_t>> Scanner::group(int e, std::int64_t at, std::int64_t end) {
    if (groups_.empty()) return std::nullopt;
    if (auto it = groups_.find(e); it != groups_.end()) return it->second;
    if (e != 4 && e != 6) return std::nullopt;
    if (groups_.size() == 1) return groups_.begin()->second;
    std::vector<std::vector<std::int64_t>> lists;
    for (auto& [key, list] : groups_) lists.push_back(list);
    std::sort(lists.begin(), lists.end(), [](auto& a, auto& b) { return a.front() < b.front(); });
    for (auto& list : lists) {
        AACSizer& z = *sizers[static_cast<size_t>(list.front())];
        if (trial(z, at, std::min(end - at, z.maxLen))) return list;
    }
    return std::nullopt;
}

bool Scanner::audioFrameStarts(std::int64_t at, std::int64_t end) {
    if (at >= end) return false;
    auto b = byteAt(at);
    if (!b) return false;
    auto g = group(*b >> 5, at, end);
    if (!g) return false;
    AACSizer& z = *sizers[static_cast<size_t>(g->front())];
    return trial(z, at, std::min(end - at, z.maxLen));
}

std::optional<Scanner::AudioRun> Scanner::audioRun(std::int64_t at, std::int64_t end) {
    auto b = byteAt(at);
    if (!b) return std::nullopt;
    auto g = group(*b >> 5, at, end);
    if (!g) return std::nullopt;
    AACSizer& z = *sizers[static_cast<size_t>(g->front())];
    const bool mono = z.ref.channels == 1;
    auto allowed = [mono](int e) { return e == 4 || e == 6 || e == (mono ? 0 : 1); };
    AudioRun run;
    run.tracks = *g;
    std::int64_t p = at;
    while (p < end) {
        auto c = byteAt(p);
        if (!c || !allowed(*c >> 5)) break;
        if (!run.packets.empty()) {
            if (auto v = videoRun(p, end); v && anchored(*v, end)) break;
            if (block(p, end, false)) break;
        }
        std::int64_t hi = std::min(end - p, z.maxLen);
        if (hi < 2 || !trial(z, p, hi)) break;
        std::int64_t lo = 2;
        while (lo < hi) {
            const std::int64_t mid = lo + (hi - lo) / 2;
            if (trial(z, p, mid)) hi = mid;
            else lo = mid + 1;
        }
        const std::int64_t n = hi;
        const std::uint8_t* bytes = bytes_->view(p, n);
        if (!bytes || std::all_of(bytes, bytes + n, [](std::uint8_t x) { return x == 0; })) break;
        run.packets.push_back({p, n});
        p += n;
    }
    if (run.packets.empty()) return std::nullopt;
    run.end = p;
    return run;
}

std::optional<std::int64_t> Scanner::gpmfLength(std::int64_t at, std::int64_t end) {
    if (end - at < 8) return std::nullopt;
    std::uint8_t h[8];
    if (!bytes_->read(at, 8, h) || std::memcmp(h, "DEVC", 4) != 0) return std::nullopt;
    const std::int64_t size = h[5], repeat = (h[6] << 8) | h[7];
    const std::int64_t length = (size * repeat + 3) / 4 * 4 + 8;
    if (length > end - at) return std::nullopt;
    return length;
}

std::optional<std::pair<std::int64_t, std::int64_t>> Scanner::block(std::int64_t at, std::int64_t end, bool landing) {
    if (!model_ || model_->blocks.empty() || at >= end) return std::nullopt;
    const auto& blocks = model_->blocks;
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        const BlockKind& kind = blocks[k];
        const auto index = static_cast<std::int64_t>(k);
        if (kind.prefix.size() >= 2) {
            const auto size = static_cast<std::int64_t>(kind.prefix.size());
            if (size > end - at) continue;
            const std::uint8_t* p = bytes_->view(at, size);
            if (!p || std::memcmp(p, kind.prefix.data(), kind.prefix.size()) != 0) continue;
            if (!landing) return std::make_pair(index, std::int64_t{0});
            if (kind.format == "gpmd") {
                if (auto l = gpmfLength(at, end)) {
                    if (at + *l == end || lands(at + *l, end, true)) return std::make_pair(index, *l);
                }
            }
            for (std::int64_t l : kind.lengths) {
                if (l < 1 || l > end - at) continue;
                if (at + l == end || lands(at + l, end, true)) return std::make_pair(index, l);
            }
            continue;
        }
        if (!landing || !kind.pcmTrack || model_->contiguous) continue;
        for (std::size_t i = 0; i < kind.lengths.size() && i < 4; ++i) {
            const std::int64_t l = kind.lengths[i];
            if (l < 64 || l > end - at) continue;
            if (at + l == end) return std::make_pair(index, l);
            if (auto v = videoRun(at + l, end); v && anchored(*v, end)) return std::make_pair(index, l);
            if (block(at + l, end, false)) return std::make_pair(index, l);
        }
    }
    return std::nullopt;
}

bool Scanner::anchored(const Run& run, std::int64_t end) {
    if (run.nals > 1 || run.end >= end) return true;
    if (nal(run.end, end)) return true;
    if (block(run.end, end, false)) return true;
    // The last frame of a range followed by no more sound than a few chunks the reference writes.
    if (pcmTail(end - run.end)) return true;
    if (!sizers.empty()) {
        if (audioFrameStarts(run.end, end)) return true;
        // A file cut short ends in the middle of an audio packet: fewer bytes than a packet may hold
        // after the frame count as that cut packet.
        std::int64_t longest = 0;
        for (const auto& z : sizers) longest = std::max(longest, z->maxLen);
        return end - run.end < longest;
    }
    // Without audio tracks to size, the bytes after a single-slice frame (usually sound) cannot be
    // recognised: the frame is trusted when another video run starts within the next 64 KiB.
    // Once frames are known, a lone unit far larger than any of them is not trusted this way.
    if (largestNAL_ > 0 && run.end - run.frames.front().offset > 2 * largestNAL_ + 65'536) return false;
    const std::int64_t limit = std::min(end, run.end + kLookAhead);
    for (std::int64_t q = run.end + 1; q < limit; ++q) {
        if (nal(q, end) && videoRun(q, end)) return true;
    }
    // At the end of a cut file the next frame is cut: one chunk's length on, a unit runs past the end.
    if (model_ && end - run.end < kLookAhead)
        for (const auto& kind : model_->blocks)
            if (kind.pcmTrack)
                for (std::int64_t l : kind.lengths)
                    if (l > 0 && run.end + l < end && cutUnitAt(run.end + l, end)) return true;
    return false;
}

// A video unit whose length runs past `end` (the file was cut inside it): its length prefix, and the
// header of its first byte(s) where they are still there.
bool Scanner::cutUnitAt(std::int64_t at, std::int64_t end) {
    if (lenSize_ <= 0 || lenSize_ > 4 || at < 0 || at >= end) return false;
    std::uint8_t head[6] = {};
    const std::int64_t have = std::min<std::int64_t>(end - at, lenSize_ + 2);
    if (have < 1 || !bytes_->read(at, have, head)) return false;
    if (have < lenSize_) return true;  // not even a length is left: nothing else can start here either
    std::int64_t n = 0;
    for (std::int64_t i = 0; i < lenSize_; ++i) n = (n << 8) | head[i];
    if (n < 1 || n > kMaxNalLimit || at + lenSize_ + n <= end) return false;
    if (have == lenSize_) return true;
    // Where enough of the unit is left, its header must read as a unit of this stream.
    if (end - at >= lenSize_ + 2 + 64) return nal(at, at + lenSize_ + n).has_value();
    const std::uint8_t h = head[lenSize_];
    if (h & 0x80) return false;
    if (codec_ == Codec::h264) {
        const int type = h & 31;
        return type == 1 || type == 5 || (type >= 6 && type <= 9);
    }
    const int type = h >> 1;
    return type <= 9 || (type >= 16 && type <= 21) || (type >= 32 && type <= 35) || type == 39 || type == 40;
}

bool Scanner::pcmTail(std::int64_t remaining) const {
    if (!model_ || remaining <= 0) return false;
    for (const auto& kind : model_->blocks) {
        if (!kind.pcmTrack || kind.lengths.empty()) continue;
        // One chunk, cut or whole; or what a writer flushes after its last frame: up to three whole chunks
        // and a last one of whole sound frames, shorter than the longest.
        const std::int64_t longest = *std::max_element(kind.lengths.begin(), kind.lengths.end());
        if (remaining <= longest) return true;
        const auto track = static_cast<std::size_t>(*kind.pcmTrack);
        const std::int64_t frame = track < model_->tracks.size() ? model_->tracks[track].pcmBytesPerFrame : 0;
        if (frame < 1 || remaining % frame != 0) continue;
        std::set<std::int64_t> sums{0};
        for (int chunks = 0; chunks < 3; ++chunks) {
            std::set<std::int64_t> next;
            for (std::int64_t sum : sums)
                for (std::int64_t l : kind.lengths)
                    if (l > 0 && sum + l < remaining) next.insert(sum + l);
            for (std::int64_t sum : next)
                if (remaining - sum <= longest) return true;
            sums = std::move(next);
        }
    }
    return false;
}

void Scanner::addPcm(std::int64_t kind, AudioPacket chunk, bool runsOn) {
    const auto& lengths = model_->blocks[static_cast<size_t>(kind)].lengths;
    const bool irregular = !runsOn && !lengths.empty() &&
                           std::find(lengths.begin(), lengths.end(), chunk.length) == lengths.end();
    auto& places = pcmPlaces[kind];
    bool resumes = false;
    if (!places.empty()) {
        // A range's final chunk was counted as skipped until it was taken; what of it is not whole frames
        // stays counted but lies after it. Sound that runs on into the next chunk lost nothing either.
        resumes = (!runsOn && skipped > skippedAtPcm_[kind]) || lastPcmIrregular_[kind] || irregular;
    }
    places.push_back({static_cast<std::int64_t>(frames.size()), resumes});
    pcm[kind].push_back(chunk);
    pcmFrameMarks.push_back(static_cast<std::int64_t>(frames.size()));
    skippedAtPcm_[kind] = skipped;
    lastPcmIrregular_[kind] = irregular;
}

bool Scanner::lands(std::int64_t p, std::int64_t end, bool withAudio) {
    if (auto v = videoRun(p, end); v && anchored(*v, end)) return true;
    if (block(p, end, false)) return true;
    return withAudio && audioFrameStarts(p, end);
}

void Scanner::commit(const Run& run) {
    for (auto& f : run.frames) largestNAL_ = std::max(largestNAL_, f.length);
    VideoChunk chunk;
    chunk.first = static_cast<std::int64_t>(frames.size());
    chunk.count = static_cast<std::int64_t>(run.frames.size());
    for (auto& list : packets) chunk.audioBefore.push_back(static_cast<std::int64_t>(list.size()));
    chunks.push_back(std::move(chunk));
    frames.insert(frames.end(), run.frames.begin(), run.frames.end());
    for (const auto& ps : run.parameterSets) {
        std::vector<ByteString>* list = nullptr;
        if (codec_ == Codec::h264) list = ps.type == 7 ? &inband.sps : ps.type == 8 ? &inband.pps : nullptr;
        else list = ps.type == 32 ? &inband.vps : ps.type == 33 ? &inband.sps : ps.type == 34 ? &inband.pps : nullptr;
        if (!list || !list->empty()) continue;
        if (auto copy = bytes_->copy(ps.offset, ps.length)) list->push_back(std::move(*copy));
    }
}

void Scanner::scan(const std::vector<Range>& ranges, bool videoOnly, std::optional<std::int64_t> stopAfterFrames,
                   const std::function<void(double)>& progress) {
    std::int64_t total = 0;
    for (auto& [lower, upper] : ranges) total += std::max<std::int64_t>(0, upper - lower);
    total = std::max<std::int64_t>(total, 1);
    std::int64_t done = 0;
    for (auto [lower, upper] : ranges) {
        lower = std::max<std::int64_t>(lower, 0);
        upper = std::min(upper, bytes_->size());
        if (upper <= lower) continue;
        std::optional<std::int64_t> pcmKind;
        std::int64_t frameSize = 0;
        if (model_ && model_->contiguous) {
            for (std::size_t k = 0; k < model_->blocks.size(); ++k) {
                const auto& track = model_->blocks[k].pcmTrack;
                if (!track) continue;
                pcmKind = static_cast<std::int64_t>(k);
                if (*track >= 0 && *track < static_cast<std::int64_t>(model_->tracks.size()))
                    frameSize = model_->tracks[static_cast<size_t>(*track)].pcmBytesPerFrame;
                break;
            }
        }
        const bool gapConversion = pcmKind && frameSize > 0;
        const bool strictAudioGate = model_ && model_->contiguous;
        std::int64_t p = lower, k = 0, lastReported = lower;
        // Chunks never run longer than the longest the reference writes: a longer gap holds damage.
        std::int64_t longestChunk = 16'777'216;
        if (gapConversion) {
            const auto& lengths = model_->blocks[static_cast<size_t>(*pcmKind)].lengths;
            if (!lengths.empty()) longestChunk = std::min(longestChunk, *std::max_element(lengths.begin(), lengths.end()));
        }
        // `runsOn`: the gap ends the range or runs on into a sound chunk, so no sound was lost around it.
        auto takeGap = [&](std::int64_t at, bool runsOn) {
            if (!gapConversion || k <= 0) return;
            if (k >= 256 && k <= longestChunk && k % frameSize == 0) {
                skipped -= k;
                addPcm(*pcmKind, {at - k, k}, runsOn);
            }
        };
        while (p < upper) {
            if (stopAfterFrames && static_cast<std::int64_t>(frames.size()) >= *stopAfterFrames) return;
            if (p - lastReported >= kProgressStep) {
                lastReported = p;
                if (progress) progress(static_cast<double>(done + p - lower) / static_cast<double>(total));
            }
            if (auto run = videoRun(p, upper); run && anchored(*run, upper)) {
                takeGap(p, false);
                commit(*run);
                p = run->end;
                k = 0;
                continue;
            }
            if (!videoOnly || model_) {  // chunks of the reference's layout are stepped over in any scan
                if (auto b = block(p, upper, true)) {
                    takeGap(p, model_->blocks[static_cast<size_t>(b->first)].pcmTrack.has_value());
                    const auto& kind = model_->blocks[static_cast<size_t>(b->first)];
                    if (!kind.pcmTrack) {
                        metadataBytes += b->second;
                    } else {
                        addPcm(b->first, {p, b->second}, p + b->second >= upper);
                    }
                    p += b->second;
                    k = 0;
                    continue;
                }
                const bool gate = strictAudioGate ? k == 0 : k < 4096;
                if (gate && !sizers.empty() && !videoOnly) {
                    if (auto a = audioRun(p, upper)) {
                        const auto t = static_cast<std::int64_t>(a->tracks.size());
                        const auto count = static_cast<std::int64_t>(a->packets.size());
                        if (t > 1 && audioChunkSamples_ > 0) {
                            // The reference stores its AAC tracks in turns of this many packets
                            // (ffmpeg: one packet each): deal the run out the same way.
                            for (std::int64_t i = 0; i < count; ++i) {
                                const std::int64_t track = (i / audioChunkSamples_) % t;
                                packets[static_cast<size_t>(a->tracks[static_cast<size_t>(track)])].push_back(
                                    a->packets[static_cast<size_t>(i)]);
                            }
                        } else {
                            const std::int64_t q = count / t, r = count % t;
                            std::int64_t from = 0;
                            for (std::int64_t i = 0; i < t; ++i) {
                                const std::int64_t take = q + (i < r ? 1 : 0);
                                auto& list = packets[static_cast<size_t>(a->tracks[static_cast<size_t>(i)])];
                                list.insert(list.end(), a->packets.begin() + from, a->packets.begin() + from + take);
                                from += take;
                            }
                        }
                        p = a->end;
                        k = 0;
                        continue;
                    }
                }
            }
            ++skipped;
            ++k;
            ++p;
        }
        done += upper - lower;
        // The final gap: a video unit cut off at the range end is not PCM.
        if (gapConversion && k >= 256) {
            const std::int64_t start = upper - k;
            bool cutUnit = false;
            std::uint8_t head[4];
            if (bytes_->read(start, lenSize_, head)) {
                std::int64_t n = 0;
                for (std::int64_t i = 0; i < lenSize_; ++i) n = (n << 8) | head[i];
                if (n > 0 && n <= 67'108'864 && start + lenSize_ + n > upper && nal(start, start + lenSize_ + n))
                    cutUnit = true;
            }
            if (!cutUnit) {
                // Sound of a length the reference writes, then a frame cut by the end of the file.
                const auto& lengths = model_->blocks[static_cast<size_t>(*pcmKind)].lengths;
                for (std::int64_t l : lengths)
                    if (l >= 256 && l < k && l % frameSize == 0 && cutUnitAt(start + l, upper)) {
                        k = l;
                        break;
                    }
                k -= k % frameSize;
                takeGap(start + k, true);
            }
        }
    }
    if (progress) progress(1.0);
}

}  // namespace korvanto::ForeignRepair
