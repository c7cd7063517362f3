#include "app/KorvantoApp/controller/DurationCheck.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>

#include "app/KorvantoApp/text/Localizer.h"
#include "platform/media/MovieReader.h"

namespace korvanto {

namespace {

// C-locale fixed notation (the process locale may use decimal commas).
std::string fixed(double value, int precision) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    return std::string(buffer, result.ptr);
}

std::string kindName(TrackLength::Kind kind) { return kind == TrackLength::Kind::video ? "video" : "audio"; }

double roundTo(double value, double scale) { return std::round(value * scale) / scale; }

}  // namespace

double DurationCheck::allowedExcess(TrackLength::Kind kind, double) {
    return kind == TrackLength::Kind::video ? tolerance : tolerance + aacFrameSeconds;
}

std::vector<TrackLength> DurationCheck::measureNow(const std::filesystem::path& file) {
    std::vector<TrackLength> tracks;
    auto reader = MovieReader::open(file);
    if (!reader) return tracks;
    struct Pending {
        TrackLength::Kind kind;
        std::optional<double> seconds;
        double scannedEnd = 0;
        bool scanned = false;
    };
    std::map<int, Pending> byIndex;  // stream index → what is known; the map keeps track order
    std::vector<int> needScan;
    for (const auto& stream : reader->streams()) {
        if (stream.kind == StreamKind::other) continue;
        Pending pending{stream.kind == StreamKind::video ? TrackLength::Kind::video : TrackLength::Kind::audio};
        if (stream.duration.isNumeric()) {
            double seconds = stream.duration.seconds();
            if (std::isfinite(seconds) && seconds >= 0) pending.seconds = seconds;
        }
        if (!pending.seconds) needScan.push_back(stream.index);
        byIndex.emplace(stream.index, pending);
    }
    if (!needScan.empty()) {
        // A fragmented file declares no durations: the end of the last packet of each track.
        reader->selectStreams(needScan);
        while (auto packet = reader->next()) {
            auto found = byIndex.find(packet->stream);
            if (found == byIndex.end() || !packet->pts || packet->timescale <= 0) continue;
            double end = static_cast<double>(*packet->pts + packet->duration) / packet->timescale;
            if (!std::isfinite(end)) continue;
            found->second.scannedEnd = found->second.scanned ? std::max(found->second.scannedEnd, end) : end;
            found->second.scanned = true;
        }
        for (int index : needScan) {
            auto& pending = byIndex.at(index);
            if (pending.scanned && pending.scannedEnd > 0) pending.seconds = pending.scannedEnd;
        }
    }
    for (const auto& [index, pending] : byIndex) {
        if (pending.seconds) tracks.push_back({pending.kind, *pending.seconds});
    }
    return tracks;
}

Task<std::vector<TrackLength>> DurationCheck::measure(std::filesystem::path file) {
    auto work = [file] { return measureNow(file); };
    auto measured = runDetached(std::move(work));
    co_return co_await measured;
}

std::vector<DurationFinding> DurationCheck::findings(double clock, const std::vector<TrackLength>& tracks, double fps) {
    std::vector<DurationFinding> found;
    if (!(clock > 0)) return found;
    for (const auto& track : tracks) {
        double delta = roundTo(track.seconds - clock, 10000);
        if (delta < -tolerance || delta > allowedExcess(track.kind, fps)) {
            found.push_back({track.kind, std::llround(delta * 1000)});
        }
    }
    return found;
}

std::string DurationCheck::note(double clock, const std::vector<TrackLength>& tracks, double fps) {
    std::string line = "duration check: clock " + fixed(clock, 3) + " s; ";
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        if (i > 0) line += ", ";
        std::string deviation = fixed((tracks[i].seconds - clock) * 1000, 0);
        if (deviation.front() != '-') deviation = "+" + deviation;
        line += kindName(tracks[i].kind) + " " + fixed(tracks[i].seconds, 3) + " s (" + deviation + " ms)";
    }
    line += "; ";
    if (tracks.empty()) {
        line += "NOT MEASURED (no readable track)";
    } else if (!findings(clock, tracks, fps).empty()) {
        line += "DEVIATION > 50 ms";
    } else {
        line += "ok";
    }
    return line;
}

std::optional<std::string> DurationCheck::message(double clock, const std::vector<TrackLength>& tracks, double fps) {
    auto found = findings(clock, tracks, fps);
    if (found.empty()) return std::nullopt;
    const TrackLength* video = nullptr;
    const TrackLength* audio = nullptr;
    for (const auto& track : tracks) {
        if (track.kind == TrackLength::Kind::video && !video) video = &track;
        if (track.kind == TrackLength::Kind::audio && !audio) audio = &track;
    }
    if (video && audio) {
        long long d = std::llround((audio->seconds - video->seconds) * 1000);
        if (std::llabs(d) / 1000.0 > tolerance) {
            if (d < 0) return Lf("Heli on pildist %@ ms lühem", -d);
            return Lf("Heli on pildist %@ ms pikem", d);
        }
        const DurationFinding* largest = &found.front();
        for (const auto& finding : found) {
            if (std::llabs(finding.deltaMs) > std::llabs(largest->deltaMs)) largest = &finding;
        }
        if (largest->deltaMs < 0) return Lf("Salvestus on kellast %@ ms lühem", -largest->deltaMs);
        return Lf("Salvestus on kellast %@ ms pikem", largest->deltaMs);
    }
    const auto& first = found.front();
    if (first.kind == TrackLength::Kind::audio) {
        if (first.deltaMs < 0) return Lf("Heli on salvestuse kellast %@ ms lühem", -first.deltaMs);
        return Lf("Heli on salvestuse kellast %@ ms pikem", first.deltaMs);
    }
    if (first.deltaMs < 0) return Lf("Pilt on salvestuse kellast %@ ms lühem", -first.deltaMs);
    return Lf("Pilt on salvestuse kellast %@ ms pikem", first.deltaMs);
}

std::optional<std::string> DurationCheck::audioMessage(bool expectAudio, const std::vector<TrackLength>& tracks,
                                                       double micNoInputSeconds) {
    if (!expectAudio || tracks.empty()) return std::nullopt;
    bool hasAudio = false;
    for (const auto& track : tracks) hasAudio = hasAudio || track.kind == TrackLength::Kind::audio;
    if (!hasAudio) {
        return L("Failis pole helirada, kuigi heli oli sisse lülitatud. Mikrofonist ega arvutist ei jõudnud "
                 "salvestisse heli.");
    }
    if (micNoInputSeconds >= 2) {
        return Lf("Mikrofonist ei tulnud heli %@ s jooksul – nendes kohtades on failis vaikus.",
                  static_cast<long long>(std::llround(micNoInputSeconds)));
    }
    return std::nullopt;
}

}  // namespace korvanto
