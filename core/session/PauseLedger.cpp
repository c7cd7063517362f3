#include "core/session/PauseLedger.h"

#include <cmath>

namespace korvanto {

bool PauseLedger::start(const MediaTime& at) {
    if (origin_) return false;
    origin_ = at;
    return true;
}

void PauseLedger::pause(const MediaTime& at) {
    if (!origin_ || isPaused()) return;
    intervals_.push_back({at, std::nullopt});
}

void PauseLedger::resume(const MediaTime& at) {
    if (!isPaused()) return;
    Interval& open = intervals_.back();
    open.end = maxTime(at, open.start);
}

MediaTime PauseLedger::pausedBefore(const MediaTime& hostTime) const {
    MediaTime total = MediaTime::zero();
    for (const Interval& interval : intervals_) {
        if (!interval.end || *interval.end > hostTime) continue;
        total = total + (*interval.end - interval.start);
    }
    return total;
}

bool PauseLedger::isExcluded(const MediaTime& hostTime) const {
    if (!origin_ || hostTime < *origin_) return true;
    for (const Interval& interval : intervals_) {
        if (hostTime >= interval.start && (!interval.end || hostTime < *interval.end)) return true;
    }
    return false;
}

std::optional<MediaTime> PauseLedger::recordingTime(const MediaTime& hostTime) const {
    if (isExcluded(hostTime)) return std::nullopt;
    return (hostTime - *origin_) - pausedBefore(hostTime);
}

double PauseLedger::recordedSeconds(const MediaTime& hostTime) const {
    if (!origin_) return 0;
    double total = (hostTime - *origin_).seconds();
    for (const Interval& interval : intervals_) {
        MediaTime until = interval.end ? minTime(*interval.end, hostTime) : hostTime;
        double span = (until - interval.start).seconds();
        if (span >= 0) total -= span;  // false for NaN too: such a span is skipped
    }
    return total >= 0 ? total : 0;
}

std::vector<PauseLedger::Range> PauseLedger::includedRanges(const MediaTime& from, const MediaTime& to) const {
    std::vector<Range> ranges;
    if (!origin_) return ranges;
    ranges.push_back({maxTime(from, *origin_), to});
    for (const Interval& interval : intervals_) {
        MediaTime pauseStart = interval.start;
        MediaTime pauseEnd = interval.end ? *interval.end : MediaTime::positiveInfinity();
        std::vector<Range> next;
        next.reserve(ranges.size() + 1);
        for (const Range& range : ranges) {
            if (range.end > pauseStart && range.start < pauseEnd) {
                if (range.start < pauseStart) next.push_back({range.start, pauseStart});
                if (range.end > pauseEnd) next.push_back({pauseEnd, range.end});
            } else {
                next.push_back(range);
            }
        }
        ranges = std::move(next);
    }
    std::erase_if(ranges, [](const Range& r) { return !(r.start < r.end); });
    return ranges;
}

}  // namespace korvanto
