// On-device transcription of a recording against PocketSphinx's own command-line program.
//
// The material (`--minutes N`, default 4, fractions allowed): pocketsphinx-testdata's five LibriVox clips
// (read speech with their reference transcripts) and English sentences spoken by espeak-ng (its klatt2
// voice, as the subtitle tests use; flite is not installed here, so espeak-ng stands in for it), each
// after 1–3 s of digital silence, repeated in turn until N minutes are filled, in an MP4 (H.264 picture,
// AAC sound). Ours: `SystemSpeech::transcribe` on the MP4 with two decoders, the process held to two
// processors. Theirs: `pocketsphinx_continuous -infile` on the same sound decoded from the MP4 to a 16 kHz
// mono WAV (no time stamps), the same model, `-remove_silence no`. Prints the CPU seconds per minute of
// speech, the wall time and the word error rate of both (case ignored, a small normalisation table), the
// five clips' word error rate through our pipeline, and speech_cpu_vs_cli=<ours / theirs>.
// Sync: each piece's cues against where its speech begins and ends (found in the piece's own file), the
// first cue's start and the last cue's end, for the first and last pieces and the largest per minute;
// last line max_cue_offset_seconds=<the largest, in either direction> (target 0.25).

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/KorvantoApp/subtitles/Subtitles.h"
#include "app/KorvantoApp/subtitles/Transcribe.h"
#include "bench/support/BenchSupport.h"
#include "platform/speech/SpeechEngine.h"
#include "platform/speech/SpeechModels.h"

using namespace korvanto;
namespace fs = std::filesystem;

namespace {

const fs::path librivox = "/usr/share/pocketsphinx/test/data/librivox";
const fs::path model = "/usr/share/pocketsphinx/model/en-us";

const std::vector<std::string> sentences = {
    "hello world this is a test",
    "the speech recognition system works",
    "please open the door and close the window",
    "we will meet again in the morning",
    "the weather today is cold and windy",
    "she bought three apples at the market",
    "turn left at the next corner",
    "my brother plays the piano every evening",
    "the train leaves the station at noon",
    "can you send me the report by friday",
};

// Words for scoring: lower case, hyphens and punctuation as spaces, decoder markers and alternate
// pronunciation numbers ("read(2)") dropped, and a few spellings made one.
std::vector<std::string> normalWords(const std::string& text) {
    static const std::map<std::string, std::string> same = {
        {"mr", "mister"}, {"mrs", "missus"}, {"dr", "doctor"}, {"ok", "okay"}, {"st", "saint"}, {"till", "until"},
    };
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string token; in >> token;) {
        if (token[0] == '<' || token[0] == '[' || token[0] == '+') continue;
        if (const auto paren = token.find('('); paren != std::string::npos && paren > 0) token.resize(paren);
        std::string word;
        for (char c : token + " ") {
            if (std::isalnum(static_cast<unsigned char>(c)) || c == '\'') {
                word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            } else if (!word.empty()) {
                const auto it = same.find(word);
                out.push_back(it == same.end() ? word : it->second);
                word.clear();
            }
        }
    }
    return out;
}

