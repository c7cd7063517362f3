#include "core/session/Manifest.h"

#include <charconv>
#include <cmath>

#include "platform/system/Files.h"

namespace korvanto {
namespace {

// Manifests are small; anything much larger is not one of ours.
constexpr std::uint64_t kMaxManifestBytes = 64ull << 20;

struct Counter {
    const char* key;
    std::int64_t TrackStats::*field;
};

constexpr Counter kCounters[] = {
    {"written", &TrackStats::written},
    {"droppedPaused", &TrackStats::droppedPaused},
    {"droppedLate", &TrackStats::droppedLate},
    {"trimmedSamples", &TrackStats::trimmedSamples},
    {"bumped", &TrackStats::bumped},
    {"queueDropped", &TrackStats::queueDropped},
    {"droppedOverCeiling", &TrackStats::droppedOverCeiling},
    {"gapFilledSamples", &TrackStats::gapFilledSamples},
    {"missingInFile", &TrackStats::missingInFile},
};

Json hostTimeJson(const Manifest::HostTime& time) {
    return {{"timescale", time.timescale}, {"value", time.value}};
}

std::optional<Manifest::HostTime> decodeHostTime(const Json& json) {
    auto value = jsonInt64(json, "value");
    auto timescale = jsonInt32(json, "timescale");
    if (!value || !timescale) return std::nullopt;
    return Manifest::HostTime(*value, *timescale);
}

// Reads an optional member with `decode`: absent (or null) is fine, present but undecodable fails.
template <typename T, typename Decode>
bool decodeOptional(const Json& object, std::string_view key, std::optional<T>& out, Decode decode) {
    const Json* member = jsonMember(object, key);
    if (!member) return true;
    auto value = decode(*member);
    if (!value) return false;
    out = std::move(*value);
    return true;
}

std::optional<Manifest::Part> decodePart(const Json& json) {
    auto file = jsonString(json, "file");
    auto start = jsonDouble(json, "startSeconds");
    auto status = jsonString(json, "status");
    if (!file || !start || !status) return std::nullopt;
    Manifest::Part part{*file, *start, *status, std::nullopt};
    if (!decodeOptional(json, "error", part.error,
                        [](const Json& j) { return j.is_string() ? std::optional(j.get<std::string>()) : std::nullopt; }))
        return std::nullopt;
    return part;
}

std::optional<Manifest::PauseRecord> decodePause(const Json& json) {
    const Json* start = jsonMember(json, "start");
    if (!start) return std::nullopt;
    auto startTime = decodeHostTime(*start);
    if (!startTime) return std::nullopt;
    Manifest::PauseRecord record{*startTime, std::nullopt};
    if (!decodeOptional(json, "end", record.end, decodeHostTime)) return std::nullopt;
    return record;
}

template <typename T, typename Decode>
std::optional<std::vector<T>> decodeList(const Json& json, Decode decode) {
    if (!json.is_array()) return std::nullopt;
    std::vector<T> list;
    list.reserve(json.size());
    for (const Json& element : json) {
        auto value = decode(element);
        if (!value) return std::nullopt;
        list.push_back(std::move(*value));
    }
    return list;
}

}  // namespace

TrackStats& TrackStats::operator+=(const TrackStats& other) {
    for (const auto& counter : kCounters) this->*counter.field += other.*counter.field;
    return *this;
}

Json TrackStats::toJson() const {
    Json json = Json::object();
    for (const auto& counter : kCounters) json[counter.key] = this->*counter.field;
    return json;
}

std::optional<TrackStats> TrackStats::fromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    TrackStats stats;
    for (const auto& counter : kCounters) {
        const Json* member = jsonMember(json, counter.key);
        if (!member) continue;
        auto value = jsonAsInt64(*member);
        if (!value) return std::nullopt;
        stats.*counter.field = *value;
    }
    return stats;
}

