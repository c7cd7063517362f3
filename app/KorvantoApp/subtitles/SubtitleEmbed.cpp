#include "app/KorvantoApp/subtitles/SubtitleEmbed.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <clocale>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <map>

#include "app/KorvantoApp/storage/SystemErrorText.h"
#include "app/KorvantoApp/text/Localizer.h"
#include "core/zoom/ZoomExporter.h"
#include "platform/media/MediaProbe.h"
#include "platform/media/SubtitleRemux.h"
#include "platform/system/Files.h"

namespace korvanto {

namespace fs = std::filesystem;

namespace {

std::string srtProblemText(const std::string& name, const SrtProblem& problem) {
    using Reason = SrtProblem::Reason;
    switch (problem.reason) {
        case Reason::unreadable:
            return Lf("Subtiitrifaili „%1$@“ ei saa lugeda: %2$@.", name, SystemErrorText::errnoText(problem.systemError));
        case Reason::tooLarge: return Lf("Subtiitrifail „%@“ on liiga suur (üle 64 MB).", name);
        case Reason::empty: return Lf("Subtiitrifail „%@“ on tühi.", name);
        case Reason::notText:
            return Lf("Subtiitrifaili „%1$@“ ei saa lugeda: real %2$@ ei ole UTF-8 tekst.", name, problem.line);
        case Reason::noTiming:
            return Lf("Subtiitrifaili „%1$@“ ei saa lugeda: real %2$@ algaval lõigul pole ajarida "
                      "(00:00:01,000 --> 00:00:02,000).",
                      name, problem.line);
        case Reason::badTime:
            return Lf("Subtiitrifaili „%1$@“ ei saa lugeda: real %2$@ on aeg, mida ei saa lugeda.", name, problem.line);
        case Reason::endBeforeStart:
            return Lf("Subtiitrifaili „%1$@“ ei saa lugeda: real %2$@ ei ole lõpuaeg algusest hilisem.", name,
                      problem.line);
        case Reason::noText:
            return Lf("Subtiitrifaili „%1$@“ ei saa lugeda: real %2$@ oleval lõigul pole teksti.", name, problem.line);
        case Reason::afterEnd:
        case Reason::tooShort:
        case Reason::cutAtEnd: break;  // cues that read: never why a whole file gives no subtitle
    }
    return {};
}

}  // namespace

std::string SubtitleEmbedError::description() const {
    switch (kind) {
        case Kind::cannotWrite: return detail;
        case Kind::noSubtitles: return L("Subtiitrifaili (.srt) ei leitud.");
        case Kind::noVideo: return L("Failis ei ole videorada.");
        case Kind::cancelled: return L("Katkestatud.");
        case Kind::unreadableSubtitles: return srtProblemText(detail, problem.value_or(SrtProblem{}));
    }
    return detail;
}

namespace SubtitleEmbed {

namespace {

bool somethingAt(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> srtSplit(const std::string& text, const std::string& by, bool dropEmpty) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (true) {
        const std::size_t hit = text.find(by, at);
        const std::string part = text.substr(at, hit == std::string::npos ? std::string::npos : hit - at);
        if (!dropEmpty || !part.empty()) parts.push_back(part);
        if (hit == std::string::npos) break;
        at = hit + by.size();
    }
    return parts;
}

std::string srtTrimmed(const std::string& text, const char* set) {
    const std::size_t first = text.find_first_not_of(set);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(set) - first + 1);
}

// strtod in the C locale, whatever locale the process runs in.
std::optional<double> cNumber(const std::string& text) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
    static const locale_t c = newlocale(LC_NUMERIC_MASK, "C", nullptr);
    char* end = nullptr;
    const double value = strtod_l(text.c_str(), &end, c);
    if (end != text.c_str() + text.size()) return std::nullopt;
    return value;
}

// Where the first byte that does not begin a whole UTF-8 character lies; nothing for valid text.
std::optional<std::size_t> firstInvalidUtf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > s.size()) return i;
        for (std::size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return i;
        i += len;
    }
    return std::nullopt;
}