// Word-level edit distance (substitutions, insertions, deletions).
std::size_t edits(const std::vector<std::string>& ref, const std::vector<std::string>& hyp) {
    std::vector<std::size_t> row(hyp.size() + 1);
    for (std::size_t j = 0; j <= hyp.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= ref.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= hyp.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (ref[i - 1] == hyp[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[hyp.size()];
}

double wer(const std::vector<std::string>& ref, const std::vector<std::string>& hyp) {
    return ref.empty() ? 0.0 : static_cast<double>(edits(ref, hyp)) / static_cast<double>(ref.size());
}

double duration(const fs::path& wav) {
    const auto ran = bench::runProgram({"soxi", "-D", wav.string()});
    return ran.exitCode == 0 ? std::atof(ran.output.c_str()) : 0.0;
}

struct Piece {
    fs::path wav;
    std::string text;
    double seconds = 0;
    bool clip = false;  // a LibriVox clip
    // Where its speech begins and ends, seconds from the piece's first sample.
    double speechFrom = 0, speechTo = 0;
};

// A 16-bit mono WAV's speech: the first and last run of three 10 ms levels at least 15 dB over the
// tenth percentile of its levels and within 40 dB of its loudest (the LibriVox clips' room noise lies
// about 45 dB down, espeak-ng's pauses are digital silence). False when the file cannot be read.
bool speechBounds(Piece& piece) {
    std::ifstream in(piece.wav, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto little = [&](std::size_t at, int n) {
        std::uint32_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
        return v;
    };
    std::size_t at = 12, data = 0, size = 0;
    while (at + 8 <= bytes.size()) {
        const std::size_t length = little(at + 4, 4);
        if (bytes.compare(at, 4, "data") == 0) {
            data = at + 8;
            size = std::min(length, bytes.size() - data);
            break;
        }
        at += 8 + length + (length & 1);
    }
    constexpr std::size_t hop = 160;
    if (!data || size < 2 * hop) return false;
    std::vector<double> db;
    for (std::size_t k = 0; (k + 1) * hop * 2 <= size; ++k) {
        double sum = 0;
        for (std::size_t i = 0; i < hop; ++i) {
            const double x = static_cast<std::int16_t>(little(data + 2 * (k * hop + i), 2)) / 32768.0;
            sum += x * x;
        }
        db.push_back(20 * std::log10(std::max(std::sqrt(sum / hop), 1e-7)));
    }
    std::vector<double> sorted = db;
    std::sort(sorted.begin(), sorted.end());
    const double threshold = std::max(sorted[sorted.size() / 10] + 15, sorted.back() - 40);
    auto loud = [&](std::size_t k) { return k + 2 < db.size() && db[k] >= threshold && db[k + 1] >= threshold && db[k + 2] >= threshold; };
    std::size_t first = 0, last = 0;
    while (first < db.size() && !loud(first)) ++first;
    for (std::size_t k = first; k < db.size(); ++k)
        if (loud(k)) last = k + 2;
    if (first >= db.size()) return false;
    piece.speechFrom = static_cast<double>(first * hop) / 16000;
    piece.speechTo = static_cast<double>((last + 1) * hop) / 16000;
    return true;
}

// The five clips with their transcripts ("<s> words </s> (id)" lines).
std::vector<Piece> clips() {
    std::vector<Piece> out;
    std::ifstream in(librivox / "transcription");
    for (std::string line; std::getline(in, line);) {
        const auto open = line.rfind('(');
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        Piece piece;
        piece.wav = librivox / (line.substr(open + 1, close - open - 1) + ".wav");
        piece.text = line.substr(0, open);
        piece.clip = true;
        out.push_back(piece);
    }
    return out;
}

struct Occurrence {
    const Piece* piece;
    double start;
};

}  // namespace

int main(int argc, char** argv) {
    double minutes = 4;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::strcmp(argv[i], "--minutes") == 0) minutes = std::max(0.1, std::atof(argv[i + 1]));
    if (!speech::pocketSphinxPresent()) {
        std::fprintf(stderr, "PocketSphinx's libraries are not installed\n");
        return 1;
    }
    const fs::path dir = fs::temp_directory_path() / ("transcribe_bench." + std::to_string(getpid()));
    fs::create_directories(dir);
    setenv("TMPDIR", dir.c_str(), 1);  // our temporary sound file goes here too
    auto fail = [&](const std::string& why) {
        std::fprintf(stderr, "%s\n", why.c_str());
        fs::remove_all(dir);
        return 1;
    };

    // The pieces: clips and spoken sentences in turn.
    std::vector<Piece> pieces;
    const auto read = clips();
    if (read.size() != 5) return fail("pocketsphinx-testdata's LibriVox clips are missing");
    for (std::size_t i = 0; i < std::max(read.size(), sentences.size()); ++i) {
        if (i < read.size()) pieces.push_back(read[i]);
        if (i < sentences.size()) {
            Piece piece;
            const fs::path raw = dir / ("said-" + std::to_string(i) + ".wav");
            piece.wav = dir / ("sentence-" + std::to_string(i) + ".wav");
            piece.text = sentences[i];
            if (bench::runProgram({"espeak-ng", "-v", "en-us+klatt2", "-s", "140", "-w", raw.string(), sentences[i]})
                        .exitCode != 0 ||
                bench::runProgram({"sox", raw.string(), "-r", "16000", "-c", "1", "-b", "16", piece.wav.string()})
                        .exitCode != 0)
                return fail("espeak-ng or sox could not speak a sentence");
            pieces.push_back(piece);
        }
    }
    for (auto& piece : pieces) {
        if ((piece.seconds = duration(piece.wav)) <= 0) return fail("soxi could not read " + piece.wav.string());
        if (!speechBounds(piece)) return fail("no speech found in " + piece.wav.string());
    }
    // Pauses of 1 to 3 s, in half seconds.
    std::vector<fs::path> pauses;
    for (int k = 0; k < 5; ++k) {
        pauses.push_back(dir / ("pause-" + std::to_string(k) + ".wav"));
        if (bench::runProgram({"sox", "-n", "-r", "16000", "-c", "1", "-b", "16", pauses.back().string(), "trim", "0",
                               std::to_string(1.0 + 0.5 * k)})
                .exitCode != 0)
            return fail("sox could not make silence");
    }
    std::vector<std::string> join = {"sox"};
    std::vector<Occurrence> said;
    double at = 0;
    for (std::size_t k = 0; at < minutes * 60; ++k) {
        const int pause = static_cast<int>((k * 3) % 5);
        const Piece& piece = pieces[k % pieces.size()];
        join.push_back(pauses[pause].string());
        join.push_back(piece.wav.string());
        at += 1.0 + 0.5 * pause;
        said.push_back({&piece, at});
        at += piece.seconds;
    }
    const fs::path speechWav = dir / "speech.wav", movie = dir / "speech.mp4", theirWav = dir / "theirs.wav";
    join.push_back(speechWav.string());
    if (bench::runProgram(join).exitCode != 0) return fail("sox could not join the pieces");
    if (bench::runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=10", "-i",
                           speechWav.string(), "-map", "0:v", "-map", "1:a", "-shortest", "-c:v", "libx264", "-preset",
                           "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "96k", movie.string()})
            .exitCode != 0)
        return fail("ffmpeg could not make the movie");
    if (bench::runProgram({"ffmpeg", "-v", "error", "-y", "-i", movie.string(), "-map", "0:a:0", "-ac", "1", "-ar",
                           "16000", "-c:a", "pcm_s16le", "-map_metadata", "-1", "-fflags", "+bitexact", "-flags:a",
                           "+bitexact", theirWav.string()})
            .exitCode != 0)
        return fail("ffmpeg could not decode the movie's sound");
    const double speechMinutes = at / 60;
    std::vector<std::string> reference;
    for (const auto& o : said)
        for (auto& w : normalWords(o.piece->text)) reference.push_back(w);
    std::printf("material: %.2f min, %zu pieces (%zu LibriVox clips, the rest espeak-ng sentences), %zu words\n",
                speechMinutes, said.size(),
                static_cast<std::size_t>(std::count_if(said.begin(), said.end(), [](auto& o) { return o.piece->clip; })),
                reference.size());

    // Ours: two decoders, the process held to two processors (threads inherit the mask).
    cpu_set_t before;
    CPU_ZERO(&before);
    sched_getaffinity(0, sizeof before, &before);
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int c = 0, n = 0; c < CPU_SETSIZE && n < 2; ++c)
        if (CPU_ISSET(c, &before)) {
            CPU_SET(c, &two);
            ++n;
        }
    sched_setaffinity(0, sizeof two, &two);
    SystemSpeech::TranscribeRequest request;
    request.media = movie;
    request.language = SpeechLanguage{"en-US"};
    request.engine = std::shared_ptr<speech::SpeechEngine>(speech::makePocketSphinxEngine());
    request.decoders = 2;
    const double cpu0 = bench::processCpuSeconds();
    auto start = std::chrono::steady_clock::now();
    const auto heard = SystemSpeech::transcribe(request);
    const double ourWall = bench::secondsSince(start);
    const double ourCpu = bench::processCpuSeconds() - cpu0;
    sched_setaffinity(0, sizeof before, &before);
    if (heard.error) return fail("ours failed: " + heard.error->description());
    std::vector<std::string> ourWords;
    std::vector<TimedWord> timed;
    for (const auto& segment : heard.segments)
        for (const auto& w : segment) {
            timed.push_back(w);
            for (auto& n : normalWords(w.text)) ourWords.push_back(n);
        }
    // The clips' words through our pipeline: the words that start within each clip's span.
    std::size_t clipEdits = 0, clipWords = 0;
    for (const auto& o : said) {
        if (!o.piece->clip) continue;
        std::vector<std::string> hyp;
        for (const auto& w : timed)
            if (w.start >= o.start - 0.3 && w.start < o.start + o.piece->seconds + 0.3)
                for (auto& n : normalWords(w.text)) hyp.push_back(n);
        const auto ref = normalWords(o.piece->text);
        clipEdits += edits(ref, hyp);
        clipWords += ref.size();
    }

    // Sync: each piece's cues (those starting within it, the pauses shared half and half with its
    // neighbours) against its speech, the first cue's start and the last cue's end.
    Subtitles::Rules rules;
    rules.capitalize = !heard.casedWords;
    const auto shown = Subtitles::cues(heard.segments, rules);
    struct Offset {
        double at, start, end;
        bool clip;
    };
    std::vector<Offset> offsets;
    std::size_t silent = 0;
    for (std::size_t i = 0; i < said.size(); ++i) {
        const auto& o = said[i];
        const double from = o.start + o.piece->speechFrom, to = o.start + o.piece->speechTo;
        const double lo = i == 0 ? 0.0 : (said[i - 1].start + said[i - 1].piece->speechTo + from) / 2;
        const double hi = i + 1 == said.size() ? at + 10 : (to + said[i + 1].start + said[i + 1].piece->speechFrom) / 2;
        const SubtitleCue *first = nullptr, *last = nullptr;
        for (const auto& cue : shown)
            if (cue.start >= lo && cue.start < hi) {
                if (!first) first = &cue;
                last = &cue;
            }
        if (!first) {
            ++silent;
            continue;
        }
        offsets.push_back({from, first->start - from, last->end - to, o.piece->clip});
    }
    double worst = 0, worstAt = 0;
    for (const auto& f : offsets)
        for (double e : {f.start, f.end})
            if (std::abs(e) > std::abs(worst)) {
                worst = e;
                worstAt = f.at;
            }
    std::printf("cue sync against each piece's speech (cue minus speech, seconds; + is late):\n");
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        const auto& f = offsets[i];
        if (i < 8 || i + 8 >= offsets.size())
            std::printf("  %-8s at %7.2f s: start %+.3f, end %+.3f\n", f.clip ? "clip" : "sentence", f.at, f.start, f.end);
        else if (i == 8)
            std::printf("  ...\n");
    }
    for (int m = 0; m * 60 < static_cast<int>(at); ++m) {
        double a = 0, b = 0;
        int n = 0;
        for (const auto& f : offsets)
            if (f.at >= m * 60 && f.at < (m + 1) * 60) {
                a = std::max(a, std::abs(f.start));
                b = std::max(b, std::abs(f.end));
                ++n;
            }
        if (n > 0)
            std::printf("  minute %2d: largest start offset %.3f s, end offset %.3f s\n", m + 1, a, b);
    }
    const auto stray = std::count_if(shown.begin(), shown.end(), [&](const SubtitleCue& cue) { return cue.start >= at + 10; });
    std::printf("pieces without a cue: %zu of %zu, cues after the sound's end: %zu; largest offset %+.3f s at %.1f s "
                "(target within 0.25 s)\n",
                silent, said.size(), static_cast<std::size_t>(stray), worst, worstAt);

    // Theirs.
    const auto ran = bench::runProgram({"pocketsphinx_continuous", "-infile", theirWav.string(), "-remove_silence", "no",
                                        "-hmm", (model / "en-us").string(), "-lm", (model / "en-us.lm.bin").string(),
                                        "-dict", (model / "cmudict-en-us.dict").string(), "-logfn", "/dev/null"});
    if (ran.exitCode != 0) return fail("pocketsphinx_continuous failed (package pocketsphinx): " + ran.errors);
    const auto theirWords = normalWords(ran.output);

    const double ourPerMinute = ourCpu / speechMinutes, theirPerMinute = ran.cpuSeconds / speechMinutes;
    const double ourWer = wer(reference, ourWords), theirWer = wer(reference, theirWords);
    std::printf("ours (SystemSpeech::transcribe, 2 decoders on 2 processors): %.2f CPU s per minute of speech, "
                "wall %.2f s, WER %.3f (%zu words)\n",
                ourPerMinute, ourWall, ourWer, ourWords.size());
    std::printf("theirs (pocketsphinx_continuous -infile, -remove_silence no): %.2f CPU s per minute of speech, "
                "wall %.2f s, WER %.3f (%zu words)\n",
                theirPerMinute, ran.seconds, theirWer, theirWords.size());
    std::printf("LibriVox clips through ours: WER %.3f over %zu words (target <= 0.30)\n",
                clipWords ? static_cast<double>(clipEdits) / static_cast<double>(clipWords) : 0.0, clipWords);
    std::printf("wall ours/theirs: %.2f (target <= 0.55); WER ours %s theirs\n", ran.seconds > 0 ? ourWall / ran.seconds : 0.0,
                ourWer <= theirWer ? "no worse than" : "worse than");
    fs::remove_all(dir);
    std::printf("speech_cpu_vs_cli=%.2f\n", theirPerMinute > 0 ? ourPerMinute / theirPerMinute : 0.0);
    std::printf("max_cue_offset_seconds=%.3f\n", std::abs(worst));
    return 0;
}
