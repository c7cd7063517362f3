#include "core/repair/ReadBack.h"

#include <algorithm>

#include "platform/media/Composition.h"
#include "platform/media/MovieReadBack.h"
#include "platform/media/MovieReader.h"

namespace korvanto::ForeignRepair {

std::string ReadBackError::description() const {
    switch (kind) {
        case Kind::noDuration: return "kestus puudub";
        case Kind::noVideoTrack: return "videorada puudub";
        case Kind::decoding: break;
    }
    return std::to_string(code);
}

nlohmann::json toJson(const Verification& v, const std::function<std::string(const ReadBackError&)>& text) {
    auto words = [&text](const std::optional<ReadBackError>& error) {
        if (!error) return nlohmann::json(nullptr);
        return nlohmann::json(text ? text(*error) : error->description());
    };
    nlohmann::json j;
    j["duration"] = v.duration;
    j["videoFrames"] = v.videoFrames;
    j["videoSeconds"] = v.videoSeconds;
    j["videoError"] = words(v.videoError);
    j["audioTracks"] = v.audioTracks;
    j["audioSeconds"] = v.audioSeconds;
    j["audioError"] = words(v.audioError);
    return j;
}

Verification verify(const std::filesystem::path& file, const std::function<void(double)>& progress) {
    Verification v;
    const MovieReadBack back = readBackMovie(file, progress);
    if (!back.durationSeconds) {
        v.videoError = ReadBackError{ReadBackError::Kind::noDuration};
        return v;
    }
    v.duration = *back.durationSeconds;
    if (!back.hasVideo) {
        v.videoError = ReadBackError{ReadBackError::Kind::noVideoTrack};
    } else {
        v.videoFrames = back.videoFrames;
        v.videoSeconds = back.videoFrames == 0 ? 0 : back.videoEndSeconds.value_or(back.latestVideoSeconds);
        if (back.videoError) v.videoError = ReadBackError{ReadBackError::Kind::decoding, *back.videoError};
    }
    v.audioTracks = back.audioTracks;
    v.audioSeconds = back.audioSeconds;
    if (back.audioError) v.audioError = ReadBackError{ReadBackError::Kind::decoding, *back.audioError};
    return v;
}

namespace {

// From the earliest presentation time of a stream's packets to the end of the picture shown last (its
// presentation time plus its own duration); nullopt when the stream has no timed packet. With reordered
// pictures the sample table's decode times end earlier than that.
std::optional<std::pair<MediaTime, MediaTime>> presentationSpan(const std::filesystem::path& file, int stream) {
    auto reader = MovieReader::open(file);
    if (!reader) return std::nullopt;
    reader->selectStreams({stream});
    std::optional<std::int64_t> first, end;
    std::int32_t scale = 0;
    while (auto packet = reader->next()) {
        if (packet->stream != stream || packet->timescale <= 0) continue;
        const auto pts = packet->pts ? packet->pts : packet->dts;
        if (!pts) continue;
        scale = packet->timescale;
        if (!first || *pts < *first) first = *pts;
        const std::int64_t until = *pts + std::max<std::int64_t>(packet->duration, 0);
        if (!end || until > *end) end = until;
    }
    if (!first || reader->failed() || *end <= *first) return std::nullopt;
    return std::pair{MediaTime(*first, scale), MediaTime(*end, scale)};
}

}  // namespace

std::string MixDownFailure::description() const {
    switch (kind) {
        case Kind::unreadable: return "not a readable movie";
        case Kind::untimedVideo: return "the video track has no timed pictures";
        case Kind::noVideo: return "no video track";
        case Kind::noSound: return "no sound track";
        case Kind::writeFailed: return writerError;
    }
    return {};
}

bool mixDown(const std::filesystem::path& source, const std::filesystem::path& destination, MixDownFailure* why) {
    auto failed = [why](MixDownFailure::Kind kind, std::string writerError = {}) {
        if (why) *why = {kind, std::move(writerError)};
        return false;
    };
    using Kind = MixDownFailure::Kind;
    auto tracks = movieTracks(source);
    if (!tracks) return failed(Kind::unreadable);
    Composition composition;
    bool haveVideo = false, haveAudio = false;
    for (const auto& t : *tracks) {
        if (t.kind == StreamKind::video && haveVideo) continue;
        CompositionTrack track;
        track.kind = t.kind;
        track.channels = t.channels;
        // Video keeps its own presentation times, up to the end of the picture shown last (the sample
        // table's decode times start earlier and end earlier when pictures are reordered); audio starts at
        // zero at the earliest.
        if (t.kind == StreamKind::video) {
            const auto span = presentationSpan(source, t.stream);
            if (!span) return failed(Kind::untimedVideo);
            track.append({source, t.stream, span->first, span->second - span->first, span->first});
        } else {
            const MediaTime at = t.start >= MediaTime::zero() ? t.start : MediaTime::zero();
            track.append({source, t.stream, t.start, t.duration, at});
        }
        if (t.kind == StreamKind::video) {
            composition.tracks.insert(composition.tracks.begin(), std::move(track));
            haveVideo = true;
        } else if (t.kind == StreamKind::audio) {
            composition.tracks.push_back(std::move(track));
            haveAudio = true;
        }
    }
    if (!haveVideo) return failed(Kind::noVideo);
    if (!haveAudio) return failed(Kind::noSound);
    MixOptions options;
    options.sampleRate = 48000;
    options.channels = 2;
    options.bitRate = 192000;
    if (const auto error = writeMixed(composition, destination, options)) return failed(Kind::writeFailed, error->text);
    return true;
}

}  // namespace korvanto::ForeignRepair