bool validUtf8(const std::string& s) { return !firstInvalidUtf8(s); }

// CR LF as LF, byte-order marks removed: the text `parseSRT` cuts into blocks (lines keep their numbers).
std::string srtNormalized(const std::string& raw) {
    std::string text;
    text.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
        if (raw.compare(i, 3, "\xEF\xBB\xBF") == 0) {
            i += 2;
            continue;
        }
        text.push_back(raw[i]);
    }
    return text;
}

const char* const srtSpace = " \t\n\r\v\f";

// The subtitle file's problem when it cannot be read whole: its errno, too large, or gone meanwhile.
SrtProblem srtReadProblem(const fs::path& srt, std::uint64_t limit) {
    struct stat st {};
    if (::stat(srt.c_str(), &st) != 0) return {SrtProblem::Reason::unreadable, 0, errno};
    if (S_ISDIR(st.st_mode)) return {SrtProblem::Reason::unreadable, 0, EISDIR};
    if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > limit) return {SrtProblem::Reason::tooLarge};
    const int fd = ::open(srt.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return {SrtProblem::Reason::unreadable, 0, errno};
    ::close(fd);
    return {SrtProblem::Reason::unreadable, 0, EIO};
}

// One block of a SubRip text: from a line after an empty line (or the file's first) that is a cue
// number or a timing line, or any line after an empty line that ends a block without a timing line, up
// to the next such line. Lines count from 1.
struct SrtBlock {
    int firstLine = 0;   // its first line with words
    int number = 0;      // its cue number line, 0 when it has none (or one too long to be a number)
    int timingLine = 0;  // 0 without a timing line
    std::string timing;
    std::vector<std::string> text;  // the lines after the timing line, empty ones left out
};

