#include "app/KorvantoApp/subtitles/SubtitleEmbed.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cerrno>
#include <cmath>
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

std::vector<SubtitleCue> parseSRT(const std::string& raw) {
    const std::string text = srtNormalized(raw);
    std::vector<SubtitleCue> cues;
    for (const std::string& block : srtSplit(text, "\n\n", false)) {
        const auto lines = srtSplit(block, "\n", false);
        std::size_t timing = lines.size();
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find("-->") != std::string::npos) {
                timing = i;
                break;
            }
        if (timing == lines.size()) continue;
        const auto sides = srtSplit(lines[timing], "-->", false);
        if (sides.size() != 2) continue;
        const auto start = seconds(sides[0]), end = seconds(sides[1]);
        if (!start || !end || !(*start < *end)) continue;
        std::string body;
        for (std::size_t i = timing + 1; i < lines.size(); ++i) body += (i > timing + 1 ? "\n" : "") + lines[i];
        body = srtTrimmed(body, " \t\n\r\v\f");
        if (body.empty()) continue;
        cues.push_back({*start, *end, body});
    }
    std::stable_sort(cues.begin(), cues.end(), [](const SubtitleCue& a, const SubtitleCue& b) { return a.start < b.start; });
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
    const std::string text = srtNormalized(raw);
    std::vector<SrtProblem> problems;
    int line = 1, number = 0;
    for (const std::string& block : srtSplit(text, "\n\n", false)) {
        const int first = line;
        line += static_cast<int>(std::count(block.begin(), block.end(), '\n')) + 2;
        if (srtTrimmed(block, srtSpace).empty()) continue;  // blank lines between blocks are no problem
        ++number;
        const auto lines = srtSplit(block, "\n", false);
        std::size_t timing = lines.size(), firstWords = lines.size();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (firstWords == lines.size() && !srtTrimmed(lines[i], srtSpace).empty()) firstWords = i;
            if (lines[i].find("-->") != std::string::npos) {
                timing = i;
                break;
            }
        }
        if (timing == lines.size()) {
            problems.push_back({Reason::noTiming, first + static_cast<int>(firstWords), 0, number});
            continue;
        }
        const int at = first + static_cast<int>(timing);
        const auto sides = srtSplit(lines[timing], "-->", false);
        const auto start = sides.size() == 2 ? seconds(sides[0]) : std::nullopt;
        const auto end = sides.size() == 2 ? seconds(sides[1]) : std::nullopt;
        std::string body;
        for (std::size_t i = timing + 1; i < lines.size(); ++i) body += lines[i];
        if (!start || !end)
            problems.push_back({Reason::badTime, at, 0, number});
        else if (!(*start < *end))
            problems.push_back({Reason::endBeforeStart, at, 0, number});
        else if (srtTrimmed(body, srtSpace).empty())
            problems.push_back({Reason::noText, at, 0, number});
    }
    return problems;
}

std::string leftOutText(const SrtProblem& problem) {
    using Reason = SrtProblem::Reason;
    std::string why;
    switch (problem.reason) {
        case Reason::noTiming: why = L("pole ajarida (00:00:01,000 --> 00:00:02,000)"); break;
        case Reason::badTime: why = L("aega ei saa lugeda"); break;
        case Reason::endBeforeStart: why = L("lõpuaeg ei ole algusest hilisem"); break;
        case Reason::noText: why = L("pole teksti"); break;
        default: break;
    }
    return Lf("lõik %1$@ (rida %2$@): %3$@", problem.block, problem.line, why);
}

std::vector<TimelineEntry> timeline(const std::vector<SubtitleCue>& cues, double duration) {
    std::vector<TimelineEntry> out;
    double t = 0;
    for (std::size_t i = 0; i < cues.size(); ++i) {
        const double s = std::max(cues[i].start, t);
        double e = std::min(cues[i].end, duration);
        if (i + 1 < cues.size()) e = std::min(e, cues[i + 1].start);
        if (e - s >= 0.04) {
            if (s - t >= 0.001) out.push_back({t, s, ""});
            out.push_back({s, e, cues[i].text});
            t = e;
        }
    }
    if (duration - t >= 0.001) out.push_back({t, duration, ""});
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
    const auto cues = validUtf8(*text) ? parseSRT(*text) : std::vector<SubtitleCue>{};
    if (cues.empty()) return unreadable(srtProblem(*text));
    // The usable blocks are embedded; the ones left out go with the outcome, so the copy is never taken
    // for the whole file.
    outcome.leftOut = srtProblems(*text);

    MediaError probeError;
    const auto info = media::MediaProbe::probe(request.source, {}, &probeError);
    if (!info) return fail(SubtitleEmbedError::Kind::cannotWrite, probeError.text);
    const media::ProbedStream* video = info->firstVideo();
    if (!video) return fail(SubtitleEmbedError::Kind::noVideo);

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
        const std::int64_t start = std::llround(entry.start * 1000), duration = std::llround((entry.end - entry.start) * 1000);
        remux.samples.push_back({start, duration, sampleBytes(entry.text)});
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
