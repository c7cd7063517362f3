#pragma once
// The admission check in front of the part writer, one per track.
//
// Video frames stay strictly increasing on the 90 kHz tick grid; audio stays sample-continuous: small
// misplacements are absorbed, gaps are filled with silence, overlaps are trimmed and buffers wholly
// behind what was written are dropped. The guard only decides and counts; making silence, cutting and
// re-timing buffers is its caller's work. A plain value without a lock: the recording session keeps its
// guards and calls them only on its queue.

#include <cstdint>
#include <optional>

#include "core/session/Manifest.h"
#include "platform/media/MediaTime.h"

namespace korvanto {

// Ticks per second of video times on the recording time line.
inline constexpr std::int32_t videoTimescale = 90000;

class TrackGuard {
public:
    // The largest misplacement of an audio buffer absorbed silently (10 ms at 48 kHz).
    static constexpr std::int64_t audioSlack = 480;
    // A video frame this many ticks or more behind the last one is dropped (2 ms); closer, it is bumped.
    static constexpr std::int64_t videoLateTicks = 180;

    // Where an audio buffer goes: `fill` samples of silence at `start`, then the buffer without its
    // first `skip` samples at `start + fill`.
    struct AudioAdmission {
        std::int64_t skip = 0;
        std::int64_t start = 0;
        std::int64_t fill = 0;
        bool operator==(const AudioAdmission&) const = default;
    };

    // `isAudio` and `sampleRate` are recorded for the owner; admission does not consult them.
    TrackGuard(bool isAudio, std::int32_t sampleRate) : isAudio(isAudio), sampleRate(sampleRate) {}

    // The tick at which to place a frame at recording time `time`, or nothing to drop it. A frame not
    // later than the last one is moved one tick after it (`bumped`) unless it is 2 ms or more behind
    // (`droppedLate`). A time that is not a number is dropped as late.
    std::optional<std::int64_t> admitVideo(const MediaTime& time);

    // Where to write `count` samples whose first sample belongs at `startSample` (in samples on the
    // recording time line), or nothing to drop them. A count of 0 or less is ignored, uncounted.
    std::optional<AudioAdmission> admitAudio(std::int64_t startSample, std::int64_t count);

    bool isAudio;
    std::int32_t sampleRate;
    std::optional<std::int64_t> lastVideoTick;  // tick of the last admitted frame
    std::optional<std::int64_t> audioEnd;       // sample position just after the last admitted sample
    TrackStats stats;
};

}  // namespace korvanto