std::optional<int> cueNumber(const std::string& trimmed) {
    if (trimmed.empty() || !std::all_of(trimmed.begin(), trimmed.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    int value = 0;
    const auto [end, error] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
    return error == std::errc() && end == trimmed.data() + trimmed.size() ? value : 0;
}

std::vector<SrtBlock> srtBlocks(const std::string& raw) {
    const auto lines = srtSplit(srtNormalized(raw), "\n", false);
    std::vector<SrtBlock> blocks;
    bool afterEmpty = true;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const int line = static_cast<int>(i) + 1;
        const std::string trimmed = srtTrimmed(lines[i], srtSpace);
        if (trimmed.empty()) {
            afterEmpty = true;
            continue;
        }
        const bool timing = lines[i].find("-->") != std::string::npos;
        const auto number = timing ? std::nullopt : cueNumber(trimmed);
        const bool begins = blocks.empty() || (afterEmpty && (timing || number || blocks.back().timingLine == 0));
        afterEmpty = false;
        if (begins) {
            blocks.push_back({line, number.value_or(0)});
            if (number) continue;
        }
        SrtBlock& block = blocks.back();
        if (block.timingLine != 0) {
            block.text.push_back(lines[i]);
        } else if (timing) {
            block.timingLine = line;
            block.timing = lines[i];
        }  // other lines before the timing line are not shown
    }
    return blocks;
}

// A block's start and end in seconds, when its timing line reads, starts at 0 or later and ends after.
std::optional<std::pair<double, double>> blockTimes(const SrtBlock& block) {
    if (block.timingLine == 0) return std::nullopt;
    const auto sides = srtSplit(block.timing, "-->", false);
    if (sides.size() != 2) return std::nullopt;
    const auto start = seconds(sides[0]), end = seconds(sides[1]);
    if (!start || !end || *start < 0 || !(*start < *end)) return std::nullopt;
    return std::pair{*start, *end};
}

std::string blockText(const SrtBlock& block) {
    std::string body;
    for (const std::string& line : block.text) body += (body.empty() ? "" : "\n") + line;
    return srtTrimmed(body, srtSpace);
}

// A cue's time in the track's whole milliseconds.
struct Span {
    std::int64_t start = 0, end = 0;
};
std::int64_t milliseconds(double seconds) { return std::llround(std::clamp(seconds * 1000, -1e15, 1e15)); }
Span millisecondsOf(const SubtitleCue& cue) { return {milliseconds(cue.start), milliseconds(cue.end)}; }
std::int64_t trackMilliseconds(double duration) { return duration >= 0.001 ? milliseconds(duration) : 0; }

// "00:00:03,000": a time as a SubRip file writes it.
std::string srtTime(std::int64_t ms) {
    char text[48];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld,%03lld", static_cast<long long>(ms / 3'600'000),
                  static_cast<long long>(ms / 60'000 % 60), static_cast<long long>(ms / 1000 % 60),
                  static_cast<long long>(ms % 1000));
    return text;
}

void putBE16(std::string& out, int value) {
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
    out.push_back(static_cast<char>(value & 0xFF));
}
void putBE32(std::string& out, std::uint32_t value) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

const std::vector<std::string>& suffixes() {
    static const std::vector<std::string> list = {" (subtiitritega)", " (subtitled)"};
    return list;
}

std::string fileSuffix() { return " " + L("(subtiitritega)"); }

std::optional<double> seconds(const std::string& text) {
    const auto words = srtSplit(srtTrimmed(text, " \t"), " ", true);
    std::string time = words.empty() ? std::string() : words.front();
    std::replace(time.begin(), time.end(), ',', '.');
    const auto pieces = srtSplit(time, ":", true);
    if (pieces.size() != 2 && pieces.size() != 3) return std::nullopt;
    std::vector<double> values;
    for (const auto& piece : pieces) {
        const auto value = cNumber(piece);
        if (!value) return std::nullopt;
        values.push_back(*value);
    }
    if (values.size() == 3) return values[0] * 3600 + values[1] * 60 + values[2];
    return values[0] * 60 + values[1];
}

std::vector<SrtCue> readSRT(const std::string& raw) {
    std::vector<SrtCue> cues;
    for (const SrtBlock& block : srtBlocks(raw)) {
        const auto times = blockTimes(block);
        const std::string text = blockText(block);
        if (!times || text.empty()) continue;
        cues.push_back({{times->first, times->second, text}, block.number, block.timingLine});
    }
    std::stable_sort(cues.begin(), cues.end(), [](const SrtCue& a, const SrtCue& b) { return a.cue.start < b.cue.start; });
    return cues;
}

std::vector<SubtitleCue> parseSRT(const std::string& raw) {
    std::vector<SubtitleCue> cues;
    for (SrtCue& cue : readSRT(raw)) cues.push_back(std::move(cue.cue));
    return cues;
}

SrtProblem srtProblem(const std::string& raw) {
    if (const auto bad = firstInvalidUtf8(raw))
        return {SrtProblem::Reason::notText,
                1 + static_cast<int>(std::count(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(*bad), '\n'))};
    const auto problems = srtProblems(raw);
    return problems.empty() ? SrtProblem{SrtProblem::Reason::empty} : problems.front();
}

std::vector<SrtProblem> srtProblems(const std::string& raw) {
    using Reason = SrtProblem::Reason;
    std::vector<SrtProblem> problems;
    for (const SrtBlock& block : srtBlocks(raw)) {
        if (block.timingLine == 0) {
            problems.push_back({Reason::noTiming, block.firstLine, 0, block.number});
            continue;
        }
        const auto sides = srtSplit(block.timing, "-->", false);
        const auto start = sides.size() == 2 ? seconds(sides[0]) : std::nullopt;
        const auto end = sides.size() == 2 ? seconds(sides[1]) : std::nullopt;
        if (!start || !end || *start < 0)
            problems.push_back({Reason::badTime, block.timingLine, 0, block.number});
        else if (!(*start < *end))
            problems.push_back({Reason::endBeforeStart, block.timingLine, 0, block.number});
        else if (blockText(block).empty())
            problems.push_back({Reason::noText, block.timingLine, 0, block.number});
    }
    return problems;
}

std::optional<SrtProblem::Reason> trackFit(const SubtitleCue& cue, double duration) {
    const Span span = millisecondsOf(cue);
    const std::int64_t trackEnd = trackMilliseconds(duration);
    if (span.start >= trackEnd) return SrtProblem::Reason::afterEnd;
    if (span.end <= span.start) return SrtProblem::Reason::tooShort;
    if (span.end > trackEnd) return SrtProblem::Reason::cutAtEnd;
    return std::nullopt;
}

std::string leftOutText(const SrtProblem& problem) {
    using Reason = SrtProblem::Reason;
    std::string why;
    switch (problem.reason) {
        case Reason::noTiming: why = L("pole ajarida (00:00:01,000 --> 00:00:02,000)"); break;
        case Reason::badTime: why = L("aega ei saa lugeda"); break;
        case Reason::endBeforeStart: why = L("lõpuaeg ei ole algusest hilisem"); break;
        case Reason::noText: why = L("pole teksti"); break;
        case Reason::afterEnd: why = Lf("algab pärast video lõppu (%@)", srtTime(problem.videoEndMs)); break;
        case Reason::tooShort: why = L("kestab alla millisekundi"); break;
        case Reason::cutAtEnd: why = Lf("kestab üle video lõpu ja on näha ainult selleni (%@)", srtTime(problem.videoEndMs)); break;
        default: break;
    }
    if (problem.block == 0) return Lf("rida %1$@: %2$@", problem.line, why);
    return Lf("lõik %1$@ (rida %2$@): %3$@", problem.block, problem.line, why);
}

bool onlyUnreadableBlocks(const std::vector<SrtProblem>& problems) {
    using Reason = SrtProblem::Reason;
    return std::none_of(problems.begin(), problems.end(), [](const SrtProblem& p) {
        return p.reason == Reason::afterEnd || p.reason == Reason::tooShort || p.reason == Reason::cutAtEnd;
    });
}

std::vector<TimelineEntry> timeline(const std::vector<SubtitleCue>& cues, double duration) {
    const std::int64_t trackEnd = trackMilliseconds(duration);
    struct Shown {
        Span span;
        const std::string* text;
    };
    std::vector<Shown> shown;
    std::vector<std::int64_t> cuts = {0, trackEnd};
    for (const SubtitleCue& cue : cues) {
        const auto fit = trackFit(cue, duration);
        if (fit == SrtProblem::Reason::afterEnd || fit == SrtProblem::Reason::tooShort) continue;
        Span span = millisecondsOf(cue);
        span.end = std::min(span.end, trackEnd);
        shown.push_back({span, &cue.text});
        cuts.push_back(span.start);
        cuts.push_back(span.end);
    }
    std::stable_sort(shown.begin(), shown.end(), [](const Shown& a, const Shown& b) { return a.span.start < b.span.start; });
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

    // One sweep over the cut points: the cues on screen between two of them, in the cues' order.
    std::vector<TimelineEntry> out;
    std::vector<const Shown*> onScreen;
    std::size_t next = 0;
    for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
        const std::int64_t from = cuts[k], to = cuts[k + 1];
        std::erase_if(onScreen, [from](const Shown* s) { return s->span.end <= from; });
        while (next < shown.size() && shown[next].span.start <= from) {
            if (shown[next].span.end > from) onScreen.push_back(&shown[next]);
            ++next;
        }
        std::string text;
        for (const Shown* s : onScreen) text += (text.empty() ? "" : "\n") + *s->text;
        if (text.empty() && !out.empty() && out.back().text.empty()) {
            out.back().end = static_cast<double>(to) / 1000;
            continue;
        }
        out.push_back({static_cast<double>(from) / 1000, static_cast<double>(to) / 1000, std::move(text)});
    }
    return out;
}

