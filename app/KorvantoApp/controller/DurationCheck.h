#pragma once
// The duration check of a delivered recording: measures each video and audio track of the file and
// compares it with the recording's own clock (pauses excluded); produces the English manifest line and,
// where it concerns the user, a localized notice. Never changes a file.
//
// `measure` reads the file through the media layer (libavformat) off the main thread; everything else is
// pure and runs anywhere.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/exec/Task.h"

namespace korvanto {

struct TrackLength {
    enum class Kind { video, audio };
    Kind kind = Kind::video;
    double seconds = 0;
    bool operator==(const TrackLength&) const = default;
};

// A track whose length deviates: by `deltaMs` whole milliseconds (negative: shorter than the clock).
struct DurationFinding {
    TrackLength::Kind kind = TrackLength::Kind::video;
    long long deltaMs = 0;
    bool operator==(const DurationFinding&) const = default;
};

struct DurationCheck {
    static constexpr double tolerance = 0.05;
    static constexpr double aacFrameSeconds = 1024.0 / 48000.0;
    // How much longer than the clock a track may be: the tolerance, plus one AAC frame of priming for
    // audio. A shortfall is allowed up to the tolerance for both kinds. The frame rate does not matter.
    static double allowedExcess(TrackLength::Kind kind, double fps);

    // The video and audio tracks of `file` in track order (other tracks skipped). A track's length is
    // the duration its container declares, or, where it declares none (fragmented files), the end of its
    // last packet (presentation time + duration). An unreadable file gives no tracks; a track without a
    // usable length is left out. Blocking; any thread but the main one.
    static std::vector<TrackLength> measureNow(const std::filesystem::path& file);
    // `measureNow` on a worker thread, resuming on the main thread.
    static Task<std::vector<TrackLength>> measure(std::filesystem::path file);

    static std::vector<DurationFinding> findings(double clock, const std::vector<TrackLength>& tracks, double fps);
    // "duration check: clock 12.000 s; video 12.000 s (+0 ms), audio 12.021 s (+21 ms); ok"
    static std::string note(double clock, const std::vector<TrackLength>& tracks, double fps);
    // The localized notice about a length deviation, or none.
    static std::optional<std::string> message(double clock, const std::vector<TrackLength>& tracks, double fps);
    // The localized notice about missing or silent sound, or none. `expectAudio`: the recording had a
    // microphone or the computer's sound on; `micNoInputSeconds` from the microphone watch.
    static std::optional<std::string> audioMessage(bool expectAudio, const std::vector<TrackLength>& tracks,
                                                   double micNoInputSeconds);
};

}  // namespace korvanto
