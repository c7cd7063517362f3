#pragma once
// Subtitles embedded into a copy of a video: the SubRip reader, the gap-free timeline of text samples,
// the 3GPP timed-text (tx3g) sample description and samples, language codes, which subtitle file
// belongs to a video, whether a video qualifies, the copy's name, and the embedding job (a remux that
// copies every video and audio track and adds the subtitle track last, then copies the sidecars).
//
// The job blocks (call it from a worker thread); everything else is pure or tests files; any thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/KorvantoApp/subtitles/Subtitles.h"

namespace korvanto {

// Why a subtitle file beside a video gave no subtitle.
struct SrtProblem {
    enum class Reason {
        unreadable,      // the file does not open or read (`systemError`)
        tooLarge,        // over the 64 MiB a subtitle file may have
        empty,           // nothing but white space
        notText,         // not UTF-8 text from `line` on
        noTiming,        // the block at `line` has no "-->" timing line
        badTime,         // the timing line at `line` holds a time that does not read
        endBeforeStart,  // the timing line at `line` ends where or before it starts
        noText,          // the block whose timing line is at `line` has no text
        // A cue that reads but that the video's subtitle track cannot show whole:
        afterEnd,  // it starts where or after the video ends (`videoEndMs`): left out
        tooShort,  // it lasts less than the track's step of 1 ms: left out
        cutAtEnd,  // it runs past the video's end (`videoEndMs`): shown until then
    };
    Reason reason = Reason::empty;
    int line = 0;         // counted from 1; 0 where no line applies
    int systemError = 0;  // unreadable only
    int block = 0;        // the block's own cue number in the file; 0 for the whole file or a block without one
    std::int64_t videoEndMs = 0;  // afterEnd, tooShort and cutAtEnd: where the video ends
    bool operator==(const SrtProblem&) const = default;
};

struct SubtitleEmbedError {
    enum class Kind { cannotWrite, noSubtitles, noVideo, cancelled, unreadableSubtitles };
    Kind kind = Kind::cannotWrite;
    std::string detail;                 // cannotWrite: the cause; unreadableSubtitles: the file's name
    std::optional<SrtProblem> problem;  // unreadableSubtitles only
    std::string description() const;
    bool operator==(const SubtitleEmbedError&) const = default;
};

namespace SubtitleEmbed {

// " (subtiitritega)", " (subtitled)": the endings of a subtitled copy.
const std::vector<std::string>& suffixes();
// One blank and the localized "(subtiitritega)".
std::string fileSuffix();

struct TimelineEntry {
    double start = 0, end = 0;
    std::string text;
    bool operator==(const TimelineEntry&) const = default;
};

// A cue as the file gives it: where it stands there (its cue number, 0 when it has none, and its
// timing line).
struct SrtCue {
    SubtitleCue cue;
    int block = 0;
    int line = 0;
    bool operator==(const SrtCue&) const = default;
};

std::optional<double> seconds(const std::string& text);
// The cues of a SubRip text, sorted by start (equal starts in file order). A block begins at a line
// after an empty line (or the file's first) that is a cue number or a timing line; the lines before its
// timing line are its number and are not shown. Its text runs to the next block: an empty line followed
// by other text continues it, as FFmpeg's reader (and so mpv and ffplay) reads it; empty lines inside a
// text are left out of it.
std::vector<SrtCue> readSRT(const std::string& text);
std::vector<SubtitleCue> parseSRT(const std::string& text);
// Why `parseSRT` finds no cue in the text: its first unusable block, or the first byte that is not
// UTF-8. Meant for a text that gave no cue.
SrtProblem srtProblem(const std::string& text);
// Every block `parseSRT` leaves out of a UTF-8 text, in file order (blank stretches between blocks are
// none); empty when every block gives a cue.
std::vector<SrtProblem> srtProblems(const std::string& text);
// Why a track of `duration` seconds cannot show a cue whole (afterEnd, tooShort, cutAtEnd), or nothing
// when it can. Times count in the track's whole milliseconds.
std::optional<SrtProblem::Reason> trackFit(const SubtitleCue& cue, double duration);
// One left-out block for the user: its number, its line and why, e.g. "lõik 1 (rida 1): pole ajarida".
std::string leftOutText(const SrtProblem& problem);
// Whether every problem is one of the file's own blocks that does not read (none of `trackFit`'s).
bool onlyUnreadableBlocks(const std::vector<SrtProblem>& problems);
// The gap-free text samples over `duration` seconds, in whole milliseconds: split at every start and end
// of a cue that `trackFit` lets in, each holding the texts of the cues shown then, one per line in the
// cues' order (overlapping cues are shown together); gaps hold the empty text.
std::vector<TimelineEntry> timeline(const std::vector<SubtitleCue>& cues, double duration);
// The 68-byte "tx3g" sample description for a picture of this size.
std::string textDescription(double width, double height);
std::string iso639_2(const std::string& tag);
// A text sample's bytes: 16-bit big-endian length, then at most 65 535 bytes of UTF-8.
std::string sampleBytes(const std::string& text);

std::optional<std::filesystem::path> subtitleSource(const std::filesystem::path& video);
bool canEmbed(const std::filesystem::path& video);
std::filesystem::path destination(const std::filesystem::path& video);

struct EmbedRequest {
    std::filesystem::path source, srt, destination;
    std::optional<std::string> languageTag;
    std::function<bool()> cancelled;       // any thread
    std::function<void(double)> progress;  // any thread; ≤ 0.99, then 1.0 once the copy is in place
};
// The finished copy (`destination`), or the failure. The copy is made as ".<name>.partial" beside the
// destination and moved there without replacing anything; no partial file is left on any way out
// except a failed final move.
struct EmbedOutcome {
    std::optional<std::filesystem::path> copy;
    std::optional<SubtitleEmbedError> error;
    // A copy made with the file's usable blocks only: the blocks left out, for the user to mend.
    std::vector<SrtProblem> leftOut;
};
EmbedOutcome embed(const EmbedRequest& request);

}  // namespace SubtitleEmbed
}  // namespace korvanto