std::string textDescription(double width, double height) {
    const long w = std::clamp(std::lround(width), -32768L, 32767L);
    const long h = std::clamp(std::lround(height), -32768L, 32767L);
    const long font = std::clamp(std::max(std::lround(height * 0.05), 12L), 0L, 255L);
    const std::string fontName = "Helvetica";
    std::string d;
    putBE32(d, static_cast<std::uint32_t>(46 + 13 + fontName.size()));
    d += "tx3g";
    d.append(6, '\0');
    putBE16(d, 1);
    putBE32(d, 0);
    d.push_back(1);
    d.push_back(static_cast<char>(0xFF));
    putBE32(d, 0);
    putBE16(d, static_cast<int>(static_cast<long>(static_cast<double>(h) * 0.8)));
    putBE16(d, 0);
    putBE16(d, static_cast<int>(h));
    putBE16(d, static_cast<int>(w));
    putBE16(d, 0);
    putBE16(d, 0);
    putBE16(d, 1);
    d.push_back(0);
    d.push_back(static_cast<char>(font));
    putBE32(d, 0xFFFFFFFF);
    putBE32(d, static_cast<std::uint32_t>(13 + fontName.size()));
    d += "ftab";
    putBE16(d, 1);
    putBE16(d, 1);
    d.push_back(static_cast<char>(fontName.size()));
    d += fontName;
    return d;
}

