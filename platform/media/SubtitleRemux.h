#pragma once
// A copy of a movie with a timed-text subtitle track added: every video stream, then every audio
// stream, copied packet by packet (no decoding) with their rotation and language, and last one
// "mov_text" (3GPP timed text, tx3g) stream made of ready samples. MP4 and QuickTime containers.
//
// Blocking; any thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace korvanto::media {

struct TextSample {
    std::int64_t startMs = 0;
    std::int64_t durationMs = 0;
    std::string bytes;  // a 16-bit big-endian length and the UTF-8 text
};

struct SubtitleRemuxRequest {
    std::filesystem::path source;
    std::filesystem::path output;  // written as it is named; any file there is replaced
    bool quickTime = false;        // the QuickTime container ("mov"), else MPEG-4
    std::string sampleEntry;       // the text sample description's bytes after its first 16 (display flags on)
    std::string language;          // ISO 639-2, "und" when unknown
    std::vector<TextSample> samples;
    std::function<bool()> cancelled;    // asked before every packet
    std::function<void(double)> progress;  // share of the first video stream copied, at most 0.99
};

struct SubtitleRemuxOutcome {
    enum class Kind { done, noVideo, cancelled, failed };
    Kind kind = Kind::done;
    std::string message;  // FFmpeg's text when failed
};

SubtitleRemuxOutcome remuxWithSubtitles(const SubtitleRemuxRequest& request);

}  // namespace korvanto::media
