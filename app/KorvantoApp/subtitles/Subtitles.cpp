#include "app/KorvantoApp/subtitles/Subtitles.h"

#include <QString>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <sys/stat.h>

#include "platform/media/LevelEnvelope.h"
#include "platform/system/Files.h"

namespace korvanto::Subtitles {

namespace fs = std::filesystem;

namespace {

// The pause after a word that ends a phrase, seconds.
constexpr double phrasePause = 0.25;

// Spaces and tabs only: a word made of a line feed is kept.
bool blankWord(const std::string& text) {
    const QString q = QString::fromStdString(text);
    for (QChar c : q)
        if (c != QChar('\t') && c.category() != QChar::Separator_Space) return false;
    return true;
}

bool endsSentence(const std::string& text) {
    for (const char* end : {".", "!", "?", "\u2026"})
        if (text.ends_with(end)) return true;
    return false;
}

bool endsClause(const std::string& text) {
    return text.ends_with(",") || text.ends_with(";") || text.ends_with(":");
}

bool hasUpper(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

std::string caseWord(std::string word) {
    if (hasUpper(word)) return word;
    if (word == "i" || word.starts_with("i'")) word[0] = 'I';
    return word;
}

std::string capitalFirst(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
            return text;
        }
        if ((c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80) return text;
    }
    return text;
}

std::string joinedWords(const Segment& words, std::size_t from, std::size_t to, bool capitalize) {
    std::string text;
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) text += ' ';
        text += capitalize ? caseWord(words[i].text) : words[i].text;
    }
    return text;
}

std::vector<std::string> spaceSplit(const std::string& text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t space = text.find(' ', at);
        const std::size_t end = space == std::string::npos ? text.size() : space;
        if (end > at) words.push_back(text.substr(at, end - at));
        if (space == std::string::npos) break;
        at = space + 1;
    }
    return words;
}

std::string joinWords(const std::vector<std::string>& words, std::size_t from, std::size_t to) {
    std::string text;
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) text += ' ';
        text += words[i];
    }
    return text;
}

bool itemExists(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

int characters(const std::string& text) {
    const QString q = QString::fromStdString(text);
    if (q.isEmpty()) return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, q);
    int count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

std::string wrap(const std::string& text, const Rules& rules) {
    if (characters(text) <= rules.lineChars) return text;
    const auto words = spaceSplit(text);
    if (words.size() < 2) return text;
    std::size_t best = 1;
    int bestScore = std::numeric_limits<int>::max();
    for (std::size_t k = 1; k < words.size(); ++k) {
        const int score = std::max(characters(joinWords(words, 0, k)), characters(joinWords(words, k, words.size())));
        if (score < bestScore) {
            bestScore = score;
            best = k;
        }
    }
    return joinWords(words, 0, best) + "\n" + joinWords(words, best, words.size());
}

bool fits(const Segment& words, const Rules& rules) {
    if (words.size() <= 1) return true;
    const double duration = words.back().end - words.front().start;
    if (!(duration <= rules.maxDuration)) return false;
    const std::string text = joinedWords(words, 0, words.size(), false);
    if (characters(text) > rules.lineChars * rules.maxLines) return false;
    const std::string wrapped = wrap(text, rules);
    std::size_t at = 0;
    while (at <= wrapped.size()) {
        const std::size_t feed = wrapped.find('\n', at);
        const std::size_t end = feed == std::string::npos ? wrapped.size() : feed;
        if (end > at && characters(wrapped.substr(at, end - at)) > rules.lineChars) return false;
        if (feed == std::string::npos) break;
        at = feed + 1;
    }
    return true;
}

std::vector<Segment> balancedSplit(const Segment& words, const Rules& rules) {
    if (fits(words, rules)) return {words};
    std::size_t best = 1;
    int bestCost = std::numeric_limits<int>::max();
    for (std::size_t k = 1; k < words.size(); ++k) {
        int cost = std::max(characters(joinedWords(words, 0, k, false)), characters(joinedWords(words, k, words.size(), false)));
        if (endsClause(words[k - 1].text)) cost -= 8;
        if (cost < bestCost) {
            bestCost = cost;
            best = k;
        }
    }
    auto pieces = balancedSplit(Segment(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(best)), rules);
    auto rest = balancedSplit(Segment(words.begin() + static_cast<std::ptrdiff_t>(best), words.end()), rules);
    pieces.insert(pieces.end(), rest.begin(), rest.end());
    return pieces;
}

std::vector<SubtitleCue> cues(const std::vector<Segment>& segments, const Rules& rules) {
    std::vector<SubtitleCue> out;
    for (const Segment& segment : segments) {
        Segment kept;
        for (const TimedWord& w : segment)
            if (!blankWord(w.text)) kept.push_back(w);
        std::vector<Segment> runs;
        Segment current;
        for (const TimedWord& w : kept) {
            if (!current.empty()) {
                const TimedWord& first = current.front();
                const TimedWord& last = current.back();
                if (w.start - last.end >= rules.pauseBreak ||
                    (last.end - first.start >= 1.5 && endsSentence(last.text))) {
                    runs.push_back(std::move(current));
                    current.clear();
                }
            }
            current.push_back(w);
        }
        if (!current.empty()) runs.push_back(std::move(current));
        for (const Segment& run : runs) {
            for (const Segment& piece : balancedSplit(run, rules)) {
                if (piece.empty()) continue;
                SubtitleCue cue;
                cue.start = piece.front().start;
                cue.end = piece.back().end;
                if (!(cue.end > cue.start + 0.01)) cue.end = cue.start + 0.01;
                cue.text = wrap(joinedWords(piece, 0, piece.size(), rules.capitalize), rules);
                if (rules.capitalize) cue.text = capitalFirst(cue.text);
                out.push_back(std::move(cue));
            }
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const SubtitleCue& a, const SubtitleCue& b) { return a.start < b.start; });
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double next = i + 1 < out.size() ? out[i + 1].start : std::numeric_limits<double>::infinity();
        SubtitleCue& cue = out[i];
        if (cue.end - cue.start < rules.minDuration) cue.end = std::min(next, cue.start + rules.minDuration);
        if (cue.end > next) cue.end = next;
    }
    return out;
}