std::string iso639_2(const std::string& tag) {
    static const std::map<std::string, std::string> codes = {
        {"et", "est"}, {"en", "eng"}, {"fi", "fin"}, {"sv", "swe"}, {"de", "deu"}, {"fr", "fra"}, {"es", "spa"},
        {"ru", "rus"}, {"lv", "lav"}, {"lt", "lit"}, {"nb", "nob"}, {"no", "nor"}, {"da", "dan"}, {"nl", "nld"},
        {"pl", "pol"}, {"pt", "por"}, {"ja", "jpn"}, {"zh", "zho"}, {"ko", "kor"}, {"uk", "ukr"}, {"it", "ita"}};
    std::string prefix = tag.substr(0, tag.find_first_of("-_"));
    std::transform(prefix.begin(), prefix.end(), prefix.begin(), [](unsigned char c) { return std::tolower(c); });
    const auto it = codes.find(prefix);
    return it == codes.end() ? "und" : it->second;
}

std::string sampleBytes(const std::string& text) {
    const std::size_t n = std::min<std::size_t>(text.size(), 65535);
    std::string out;
    putBE16(out, static_cast<int>(n));
    out.append(text, 0, n);
    return out;
}

std::optional<fs::path> subtitleSource(const fs::path& video) {
    fs::path own = video;
    own.replace_extension("srt");
    if (somethingAt(own)) return own;
    std::string stem = video.stem().string();
    for (const std::string& ending : ZoomExporter::suffixes()) {
        if (!stem.ends_with(ending)) continue;
        stem.resize(stem.size() - ending.size());
        const fs::path candidate = video.parent_path() / (stem + ".srt");
        if (somethingAt(candidate)) return candidate;
    }
    return std::nullopt;
}

bool canEmbed(const fs::path& video) {
    std::string ext = video.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext != ".mp4" && ext != ".mov" && ext != ".m4v") return false;
    if (!subtitleSource(video)) return false;
    const std::string stem = video.stem().string();
    for (const auto& suffix : suffixes())
        if (stem.ends_with(suffix)) return false;
    return true;
}

fs::path destination(const fs::path& video) {
    const std::string base = video.stem().string(), ext = video.extension().string();
    const std::string suffix = fileSuffix();
    for (int n = 1;; ++n) {
        const fs::path candidate =
            video.parent_path() / (base + suffix + (n == 1 ? std::string() : " " + std::to_string(n)) + ext);
        fs::path srt = candidate;
        srt.replace_extension("srt");
        if (!somethingAt(candidate) && !somethingAt(srt)) return candidate;
    }
}

