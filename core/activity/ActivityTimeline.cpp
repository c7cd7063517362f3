#include "core/activity/ActivityTimeline.h"

namespace korvanto {

namespace {

// A stored host time is usable only with a positive timescale; anything else would place every
// instant before or after the whole recording.
std::optional<MediaTime> usable(const std::optional<Manifest::HostTime>& t) {
    if (!t || t->timescale <= 0) return std::nullopt;
    return t->mediaTime();
}

}  // namespace

MediaTime activityEventHostTime(std::int64_t eventT, double hostT0) {
    return MediaTime::fromSeconds(static_cast<double>(eventT) / 1000.0 + hostT0, kHostTimescale);
}

std::optional<ActivityTimeline> ActivityTimeline::make(const Manifest* manifest, const ActivityLog::ReadResult* log) {
    if (manifest) {
        if (auto origin = usable(manifest->hostOrigin)) {
            ActivityTimeline timeline;
            timeline.source = Source::manifest;
            timeline.ledger.start(*origin);
            if (manifest->pauses)
                for (const Manifest::PauseRecord& record : *manifest->pauses) {
                    if (auto start = usable(record.start)) timeline.ledger.pause(*start);
                    if (auto end = usable(record.end)) timeline.ledger.resume(*end);
                }
            timeline.hostEnd = usable(manifest->hostEnd);
            return timeline;
        }
    }
    if (!log || !log->header || log->events.empty()) return std::nullopt;
    ActivityTimeline timeline;
    timeline.source = Source::appMarkers;
    bool started = false;
    for (const ActivityLog::Event& event : log->events) {
        using Kind = ActivityLog::Event::Kind;
        if (event.kind != Kind::end && event.kind != Kind::rec && event.kind != Kind::pause) continue;
        MediaTime at = activityEventHostTime(event.t, log->header->hostT0);
        if (!at.isNumeric()) continue;
        switch (event.kind) {
            case Kind::end: timeline.hostEnd = at; break;
            case Kind::rec:
                if (!started) started = timeline.ledger.start(at);
                break;
            case Kind::pause:
                if (!started) break;
                if (event.on) timeline.ledger.pause(at);
                else timeline.ledger.resume(at);
                break;
            default: break;
        }
    }
    if (!started) return std::nullopt;
    return timeline;
}

std::optional<double> ActivityTimeline::recordingSeconds(const MediaTime& host) const {
    if (!host.isNumeric()) return std::nullopt;
    if (hostEnd && host >= *hostEnd) return std::nullopt;
    auto t = ledger.recordingTime(host);
    if (!t || !t->isNumeric()) return std::nullopt;
    return t->seconds();
}

std::optional<double> ActivityTimeline::recordingSecondsAtHostSeconds(double hostSeconds) const {
    return recordingSeconds(MediaTime::fromSeconds(hostSeconds, kHostTimescale));
}

std::optional<double> ActivityTimeline::recordingSecondsOfEvent(std::int64_t eventT,
                                                                const ActivityLog::Header& header) const {
    return recordingSeconds(activityEventHostTime(eventT, header.hostT0));
}

std::string_view activitySourceName(ActivityTimeline::Source source) {
    return source == ActivityTimeline::Source::manifest ? "manifest" : "appMarkers";
}

std::optional<ActivityTimeline::Source> activitySourceFromName(std::string_view name) {
    if (name == "manifest") return ActivityTimeline::Source::manifest;
    if (name == "appMarkers") return ActivityTimeline::Source::appMarkers;
    return std::nullopt;
}

}  // namespace korvanto
