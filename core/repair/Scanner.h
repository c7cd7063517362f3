#pragma once
// The payload scan: walks the media bytes of a damaged file once and finds the video access units
// (length-prefixed H.264/HEVC NAL units), the AAC packets of each reference audio track (sized by trial
// decoding), PCM chunks and metadata blocks of the reference layout, and the first in-band parameter sets.
// Everything is recognised by structure; nothing is decoded but AAC trials. One scanner per pass, used by
// one thread; it never fails (what fits no rule is counted in `skipped`).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "core/repair/AACSizer.h"
#include "core/repair/Bitstream.h"
#include "core/repair/Bytes.h"
#include "core/repair/LayoutModel.h"
#include "core/repair/Reference.h"

namespace korvanto::ForeignRepair {

struct VideoFrame {
    std::int64_t offset = 0;  // the length prefix of its first NAL unit
    std::int64_t length = 0;  // all its NAL units with their prefixes
    bool key = false;         // holds an IDR (H.264) or IRAP (HEVC) slice
    bool operator==(const VideoFrame&) const = default;
};

struct AudioPacket {
    std::int64_t offset = 0;
    std::int64_t length = 0;
    bool operator==(const AudioPacket&) const = default;
};

struct VideoChunk {
    std::int64_t first = 0;  // index in `frames`
    std::int64_t count = 0;
    std::vector<std::int64_t> audioBefore;  // per packet list, packets found before this run
    bool operator==(const VideoChunk&) const = default;
};

struct NAL {
    int type = 0;
    bool slice = false;
    std::int64_t firstMb = 0;
    bool key = false;
    bool first = false;
    bool opensUnit = false;
    bool paramSet = false;
    std::int64_t length = 0;  // with its length prefix
};

using Range = std::pair<std::int64_t, std::int64_t>;

class Scanner {
public:
    struct ParamRecord {
        int type = 0;
        std::int64_t offset = 0, length = 0;  // payload after the length prefix
    };
    struct Run {
        std::vector<VideoFrame> frames;
        std::int64_t end = 0;
        std::int64_t nals = 0;
        std::vector<ParamRecord> parameterSets;
    };

    Scanner(std::shared_ptr<Bytes> bytes, Codec codec, std::int64_t lenSize, std::set<std::int64_t> ppsIDs,
            const std::vector<AudioTrackRef>& audio, std::optional<LayoutModel> model);
    // The same with sizers made beforehand (a sizer keeps nothing from one packet to the next, so one may
    // serve many scans: opening its decoder costs more than sizing a small payload). They stay in `sizers`.
    Scanner(std::vector<std::unique_ptr<AACSizer>> audio, std::shared_ptr<Bytes> bytes, Codec codec,
            std::int64_t lenSize, std::set<std::int64_t> ppsIDs, std::optional<LayoutModel> model);

    // Walks the ranges in order. `progress` receives the fraction walked at most once per 4 MiB, and 1.0 at
    // the end (not when stopped by `stopAfterFrames`).
    void scan(const std::vector<Range>& ranges, bool videoOnly = false,
              std::optional<std::int64_t> stopAfterFrames = std::nullopt,
              const std::function<void(double)>& progress = {});

    // Results.
    std::vector<VideoFrame> frames;
    std::vector<std::vector<AudioPacket>> packets;  // one list per entry of `sizers`
    std::vector<std::unique_ptr<AACSizer>> sizers;
    std::vector<VideoChunk> chunks;
    std::int64_t skipped = 0;
    ParamSets inband;
    std::map<std::int64_t, std::vector<AudioPacket>> pcm;  // by block kind index
    std::int64_t metadataBytes = 0;
    std::vector<std::int64_t> pcmFrameMarks;
    // Per PCM chunk (same keys and order as `pcm`): the frames found before it, and whether sound was lost
    // right before it (bytes not recognised since the kind's previous chunk, or a neighbour of a length
    // the reference never writes): its time then comes from the picture, not from the samples before it.
    struct PcmPlace {
        std::int64_t mark = 0;
        bool resumes = false;
        bool operator==(const PcmPlace&) const = default;
    };
    std::map<std::int64_t, std::vector<PcmPlace>> pcmPlaces;

    // Inner steps, open for tests.
    std::optional<NAL> nal(std::int64_t at, std::int64_t end);
    std::optional<Run> videoRun(std::int64_t at, std::int64_t end);
    std::optional<std::pair<std::int64_t, std::int64_t>> block(std::int64_t at, std::int64_t end, bool landing);
    std::optional<std::int64_t> gpmfLength(std::int64_t at, std::int64_t end);
    bool audioFrameStarts(std::int64_t at, std::int64_t end);
    std::int64_t largestNAL() const { return largestNAL_; }

private:
    struct AudioRun {
        std::vector<std::int64_t> tracks;
        std::vector<AudioPacket> packets;
        std::int64_t end = 0;
    };
    std::optional<std::vector<std::int64_t>> group(int elementId, std::int64_t at, std::int64_t end);
    std::optional<AudioRun> audioRun(std::int64_t at, std::int64_t end);
    bool anchored(const Run& run, std::int64_t end);
    bool lands(std::int64_t p, std::int64_t end, bool withAudio);
    bool trial(AACSizer& sizer, std::int64_t at, std::int64_t length);
    std::optional<std::uint8_t> byteAt(std::int64_t at);
    void commit(const Run& run);
    void addPcm(std::int64_t kind, AudioPacket chunk, bool runsOn);
    bool pcmTail(std::int64_t remaining) const;
    bool cutUnitAt(std::int64_t at, std::int64_t end);

    std::shared_ptr<Bytes> bytes_;
    Codec codec_;
    std::int64_t lenSize_;
    std::set<std::int64_t> ppsIDs_;
    std::optional<LayoutModel> model_;
    std::map<int, std::vector<std::int64_t>> groups_;
    std::int64_t largestNAL_ = 0;
    std::int64_t audioChunkSamples_ = 0;
    std::vector<std::uint8_t> trialBuffer_;
    std::map<std::int64_t, std::int64_t> skippedAtPcm_;  // `skipped` after each kind's last chunk
    std::map<std::int64_t, bool> lastPcmIrregular_;
};

}  // namespace korvanto::ForeignRepair