namespace {

// The loudness threshold of refinement: 12 dB over the tenth percentile of all levels, at least −60 dB.
double loudnessThreshold(const std::vector<float>& db) {
    std::vector<float> sorted = db;
    std::sort(sorted.begin(), sorted.end());
    return std::max(static_cast<double>(sorted[sorted.size() / 10]) + 12.0, -60.0);
}

// Level index of a time: truncated, clamped to 0 … n.
long levelIndex(double seconds, double hop, long n) {
    const double k = std::trunc(seconds / hop);
    if (!(k > 0)) return 0;
    return k >= static_cast<double>(n) ? n : static_cast<long>(k);
}

// Whether level `k` is there and at least `level` dB.
bool atLeast(const std::vector<float>& db, long k, double level) {
    return k >= 0 && k < static_cast<long>(db.size()) && static_cast<double>(db[static_cast<std::size_t>(k)]) >= level;
}

// Whether levels `k`, `k` + 1 and `k` + 2 are all at least `level` dB: sound, not a click.
bool threeAtLeast(const std::vector<float>& db, long k, double level) {
    return atLeast(db, k, level) && atLeast(db, k + 1, level) && atLeast(db, k + 2, level);
}

// The first of three levels in a row at least `level` dB that lie in [`lo`, `hi`).
std::optional<long> firstSound(const std::vector<float>& db, long lo, long hi, double level) {
    for (long k = lo; k + 2 < hi; ++k)
        if (threeAtLeast(db, k, level)) return k;
    return std::nullopt;
}

// A phrase's sound is judged against the phrase's own levels: loud is 12 dB over their tenth percentile
// but at least 20 dB under their loudest; an onset rises from 6 dB over that percentile; neither under
// the recording's own threshold. A recording whose pauses are digital silence has a threshold far under
// the room noise of its speech, and the recogniser runs a phrase's words on into that noise either way.
struct PhraseLevels {
    double loud = 0;
    double rise = 0;
};

PhraseLevels phraseLevels(const std::vector<float>& db, long from, long to, double threshold) {
    if (to <= from) return {threshold, threshold};
    std::vector<float> own(db.begin() + from, db.begin() + to);
    std::sort(own.begin(), own.end());
    const double floor = static_cast<double>(own[own.size() / 10]);
    return {std::max(threshold, std::min(floor + 12.0, static_cast<double>(own.back()) - 20.0)),
            std::max(threshold, floor + 6.0)};
}

// A phrase's end follows its sound (the phrase's levels from its first word, at most 3 s back).
// The end runs on while the sound continues (dips under 0.1 s bridged), by at most 0.6 s and never past
// `limit`; when the sound stopped before the end, the end is pulled back to the last three loud levels
// within the word (keeping at least 0.05 s of it, moving only by more than 0.05 s; a word without loud
// levels is left as heard).
void followSound(const Segment& words, std::size_t last, double limit, const std::vector<float>& db, double hop,
                 double threshold, TimedWord& word) {
    const long n = static_cast<long>(db.size());
    std::size_t first = last;
    while (first > 0 && words[first].start - words[first - 1].end < phrasePause) --first;
    const long from = levelIndex(std::max(words[first].start, word.end - 3.0), hop, n);
    const long to = levelIndex(word.end, hop, n);
    const double local = phraseLevels(db, from, to, threshold).loud;
    auto loud = [&](long k) { return atLeast(db, k, local); };

    const long stop = levelIndex(std::min(word.end + 0.6, limit), hop, n);
    std::optional<long> heard;
    if (loud(to - 1)) heard = to;
    for (long k = to; k < stop; ++k) {
        if (loud(k))
            heard = k + 1;
        else if (k - heard.value_or(to) >= 10)
            break;
    }
    if (heard) {
        if (static_cast<double>(*heard) * hop > word.end) word.end = static_cast<double>(*heard) * hop;
        return;
    }
    const long lo = levelIndex(word.start, hop, n);
    for (long k = to - 1; k >= lo; --k) {
        if (!threeAtLeast(db, k - 2, local)) continue;
        const double end = std::max(static_cast<double>(k + 1) * hop, word.start + 0.05);
        if (end < word.end - 0.05) word.end = end;
        return;
    }
}

}  // namespace

