#pragma once
// The time line of one recording on the host clock: the origin (recording time zero) and the pauses.
//
// Maps host instants to recording time, tells whether an instant lies in a pause, how much was recorded
// up to an instant, and which stretches of a host-time span belong to the recording. A plain value with
// no lock: its owner decides the thread (the recording session uses it only on its queue).
//
// All times are exact rational host-clock times; comparisons never round. Sums and differences of
// times at different timescales are made at the finer timescale (nanoseconds for host instants).

#include <optional>
#include <vector>

#include "platform/media/MediaTime.h"

namespace korvanto {

class PauseLedger {
public:
    struct Interval {
        MediaTime start;               // the pause began; never changed afterwards
        std::optional<MediaTime> end;  // recording resumed; absent while the pause is open

        bool operator==(const Interval& other) const { return start == other.start && end == other.end; }
    };

    // A stretch of host time [start, end).
    struct Range {
        MediaTime start;
        MediaTime end;

        bool operator==(const Range&) const = default;
    };

    // Sets the origin. A ledger is started once: a second start is refused (returns false) and
    // changes nothing, so the first origin stays.
    bool start(const MediaTime& at);
    // Opens a pause at the instant. Ignored without an origin or while a pause is open (the first
    // pause instant stays).
    void pause(const MediaTime& at);
    // Closes the open pause at the later of the instant and the pause's start. Ignored when no pause
    // is open.
    void resume(const MediaTime& at);

    const std::optional<MediaTime>& origin() const { return origin_; }
    // In the order made; pause instants are stored as given, even before the origin or a resume.
    const std::vector<Interval>& intervals() const { return intervals_; }
    bool isPaused() const { return !intervals_.empty() && !intervals_.back().end; }

    // The instant on the recording time line: absent before the start, before the origin, and inside a
    // pause (a pause covers its start instant but not its end instant).
    std::optional<MediaTime> recordingTime(const MediaTime& hostTime) const;
    // Total length of the closed pauses that ended at or before the instant (no partial share).
    MediaTime pausedBefore(const MediaTime& hostTime) const;
    // Seconds recorded up to the instant; an open or containing pause counts up to the instant. Never
    // negative; 0 before the start.
    double recordedSeconds(const MediaTime& hostTime) const;
    // True exactly where `recordingTime` is absent.
    bool isExcluded(const MediaTime& hostTime) const;
    // The parts of [from, to) that belong to the recording, in order; empty for an empty or reversed
    // span and before the start. A range that only touches a pause stays whole.
    std::vector<Range> includedRanges(const MediaTime& from, const MediaTime& to) const;

    bool operator==(const PauseLedger&) const = default;

private:
    std::optional<MediaTime> origin_;
    std::vector<Interval> intervals_;
};

}  // namespace korvanto