EmbedOutcome embed(const EmbedRequest& request) {
    EmbedOutcome outcome;
    auto fail = [&](SubtitleEmbedError::Kind kind, std::string detail = {}) {
        outcome.error = SubtitleEmbedError{kind, std::move(detail)};
        return outcome;
    };
    constexpr std::uint64_t srtLimit = std::uint64_t{64} << 20;
    auto unreadable = [&](SrtProblem problem) {
        outcome.error = SubtitleEmbedError{SubtitleEmbedError::Kind::unreadableSubtitles,
                                           request.srt.filename().string(), problem};
        return outcome;
    };
    const auto text = readFile(request.srt, srtLimit);
    if (!text) {
        const SrtProblem problem = srtReadProblem(request.srt, srtLimit);
        if (problem.reason == SrtProblem::Reason::unreadable && problem.systemError == ENOENT)
            return fail(SubtitleEmbedError::Kind::noSubtitles);
        return unreadable(problem);
    }
    const auto read = validUtf8(*text) ? readSRT(*text) : std::vector<SrtCue>{};
    if (read.empty()) return unreadable(srtProblem(*text));

    MediaError probeError;
    const auto info = media::MediaProbe::probe(request.source, {}, &probeError);
    if (!info) return fail(SubtitleEmbedError::Kind::cannotWrite, probeError.text);
    const media::ProbedStream* video = info->firstVideo();
    if (!video) return fail(SubtitleEmbedError::Kind::noVideo);

    // The usable blocks are embedded; the ones left out, and the cues the track cannot show whole, go
    // with the outcome in file order, so the copy is never taken for the whole file.
    std::vector<SubtitleCue> cues;
    outcome.leftOut = srtProblems(*text);
    for (const SrtCue& cue : read) {
        cues.push_back(cue.cue);
        if (const auto fit = trackFit(cue.cue, info->durationSeconds))
            outcome.leftOut.push_back({*fit, cue.line, 0, cue.block, trackMilliseconds(info->durationSeconds)});
    }
    std::stable_sort(outcome.leftOut.begin(), outcome.leftOut.end(),
                     [](const SrtProblem& a, const SrtProblem& b) { return a.line < b.line; });

    const fs::path partial = ZoomExporter::partial(request.destination);
    std::error_code ignored;
    fs::remove(partial, ignored);
    std::string ext = request.destination.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });

    media::SubtitleRemuxRequest remux;
    remux.source = request.source;
    remux.output = partial;
    remux.quickTime = ext == ".mov";
    remux.sampleEntry = textDescription(video->width, video->height).substr(16);
    remux.language = iso639_2(request.languageTag && !request.languageTag->empty() ? *request.languageTag : "und");
    for (const auto& entry : timeline(cues, info->durationSeconds)) {
        const std::int64_t start = milliseconds(entry.start);
        remux.samples.push_back({start, milliseconds(entry.end) - start, sampleBytes(entry.text)});
    }
    remux.cancelled = request.cancelled;
    remux.progress = request.progress;
    const auto done = media::remuxWithSubtitles(remux);
    switch (done.kind) {
        case media::SubtitleRemuxOutcome::Kind::noVideo: fs::remove(partial, ignored); return fail(SubtitleEmbedError::Kind::noVideo);
        case media::SubtitleRemuxOutcome::Kind::cancelled: fs::remove(partial, ignored); return fail(SubtitleEmbedError::Kind::cancelled);
        case media::SubtitleRemuxOutcome::Kind::failed:
            fs::remove(partial, ignored);
            return fail(SubtitleEmbedError::Kind::cannotWrite, done.message);
        case media::SubtitleRemuxOutcome::Kind::done: break;
    }
    if (request.cancelled && request.cancelled()) {
        fs::remove(partial, ignored);
        return fail(SubtitleEmbedError::Kind::cancelled);
    }
    if (const int error = moveNoReplace(partial, request.destination))
        return fail(SubtitleEmbedError::Kind::cannotWrite, errnoText(error));
    auto copySidecar = [&](const fs::path& from, const char* extension) {
        fs::path to = request.destination;
        to.replace_extension(extension);
        if (const auto bytes = readFile(from, std::uint64_t{64} << 20)) replaceFile(to, *bytes, WriteMode::atomic);
    };
    copySidecar(request.srt, "srt");
    fs::path vtt = request.srt;
    vtt.replace_extension("vtt");
    if (somethingAt(vtt)) copySidecar(vtt, "vtt");
    if (request.progress) request.progress(1.0);
    outcome.copy = request.destination;
    return outcome;
}

}  // namespace SubtitleEmbed
}  // namespace korvanto
