#pragma once
// Subtitles from timed words: cue building, onset refinement against a level envelope, and the sidecar
// files beside a video (.srt, .vtt and the plain transcript .txt), byte for byte.
//
// Pure functions except `Subtitles::write` and `existingSidecars`, which touch the file system; any
// thread (the subtitle center calls them from a worker). Text lengths are user-perceived characters.

#include <filesystem>
#include <string>
#include <vector>

namespace korvanto {

struct LevelEnvelope;

// One recognised word, seconds from the start of the media file; its text exactly as delivered.
struct TimedWord {
    std::string text;
    double start = 0;
    double end = 0;
    bool operator==(const TimedWord&) const = default;
};

struct SubtitleCue {
    double start = 0;
    double end = 0;
    std::string text;
    bool operator==(const SubtitleCue&) const = default;
};

using Segment = std::vector<TimedWord>;

namespace Subtitles {

struct Rules {
    int lineChars = 42;
    int maxLines = 2;
    double maxDuration = 6.0;
    double pauseBreak = 0.8;
    double minDuration = 0.7;
    // For engines whose words come lower-case and unpunctuated (PocketSphinx): each cue's first letter
    // and the pronoun "i" ("i'm", "i'll", …) are upper-cased. Cased words keep their letters.
    bool capitalize = false;
};

// Extended grapheme clusters of a UTF-8 text.
int characters(const std::string& text);

std::vector<SubtitleCue> cues(const std::vector<Segment>& segments, const Rules& rules = {});
std::vector<Segment> balancedSplit(const Segment& words, const Rules& rules = {});
bool fits(const Segment& words, const Rules& rules = {});
std::string wrap(const std::string& text, const Rules& rules = {});

// The starts of a phrase's first word (a segment's first, a word after a pause of 0.25 s) and of long
// words pulled onto the sound onsets of `envelope` (which covers the same audio from time zero); phrase
// ends (a segment's last word, a word before a pause) follow the sound: they run on while it continues and
// are pulled back when it stopped before them. A phrase's sound is judged against its own levels (see the
// .cpp). Same shape as the input.
std::vector<Segment> refineOnsets(const std::vector<Segment>& segments, const LevelEnvelope& envelope);
// The words heard where `envelope` has no sound onset (three loud levels) are dropped, and the segments
// left without words: a recogniser puts a word in a pause of digital silence now and then. Unchanged
// when the envelope has 10 levels or fewer.
std::vector<Segment> withoutSilentWords(const std::vector<Segment>& segments, const LevelEnvelope& envelope);

struct SidecarNames {
    std::filesystem::path srt, vtt, txt;
};
SidecarNames sidecars(const std::filesystem::path& video);
// The sidecars that exist, in the order .srt, .vtt, .txt (any kind of item counts).
std::vector<std::filesystem::path> existingSidecars(const std::filesystem::path& video);

// "01:02:03,457": negative and not-a-number seconds give zero; hours unlimited.
std::string timestamp(double seconds, char separator);
std::string srt(const std::vector<SubtitleCue>& cues);
std::string vtt(const std::vector<SubtitleCue>& cues);
// With `capitalize`, each paragraph and the pronoun "i" begin with a capital (see `Rules`).
std::string plainText(const std::vector<Segment>& segments, bool capitalize = false);

// Writes .srt, .vtt (and .txt when `transcript`) beside `video`, each replaced atomically. Returns the
// files written, or the errno of the first write that failed (the files before it stay).
struct WriteOutcome {
    std::vector<std::filesystem::path> written;
    int error = 0;
    std::filesystem::path failed;
};
WriteOutcome write(const std::vector<Segment>& segments, const std::filesystem::path& video, bool transcript,
                   bool capitalize = false);

}  // namespace Subtitles
}  // namespace korvanto