std::optional<Manifest> Manifest::decode(std::string_view text) {
    auto parsed = parseJson(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json& json = *parsed;

    Manifest manifest;
    auto version = jsonInt64(json, "version");
    auto state = jsonString(json, "state");
    auto createdText = jsonString(json, "created");
    const Json* parts = jsonMember(json, "parts");
    const Json* stats = jsonMember(json, "stats");
    const Json* notes = jsonMember(json, "notes");
    if (!version || !state || !createdText || !parts || !stats || !notes) return std::nullopt;
    auto created = parseIso8601(*createdText);
    if (!created) return std::nullopt;
    manifest.version = *version;
    manifest.state = *state;
    manifest.created = *created;

    auto partList = decodeList<Part>(*parts, decodePart);
    auto statList = decodeList<TrackStats>(*stats, TrackStats::fromJson);
    auto noteList = decodeList<std::string>(*notes, [](const Json& j) {
        return j.is_string() ? std::optional(j.get<std::string>()) : std::nullopt;
    });
    if (!partList || !statList || !noteList) return std::nullopt;
    manifest.parts = std::move(*partList);
    manifest.stats = std::move(*statList);
    manifest.notes = std::move(*noteList);

    auto asString = [](const Json& j) { return j.is_string() ? std::optional(j.get<std::string>()) : std::nullopt; };
    auto asDouble = [](const Json& j) { return j.is_number() ? std::optional(j.get<double>()) : std::nullopt; };
    auto asBool = [](const Json& j) { return j.is_boolean() ? std::optional(j.get<bool>()) : std::nullopt; };
    auto asPauses = [](const Json& j) { return decodeList<PauseRecord>(j, decodePause); };
    if (!decodeOptional(json, "finalFile", manifest.finalFile, asString) ||
        !decodeOptional(json, "micDelaySeconds", manifest.micDelaySeconds, asDouble) ||
        !decodeOptional(json, "recordingID", manifest.recordingID, asString) ||
        !decodeOptional(json, "hostOrigin", manifest.hostOrigin, decodeHostTime) ||
        !decodeOptional(json, "pauses", manifest.pauses, asPauses) ||
        !decodeOptional(json, "hostEnd", manifest.hostEnd, decodeHostTime) ||
        !decodeOptional(json, "reconstructed", manifest.reconstructed, asBool))
        return std::nullopt;
    return manifest;
}

std::optional<std::string> Manifest::encode() const {
    Json json = Json::object();
    json["version"] = version;
    json["state"] = state;
    json["created"] = iso8601(created);
    Json partList = Json::array();
    for (const Part& part : parts) {
        if (!std::isfinite(part.startSeconds)) return std::nullopt;
        Json entry = {{"file", part.file}, {"startSeconds", part.startSeconds}, {"status", part.status}};
        if (part.error) entry["error"] = *part.error;
        partList.push_back(std::move(entry));
    }
    json["parts"] = std::move(partList);
    Json statList = Json::array();
    for (const TrackStats& s : stats) statList.push_back(s.toJson());
    json["stats"] = std::move(statList);
    json["notes"] = notes;
    if (finalFile) json["finalFile"] = *finalFile;
    if (micDelaySeconds) {
        if (!std::isfinite(*micDelaySeconds)) return std::nullopt;
        json["micDelaySeconds"] = *micDelaySeconds;
    }
    if (recordingID) json["recordingID"] = *recordingID;
    if (hostOrigin) json["hostOrigin"] = hostTimeJson(*hostOrigin);
    if (pauses) {
        Json list = Json::array();
        for (const PauseRecord& pause : *pauses) {
            Json entry = {{"start", hostTimeJson(pause.start)}};
            if (pause.end) entry["end"] = hostTimeJson(*pause.end);
            list.push_back(std::move(entry));
        }
        json["pauses"] = std::move(list);
    }
    if (hostEnd) json["hostEnd"] = hostTimeJson(*hostEnd);
    if (reconstructed) json["reconstructed"] = *reconstructed;
    return jsonText(json, {.pretty = true, .escapeSlashes = true});
}

std::optional<Manifest> Manifest::load(const std::filesystem::path& dir) {
    auto bytes = readFile(dir / kFileName, kMaxManifestBytes);
    if (!bytes) return std::nullopt;
    return decode(*bytes);
}

bool Manifest::save(const std::filesystem::path& dir) const {
    auto text = encode();
    if (!text) return false;
    return replaceFile(dir / kFileName, *text, WriteMode::durable) == 0;
}

bool Manifest::isPlainFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

namespace {
constexpr std::string_view kPartStartPrefix = "Lumbrevix part starting at ";
constexpr std::string_view kPartStartSuffix = " s";
}  // namespace

std::string Manifest::partStartComment(double seconds) {
    return std::string(kPartStartPrefix) + formatC("%.6f", seconds) + std::string(kPartStartSuffix);
}

std::optional<double> Manifest::partStartFromComment(std::string_view comment) {
    if (!comment.starts_with(kPartStartPrefix) || !comment.ends_with(kPartStartSuffix)) return std::nullopt;
    comment.remove_prefix(kPartStartPrefix.size());
    comment.remove_suffix(kPartStartSuffix.size());
    double seconds = 0;
    auto [end, error] = std::from_chars(comment.data(), comment.data() + comment.size(), seconds);
    if (error != std::errc() || end != comment.data() + comment.size()) return std::nullopt;
    if (!std::isfinite(seconds) || seconds < 0) return std::nullopt;
    return seconds;
}

std::string Manifest::partFileName(std::int64_t number) {
    return formatC("part-%04lld.mov", static_cast<long long>(number));
}

}  // namespace korvanto
