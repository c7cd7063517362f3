#pragma once
// The session folder's "manifest.json": life state, part files, per-track counters, notes and the
// recording's time line on the host clock.
//
// A plain value. Every reader and writer of a session folder uses `load` and the durable `save`, so a
// reader in another process always sees a complete file (the old one or the new one).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/session/JsonText.h"
#include "platform/media/MediaTime.h"

namespace korvanto {

// Nine per-track counters, counted by the part writer, the track guards and the recording session.
struct TrackStats {
    std::int64_t written = 0;             // samples appended to a part file
    std::int64_t droppedPaused = 0;       // dropped in a pause or before recording began
    std::int64_t droppedLate = 0;         // video too far behind; audio wholly behind what was written
    std::int64_t trimmedSamples = 0;      // audio samples cut away (overlaps, pauses)
    std::int64_t bumped = 0;              // video frames moved one tick after the previous one
    std::int64_t queueDropped = 0;        // removed from a write queue unwritten
    std::int64_t droppedOverCeiling = 0;  // video frames refused by the byte ceiling
    std::int64_t gapFilledSamples = 0;    // audio samples of silence inserted into gaps
    std::int64_t missingInFile = 0;       // video frames counted as written that the files lack

    bool operator==(const TrackStats&) const = default;
    // Adds every counter of `other`.
    TrackStats& operator+=(const TrackStats& other);

    Json toJson() const;
    // Every counter optional (missing reads as 0); nullopt when not an object or a counter is not an
    // integer.
    static std::optional<TrackStats> fromJson(const Json& json);
};

struct Manifest {
    // Life states of a session.
    static constexpr std::string_view kRecording = "recording";
    static constexpr std::string_view kFinished = "finished";
    static constexpr std::string_view kRecovered = "recovered";

    struct Part {
        // Part statuses.
        static constexpr std::string_view kWriting = "writing";
        static constexpr std::string_view kOk = "ok";
        static constexpr std::string_view kFailed = "failed";
        static constexpr std::string_view kInterrupted = "interrupted";

        std::string file;
        double startSeconds = 0;  // where the part starts on the recording time line
        std::string status;
        std::optional<std::string> error;

        bool operator==(const Part&) const = default;
    };

    // A host-clock instant as the value and timescale of a rational time. Equal only when both fields
    // are equal: 1/2 and 2/4 are different host times.
    struct HostTime {
        std::int64_t value = 0;
        std::int32_t timescale = 0;

        HostTime() = default;
        HostTime(std::int64_t v, std::int32_t ts) : value(v), timescale(ts) {}
        explicit HostTime(const MediaTime& time) : value(time.value), timescale(time.timescale) {}

        double seconds() const { return mediaTime().seconds(); }
        MediaTime mediaTime() const { return MediaTime(value, timescale); }
        bool operator==(const HostTime&) const = default;
    };

    struct PauseRecord {
        HostTime start;
        std::optional<HostTime> end;  // absent while the pause is open

        bool operator==(const PauseRecord&) const = default;
    };

    std::int64_t version = 1;
    std::string state{kRecording};
    // Whole seconds, as stored.
    SystemTime created = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    std::vector<Part> parts;
    std::optional<std::string> finalFile;
    std::vector<TrackStats> stats;
    std::vector<std::string> notes;
    std::optional<double> micDelaySeconds;
    std::optional<std::string> recordingID;
    std::optional<HostTime> hostOrigin;
    std::optional<std::vector<PauseRecord>> pauses;  // absent rather than empty when there are none
    std::optional<HostTime> hostEnd;
    std::optional<bool> reconstructed;

    bool operator==(const Manifest&) const = default;

    static constexpr const char* kFileName = "manifest.json";

    // The manifest of a session folder; nullopt when "manifest.json" is missing, unreadable or does not
    // decode. The version is not compared with anything.
    static std::optional<Manifest> load(const std::filesystem::path& dir);
    // Decodes manifest JSON text; nullopt when a required key is missing or of the wrong type.
    static std::optional<Manifest> decode(std::string_view text);
    // Pretty-printed JSON with sorted keys and escaped slashes; nullopt when a number is not finite.
    std::optional<std::string> encode() const;
    // Durable save: a uniquely named temporary "manifest.json.tmp…", fsync, rename. True when the new
    // file is in place; a failure leaves the previous file untouched and no temporary behind.
    bool save(const std::filesystem::path& dir) const;

    // "part-%04d.mov" for the given part number (numbered from 1).
    static std::string partFileName(std::int64_t number);
    // True for a name that stays inside the session folder: not empty, no "/", not "." or "..", no NUL.
    // Part and file names read from a manifest are used only when they pass.
    static bool isPlainFileName(std::string_view name);
    // A part file carries its own start on the recording's time line as its movie comment, so that a part
    // the manifest does not list (a save that failed on a full disk) is still placed where it belongs.
    // The comment for a part starting at `seconds`: "Lumbrevix part starting at 12.345678 s".
    static std::string partStartComment(double seconds);
    // The start read back from such a comment; nullopt for any other text or a start below 0.
    static std::optional<double> partStartFromComment(std::string_view comment);
    // The name of the next part: the count of listed parts plus 1.
    std::string nextPartFileName() const { return partFileName(static_cast<std::int64_t>(parts.size()) + 1); }
};

}  // namespace korvanto