std::vector<Segment> withoutSilentWords(const std::vector<Segment>& segments, const LevelEnvelope& envelope) {
    const auto& db = envelope.db();
    const long n = static_cast<long>(db.size());
    if (n <= 10) return segments;
    const double threshold = loudnessThreshold(db);
    std::vector<Segment> out;
    for (const Segment& words : segments) {
        Segment kept;
        for (const TimedWord& w : words) {
            const long lo = levelIndex(w.start, envelope.hop(), n), hi = levelIndex(w.end, envelope.hop(), n);
            if (firstSound(db, lo, hi, threshold)) kept.push_back(w);
        }
        if (!kept.empty()) out.push_back(std::move(kept));
    }
    return out;
}

std::vector<Segment> refineOnsets(const std::vector<Segment>& segments, const LevelEnvelope& envelope) {
    const auto& db = envelope.db();
    const long n = static_cast<long>(db.size());
    if (n <= 10) return segments;
    const double h = envelope.hop();
    const double threshold = loudnessThreshold(db);
    auto index = [&](double seconds) { return levelIndex(seconds, h, n); };

    std::vector<Segment> refined = segments;
    for (Segment& words : refined) {
        for (std::size_t i = 0; i < words.size(); ++i) {
            TimedWord& w = words[i];
            // A phrase's first word (a segment's first, a word after a pause) and long words.
            const bool opens = i == 0 || words[i].start - words[i - 1].end >= phrasePause;
            if (!opens && !(w.end - w.start > 0.6)) continue;
            const long lo = index(w.start), hi = index(w.end);
            if (hi - lo < 4) continue;
            // A phrase's onset: the first three levels loud for the phrase (its words up to the next pause,
            // at most 3 s), and back over the levels rising to them.
            PhraseLevels own{threshold, threshold};
            if (opens) {
                std::size_t j = i;
                while (j + 1 < words.size() && words[j + 1].start - words[j].end < phrasePause) ++j;
                own = phraseLevels(db, lo, index(std::min(words[j].end, w.start + 3.0)), threshold);
            }
            const std::optional<long> sound = firstSound(db, lo, hi, own.loud);
            if (!sound) continue;
            long onset = *sound;
            while (opens && onset > lo && atLeast(db, onset - 1, own.rise)) --onset;
            const double candidate = std::max(static_cast<double>(onset) * h - 0.05, w.start);
            if (candidate > w.start + 0.05 && candidate < w.end - 0.05) w.start = candidate;
        }
        // Phrase ends: the segment's last word and every word before a pause.
        for (std::size_t i = 0; i < words.size(); ++i) {
            const bool last = i + 1 == words.size();
            if (!last && words[i + 1].start - words[i].end < phrasePause) continue;
            followSound(words, i, last ? std::numeric_limits<double>::infinity() : words[i + 1].start, db, h,
                        threshold, words[i]);
        }
    }
    for (std::size_t i = 0; i + 1 < refined.size(); ++i) {
        if (refined[i].empty() || refined[i + 1].empty()) continue;
        const double nextStart = refined[i + 1].front().start;
        if (nextStart < refined[i].back().end)
            refined[i].back().end = std::max(nextStart, segments[i].back().end);
    }
    return refined;
}

