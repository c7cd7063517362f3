#pragma once
// The sound of several application streams, each recorded on its own and stamped on the host clock,
// mixed into one continuous 48 kHz stereo float track (`StreamMix`), and the statistics its summary
// reports (`TapSilenceRuns`, `StreamMixStats`).
//
// Each stream's samples land where their stamps say on one time line that starts at the mix's origin;
// a stream whose stamps follow on from its previous buffer (within 15 ms) is laid down exactly after
// it, so stamp jitter never makes clicks, as long as that keeps it within 2 ms of its stamps: a stream
// whose stamps were corrected slowly by more than that comes back to them at once (a short gap, or the
// few frames that would overlap its own sound dropped), so that streams never drift apart. Stamps that
// jump back further than that never lay a stream over its own sound either: the overlapping frames go.
//
// A stream's buffers can come seconds late on a busy machine, so the mix is handed out only as far as
// every live stream has delivered (`readyUntilNs`), or, for a stream that sends nothing, once the
// present is `kWaitNs` past it: such a stream is then counted as gone quiet and holds the mix no more
// until it delivers again. A stream its application paused (`setQuiet`) holds the mix only up to the
// pause. `take` hands out the mixed sound up to an instant, silence where no stream played; samples that
// still arrive for a stretch already handed out are lost: dropped, counted and kept as lost stretches
// (no longer counted as silence no stream sent). Not thread-safe: its owner serializes the calls.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/media/SampleBuffer.h"

namespace korvanto {

// Runs of digital silence after sound: fed once per block, with whether the block was all zeros.
struct TapSilenceRuns {
    std::vector<std::pair<double, double>> runs;  // (host seconds at its start, length in seconds); at most 8
    bool heard = false;
    std::optional<double> start;
    double length = 0;
    int count = 0;  // runs ended so far, also those not stored

    void feed(bool zero, double host, double seconds);
    // "zero stretches after sound: none" or "zero stretches after sound: 2 (0.30 s at host 12.345, ...)".
    std::string note() const;
};

// "-6.0 dBFS" for a peak of 0.5; "silence (0)" for 0.
std::string peakText(float peak);

class StreamMix {
public:
    static constexpr int kRate = 48000;
    static constexpr int kChannels = 2;
    // Stamps this close to where a stream's previous buffer ended continue it.
    static constexpr std::int64_t kContinuityNs = 15'000'000;
    // A continuing stream is laid down at most this far from its stamps.
    static constexpr std::int64_t kMaxDriftNs = 2'000'000;
    // How long the mix waits for a live stream's late buffers: far above any scheduling delay.
    static constexpr std::int64_t kWaitNs = 6'000'000'000;
    // Buffers further ahead of the handed-out sound than this are refused (a broken stamp).
    static constexpr double kMaxAheadSeconds = 20;

    // `originNs`: the host instant of the time line's first sample. `withdrawable`: every stream's
    // samples are also kept on their own until handed out, so that `cutAt` can take them back out.
    explicit StreamMix(std::int64_t originNs, bool withdrawable = false);

    // A buffer of `stream` (interleaved stereo float at 48 kHz; other buffers are refused and counted).
    void add(std::uint32_t stream, const SampleBuffer& buffer);
    // The stream ended: a later buffer with its id starts afresh.
    void end(std::uint32_t stream);
    // Every stream ended (their recordings stopped).
    void endAll();
    // The stream's sound from `hostNs` on belongs to another stream of the mix (a stream moved to a sink
    // recorded as a whole, whose sound the old sink had rendered ahead and gives up to the new one): its
    // samples from there on that are not handed out yet are taken out of the mix (with `withdrawable`),
    // and later ones refused.
    void cutAt(std::uint32_t stream, std::int64_t hostNs);
    // The stream's application paused it at `hostNs` (nothing: it plays again): from there on it sends
    // nothing, so the mix waits for it only up to there.
    void setQuiet(std::uint32_t stream, std::optional<std::int64_t> hostNs);
    // How far the mix can be handed out at `nowNs`: up to `nowNs - holdbackNs`, but not past where a
    // live stream's sound has come to, unless that is `kWaitNs` or more before `nowNs`.
    std::int64_t readyUntilNs(std::int64_t nowNs, std::int64_t holdbackNs) const;
    // The mixed sound from where the last one ended up to `untilNs`; nothing below one sample. A live
    // stream whose sound has not come that far is counted as gone quiet.
    std::optional<SampleBuffer> take(std::int64_t untilNs);
    // The host instant up to which sound has been handed out.
    std::int64_t handedOutUntilNs() const;
    // The host instant up to which some stream has sound.
    std::int64_t receivedUntilNs() const;
    // Where `stream`'s next buffer would continue it (host ns); none before its first buffer or after `end`.
    std::optional<std::int64_t> continuesAtNs(std::uint32_t stream) const;

    // The stretches handed out where no stream had sound and none came later (host ns, start and end),
    // merged: the silence written in place of applications that sent nothing.
    const std::vector<std::pair<std::int64_t, std::int64_t>>& silentStretches() const { return silent_; }
    // The stretches whose sound came after they were handed out (host ns, merged): lost.
    const std::vector<std::pair<std::int64_t, std::int64_t>>& lostStretches() const { return lost_; }

    struct Counters {
        std::int64_t buffers = 0;     // buffers added
        std::int64_t lateFrames = 0;  // frames dropped: their stretch was already handed out
        std::int64_t wentQuiet = 0;   // times a live stream sent nothing for `kWaitNs` and the mix went on
        std::int64_t refused = 0;     // buffers refused (format, stamp)
        std::int64_t withdrawnFrames = 0;  // frames taken out again by `cutAt`
        std::int64_t realignedFrames = 0;  // frames dropped or left empty to bring a stream back to its stamps
    };
    const Counters& counters() const { return counters_; }

private:
    struct Live;
    // The index up to which `live` lets the mix be handed out (the largest index once its sound has come
    // to its pause or cut).
    std::int64_t holdsUntil(std::uint32_t stream, const Live& live) const;
    std::int64_t indexOf(std::int64_t hostNs) const;
    std::int64_t hostOf(std::int64_t index) const;

    const std::int64_t originNs_;
    std::int64_t handedOut_ = 0;            // index of the next sample to hand out
    std::deque<float> pending_;             // interleaved, from `handedOut_` on
    std::deque<std::uint8_t> covered_;      // per frame of `pending_`: some stream had sound there
    std::vector<std::pair<std::int64_t, std::int64_t>> silent_;
    std::vector<std::pair<std::int64_t, std::int64_t>> lost_;
    // The live streams the mix waits for: where each one's sound has come to, and where its application
    // paused it (none while it plays).
    struct Live {
        std::int64_t reach = 0;
        std::optional<std::int64_t> quietFrom;
    };
    std::map<std::uint32_t, Live> live_;
    std::map<std::uint32_t, std::int64_t> next_;  // where each stream's next buffer continues
    Counters counters_;
    const bool withdrawable_;
    // With `withdrawable`: each stream's samples not handed out yet, as (index of the first frame, frames).
    std::map<std::uint32_t, std::deque<std::pair<std::int64_t, std::vector<float>>>> apart_;
    std::map<std::uint32_t, std::int64_t> cut_;  // index from which a stream's samples are refused
};

}  // namespace korvanto
