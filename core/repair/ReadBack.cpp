#include "core/repair/ReadBack.h"

#include <algorithm>

#include "platform/media/Composition.h"
#include "platform/media/MovieReadBack.h"

namespace korvanto::ForeignRepair {

nlohmann::json toJson(const Verification& v) {
    nlohmann::json j;
    j["duration"] = v.duration;
    j["videoFrames"] = v.videoFrames;
    j["videoSeconds"] = v.videoSeconds;
    j["videoError"] = v.videoError ? nlohmann::json(*v.videoError) : nlohmann::json(nullptr);
    j["audioTracks"] = v.audioTracks;
    j["audioSeconds"] = v.audioSeconds;
    j["audioError"] = v.audioError ? nlohmann::json(*v.audioError) : nlohmann::json(nullptr);
    return j;
}

Verification verify(const std::filesystem::path& file, const std::function<void(double)>& progress) {
    Verification v;
    const MovieReadBack back = readBackMovie(file, progress);
    if (!back.durationSeconds) {
        v.videoError = "kestus puudub";
        return v;
    }
    v.duration = *back.durationSeconds;
    if (!back.hasVideo) {
        v.videoError = "videorada puudub";
    } else {
        v.videoFrames = back.videoFrames;
        v.videoSeconds = back.videoFrames == 0 ? 0 : back.videoEndSeconds.value_or(back.latestVideoSeconds);
        if (back.videoError) v.videoError = std::to_string(*back.videoError);
    }
    v.audioTracks = back.audioTracks;
    v.audioSeconds = back.audioSeconds;
    if (back.audioError) v.audioError = std::to_string(*back.audioError);
    return v;
}

bool mixDown(const std::filesystem::path& source, const std::filesystem::path& destination, std::string* why) {
    auto failed = [why](std::string reason) {
        if (why) *why = std::move(reason);
        return false;
    };
    auto tracks = movieTracks(source);
    if (!tracks) return failed("not a readable movie");
    Composition composition;
    bool haveVideo = false, haveAudio = false;
    for (const auto& t : *tracks) {
        if (t.kind == StreamKind::video && haveVideo) continue;
        CompositionTrack track;
        track.kind = t.kind;
        track.channels = t.channels;
        // Video keeps its own times (decode times may start below zero when pictures are reordered, and
        // the last presentation times lie past the last decode time); audio starts at zero at the earliest.
        const bool video = t.kind == StreamKind::video;
        const MediaTime at = (video || t.start >= MediaTime::zero()) ? t.start : MediaTime::zero();
        const MediaTime span = video ? t.duration + MediaTime{1, 1} : t.duration;
        track.append({source, t.stream, t.start, span, at});
        if (t.kind == StreamKind::video) {
            composition.tracks.insert(composition.tracks.begin(), std::move(track));
            haveVideo = true;
        } else if (t.kind == StreamKind::audio) {
            composition.tracks.push_back(std::move(track));
            haveAudio = true;
        }
    }
    if (!haveVideo) return failed("no video track");
    if (!haveAudio) return failed("no sound track");
    MixOptions options;
    options.sampleRate = 48000;
    options.channels = 2;
    options.bitRate = 192000;
    if (const auto error = writeMixed(composition, destination, options)) return failed(error->text);
    return true;
}

}  // namespace korvanto::ForeignRepair