SidecarNames sidecars(const fs::path& video) {
    auto with = [&](const char* ext) {
        fs::path p = video;
        p.replace_extension(ext);
        return p;
    };
    return {with("srt"), with("vtt"), with("txt")};
}

std::vector<fs::path> existingSidecars(const fs::path& video) {
    const SidecarNames names = sidecars(video);
    std::vector<fs::path> found;
    for (const fs::path& p : {names.srt, names.vtt, names.txt})
        if (p != video && itemExists(p)) found.push_back(p);
    return found;
}

std::string timestamp(double seconds, char separator) {
    const long long ms = std::isnan(seconds) || seconds < 0 ? 0 : std::llround(seconds * 1000.0);
    const long long hours = ms / 3600000, minutes = ms / 60000 - hours * 60, secs = ms / 1000 - (ms / 60000) * 60;
    char text[64];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld%c%03lld", hours, minutes, secs, separator, ms % 1000);
    return text;
}

std::string srt(const std::vector<SubtitleCue>& list) {
    std::string out;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out += '\n';
        out += std::to_string(i + 1) + "\n" + timestamp(list[i].start, ',') + " --> " + timestamp(list[i].end, ',') +
               "\n" + list[i].text + "\n";
    }
    return out;
}

std::string vtt(const std::vector<SubtitleCue>& list) {
    std::string out = "WEBVTT\n\n";
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out += '\n';
        out += timestamp(list[i].start, '.') + " --> " + timestamp(list[i].end, '.') + "\n" + list[i].text + "\n";
    }
    return out;
}

std::string plainText(const std::vector<Segment>& segments, bool capitalize) {
    std::vector<std::string> paragraphs;
    const TimedWord* previousLast = nullptr;
    for (const Segment& segment : segments) {
        if (segment.empty()) continue;
        const std::string text = joinedWords(segment, 0, segment.size(), capitalize);
        if (!previousLast || segment.front().start - previousLast->end >= 2.0)
            paragraphs.push_back(capitalize ? capitalFirst(text) : text);
        else
            paragraphs.back() += " " + text;
        previousLast = &segment.back();
    }
    std::string out;
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        if (i > 0) out += "\n\n";
        out += paragraphs[i];
    }
    return out + "\n";
}

WriteOutcome write(const std::vector<Segment>& segments, const fs::path& video, bool transcript, bool capitalize) {
    Rules rules;
    rules.capitalize = capitalize;
    const auto list = cues(segments, rules);
    const SidecarNames names = sidecars(video);
    WriteOutcome outcome;
    auto put = [&](const fs::path& path, const std::string& text) {
        if (const int error = replaceFile(path, text, WriteMode::atomic)) {
            outcome.error = error;
            outcome.failed = path;
            return false;
        }
        outcome.written.push_back(path);
        return true;
    };
    if (!put(names.srt, srt(list)) || !put(names.vtt, vtt(list))) return outcome;
    if (transcript) put(names.txt, plainText(segments, capitalize));
    return outcome;
}

}  // namespace korvanto::Subtitles
