#pragma once
// Maps instants noted beside a recording (host-clock instants and activity-log event times) onto the
// recording's own time line in seconds. Time before the start, inside pauses and at or after the end
// maps to nothing.
//
// Built from the session's manifest when it carries the recording's host-clock origin, otherwise from
// the start, pause and end markers of the activity log. A plain value, built once; any thread may read it.

#include <optional>

#include "core/activity/ActivityLog.h"
#include "core/session/Manifest.h"
#include "core/session/PauseLedger.h"
#include "platform/media/MediaTime.h"

namespace korvanto {

struct ActivityTimeline {
    enum class Source { manifest, appMarkers };

    Source source = Source::manifest;
    PauseLedger ledger;
    std::optional<MediaTime> hostEnd;  // instants at or after it map to nothing

    // nullopt when neither the manifest (its hostOrigin) nor the log (a header, events, a start marker)
    // yields an origin. The manifest wins whenever it has a usable hostOrigin; the log is read otherwise.
    static std::optional<ActivityTimeline> make(const Manifest* manifest, const ActivityLog::ReadResult* log);

    std::optional<double> recordingSeconds(const MediaTime& host) const;
    std::optional<double> recordingSecondsAtHostSeconds(double hostSeconds) const;
    // An event's `t` (milliseconds after the header's hostT0).
    std::optional<double> recordingSecondsOfEvent(std::int64_t eventT, const ActivityLog::Header& header) const;
};

// "manifest", "appMarkers".
std::string_view activitySourceName(ActivityTimeline::Source source);
std::optional<ActivityTimeline::Source> activitySourceFromName(std::string_view name);

// The host instant of an activity-log event: hostT0 + t / 1000 seconds, in nanoseconds.
MediaTime activityEventHostTime(std::int64_t eventT, double hostT0);

}  // namespace korvanto
