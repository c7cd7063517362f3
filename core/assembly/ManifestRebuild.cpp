#include "core/assembly/ManifestRebuild.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <ctime>
#include <string_view>

#include "core/assembly/Assembler.h"
#include "core/assembly/PartRepair.h"
#include "core/session/SessionBusy.h"
#include "core/session/SessionLease.h"
#include "platform/media/Composition.h"
#include "platform/system/Files.h"

namespace korvanto::ManifestRebuild {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Names in a folder, "." and ".." left out; nullopt when it cannot be listed.
std::optional<std::vector<std::string>> listNames(const std::filesystem::path& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return std::nullopt;
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(d)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    ::closedir(d);
    return names;
}

bool manifestDecodes(const std::filesystem::path& dir) { return Manifest::load(dir).has_value(); }

// ---- Salvage scanners: linear, non-recursive readers of single values out of damaged JSON text. ----

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::size_t skipSpace(std::string_view text, std::size_t at) {
    while (at < text.size() && isSpace(text[at])) ++at;
    return at;
}

// After a key at `at` (just past its closing quote): optional blanks, ":", optional blanks. The position
// of the value, or npos.
std::size_t afterColon(std::string_view text, std::size_t at) {
    at = skipSpace(text, at);
    if (at >= text.size() || text[at] != ':') return std::string_view::npos;
    return skipSpace(text, at + 1);
}

template <typename Pred>
std::size_t runOf(std::string_view text, std::size_t at, Pred pred) {
    std::size_t end = at;
    while (end < text.size() && pred(text[end])) ++end;
    return end;
}

bool isNumberChar(char c) { return isDigit(c) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'; }

std::optional<double> readDouble(std::string_view text) {
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "key": "<run of allowed characters>" — the run, for the first occurrence that has this shape.
template <typename Pred>
std::optional<std::string_view> firstQuotedValue(std::string_view text, std::string_view quotedKey, Pred allowed,
                                                 std::size_t minLength, std::size_t maxLength) {
    for (std::size_t at = text.find(quotedKey); at != std::string_view::npos; at = text.find(quotedKey, at + 1)) {
        std::size_t value = afterColon(text, at + quotedKey.size());
        if (value == std::string_view::npos || value >= text.size() || text[value] != '"') continue;
        std::size_t end = runOf(text, value + 1, allowed);
        std::size_t length = end - value - 1;
        if (length < minLength || length > maxLength || end >= text.size() || text[end] != '"') continue;
        return text.substr(value + 1, length);
    }
    return std::nullopt;
}

std::optional<std::string_view> firstCreated(std::string_view text) {
    return firstQuotedValue(text, "\"created\"", [](char c) {
        return isDigit(c) || c == 'T' || c == ':' || c == '-' || c == '+' || c == 'Z';
    }, 1, std::string_view::npos);
}

std::optional<std::string_view> firstRecordingID(std::string_view text) {
    return firstQuotedValue(text, "\"recordingID\"", [](char c) {
        return isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_' || c == '.';
    }, 1, 128);
}

// "micDelaySeconds": <number> followed by blanks and one of ",", "}" or a line break.
std::optional<std::string_view> firstMicDelay(std::string_view text) {
    constexpr std::string_view key = "\"micDelaySeconds\"";
    for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
        std::size_t value = afterColon(text, at + key.size());
        if (value == std::string_view::npos) continue;
        std::size_t end = runOf(text, value, isNumberChar);
        if (end == value) continue;
        std::size_t next = skipSpace(text, end);
        bool newline = text.substr(end, next - end).find('\n') != std::string_view::npos;
        if ((next < text.size() && (text[next] == ',' || text[next] == '}')) || newline)
            return text.substr(value, end - value);
    }
    return std::nullopt;
}

struct StartMatch {
    std::string_view file;
    std::string_view seconds;
};

// Every `"file": "part-NNNN.mov", "startSeconds": <number>,` in text order.
std::vector<StartMatch> partStarts(std::string_view text) {
    constexpr std::string_view key = "\"file\"";
    constexpr std::string_view startKey = "\"startSeconds\"";
    std::vector<StartMatch> matches;
    std::size_t at = text.find(key);
    while (at != std::string_view::npos) {
        std::size_t end = std::string_view::npos;
        std::size_t value = afterColon(text, at + key.size());
        if (value != std::string_view::npos && value < text.size() && text[value] == '"' &&
            text.substr(value + 1, 5) == "part-") {
            std::size_t digits = value + 6;
            std::size_t digitsEnd = runOf(text, digits, isDigit);
            std::size_t count = digitsEnd - digits;
            if (count >= 4 && count <= 9 && text.substr(digitsEnd, 5) == ".mov\"") {
                std::string_view file = text.substr(value + 1, digitsEnd + 4 - value - 1);
                std::size_t comma = skipSpace(text, digitsEnd + 5);
                if (comma < text.size() && text[comma] == ',') {
                    std::size_t k = skipSpace(text, comma + 1);
                    if (text.substr(k, startKey.size()) == startKey) {
                        std::size_t number = afterColon(text, k + startKey.size());
                        if (number != std::string_view::npos) {
                            std::size_t numberEnd = runOf(text, number, isNumberChar);
                            std::size_t tail = skipSpace(text, numberEnd);
                            if (numberEnd > number && tail < text.size() && text[tail] == ',') {
                                matches.push_back({file, text.substr(number, numberEnd - number)});
                                end = tail + 1;
                            }
                        }
                    }
                }
            }
        }
        at = text.find(key, end != std::string_view::npos ? end : at + 1);
    }
    return matches;
}

// Salvage candidates: "manifest.json", "manifest.json.tmp", then other "manifest.json*" names descending.
std::vector<std::string> salvageCandidates(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& name : listNames(dir).value_or(std::vector<std::string>{}))
        if (startsWith(name, "manifest.json")) names.push_back(name);
    auto rank = [](const std::string& name) {
        return name == "manifest.json" ? 0 : name == "manifest.json.tmp" ? 1 : 2;
    };
    std::stable_sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        if (rank(a) != rank(b)) return rank(a) < rank(b);
        return a > b;
    });
    return names;
}

std::string join(const std::vector<std::string>& items, const std::string& separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? separator : "") + items[i];
    return out;
}

}  // namespace

bool isSessionFolderName(const std::string& name) {
    // "yyyy-MM-dd HH.mm.ss"
    static constexpr std::string_view shape = "dddd-dd-dd dd.dd.dd";
    if (name.size() < shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == 'd' ? !isDigit(name[i]) : name[i] != shape[i]) return false;
    }
    if (name.size() == shape.size()) return true;
    std::string_view rest = std::string_view(name).substr(shape.size());
    if (rest.size() < 2 || rest.size() > 7 || rest[0] != ' ' || rest[1] < '1' || rest[1] > '9') return false;
    return std::all_of(rest.begin() + 1, rest.end(), isDigit);
}

std::optional<std::int64_t> partNumber(const std::string& name) {
    std::string_view text = name;
    if (!startsWith(text, "part-") || text.size() < 9 || text.substr(text.size() - 4) != ".mov") return std::nullopt;
    std::string_view digits = text.substr(5, text.size() - 9);
    if (digits.size() < 4 || digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), isDigit))
        return std::nullopt;
    std::int64_t number = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), number);
    return number;
}

bool isQuickTimeMovie(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char head[12];
    std::size_t got = 0;
    while (got < sizeof head) {
        ssize_t n = ::read(fd, head + got, sizeof head - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return got == sizeof head && std::string_view(head + 4, 8) == "ftypqt  ";
}

bool looksLikeOurSession(const std::filesystem::path& dir) {
    if (!isSessionFolderName(dir.filename().string())) return false;
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    auto names = listNames(dir);
    if (!names) return false;
    // "take.json" ties a file of a multi-file take to its take.
    static constexpr std::string_view exactNames[] = {"final.mp4", "mix.mp4", "delivered.json", "activity.jsonl",
                                                      "zoom-edits.json", "take.json"};
    bool validPart = false;
    for (const auto& name : *names) {
        const std::filesystem::path entry = dir / name;
        struct stat entryInfo {};
        const bool statted = ::lstat(entry.c_str(), &entryInfo) == 0;
        if (statted && S_ISDIR(entryInfo.st_mode)) return false;
        if (name[0] == '.') continue;
        const bool isPart = partNumber(name).has_value();
        const bool known = isPart || startsWith(name, "manifest.json") ||
                           std::find(std::begin(exactNames), std::end(exactNames), name) != std::end(exactNames) ||
                           startsWith(name, "mix.mp4.sb-") || startsWith(name, "final.mp4.sb-");
        if (!known) return false;
        if (!validPart && isPart && statted && S_ISREG(entryInfo.st_mode) && entryInfo.st_size >= 1 &&
            isQuickTimeMovie(entry))
            validPart = true;
    }
    return validPart;
}

std::vector<std::string> partFiles(const std::filesystem::path& dir) {
    std::vector<std::pair<std::int64_t, std::string>> parts;
    for (const auto& name : listNames(dir).value_or(std::vector<std::string>{}))
        if (auto number = partNumber(name)) parts.emplace_back(*number, name);
    std::sort(parts.begin(), parts.end());
    std::vector<std::string> names;
    for (auto& [number, name] : parts) names.push_back(std::move(name));
    return names;
}

std::optional<double> partStartOnDisk(const std::filesystem::path& file) {
    auto comment = movieComment(file);
    if (!comment) return std::nullopt;
    return Manifest::partStartFromComment(*comment);
}

std::vector<Manifest::Part> partsWithUnlisted(const std::filesystem::path& dir, const Manifest& manifest,
                                              std::vector<std::string>* adopted) {
    std::vector<Manifest::Part> parts = manifest.parts;
    auto listed = [&](const std::string& name) {
        return std::any_of(parts.begin(), parts.end(), [&](const Manifest::Part& p) { return p.file == name; });
    };
    for (const std::string& name : partFiles(dir)) {
        if (listed(name)) continue;
        const std::int64_t number = partNumber(name).value_or(0);
        // After the last listed part with a lower number (the writer numbers parts in time order).
        std::size_t at = 0;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            auto other = partNumber(parts[i].file);
            if (other && *other < number) at = i + 1;
        }
        std::optional<double> start = partStartOnDisk(dir / name);
        if (!start) {
            start = 0;
            if (at > 0) {
                const Manifest::Part& before = parts[at - 1];
                double length = 0;
                if (Manifest::isPlainFileName(before.file))
                    length = movieDurationSeconds(dir / before.file).value_or(0);
                if (!(std::isfinite(length) && length > 0)) length = 0;
                start = before.startSeconds + length;
            }
        }
        parts.insert(parts.begin() + static_cast<std::ptrdiff_t>(at),
                     Manifest::Part{name, *start, std::string(Manifest::Part::kInterrupted), std::nullopt});
        if (adopted) adopted->push_back(name);
    }
    return parts;
}

std::optional<SystemTime> stampDate(const std::string& name) {
    if (name.size() < 19) return std::nullopt;
    const std::string stamp = name.substr(0, 19);
    std::tm fields{};
    const char* end = ::strptime(stamp.c_str(), "%Y-%m-%d %H.%M.%S", &fields);
    if (!end || *end != '\0') return std::nullopt;
    fields.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&fields);
    if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
    return std::chrono::system_clock::from_time_t(seconds);
}

std::optional<std::string> keepAside(const std::filesystem::path& dir, const std::string& name) {
    const auto kept = korvanto::keepAside(dir / name, "unreadable");
    if (!kept) return std::nullopt;
    return kept->filename().string();
}

Salvage salvage(const std::filesystem::path& dir) {
    Salvage found;
    for (const auto& name : salvageCandidates(dir)) {
        // A manifest is a few kilobytes; anything far larger is not a manifest worth reading back, and
        // reading it whole could exhaust memory at launch.
        auto bytes = readFile(dir / name, salvageLimitBytes);
        if (!bytes || bytes->empty()) continue;
        if (auto whole = Manifest::decode(*bytes)) {
            Salvage complete;
            complete.created = whole->created;
            complete.micDelay = whole->micDelaySeconds;
            complete.recordingID = whole->recordingID;
            complete.hostOrigin = whole->hostOrigin;
            complete.pauses = whole->pauses;
            for (const auto& part : whole->parts) complete.starts.emplace(part.file, part.startSeconds);
            complete.source = name;
            return complete;
        }
        const std::string_view text = *bytes;
        bool contributed = false;
        if (!found.created) {
            if (auto value = firstCreated(text)) {
                if (auto date = parseIso8601(*value)) {
                    found.created = *date;
                    contributed = true;
                }
            }
        }
        if (!found.micDelay) {
            if (auto value = firstMicDelay(text)) {
                auto delay = readDouble(*value);
                if (delay && std::isfinite(*delay) && *delay >= 0 && *delay <= 1) {
                    found.micDelay = *delay;
                    contributed = true;
                }
            }
        }
        if (!found.recordingID) {
            if (auto value = firstRecordingID(text)) {
                found.recordingID = std::string(*value);
                contributed = true;
            }
        }
        for (const auto& match : partStarts(text)) {
            auto seconds = readDouble(match.seconds);
            if (!seconds || !std::isfinite(*seconds) || *seconds < 0) continue;
            if (found.starts.emplace(std::string(match.file), *seconds).second) contributed = true;
        }
        if (contributed && !found.source) found.source = name;
    }
    return found;
}

bool needsRebuild(const std::filesystem::path& dir) {
    return !manifestDecodes(dir) && looksLikeOurSession(dir) && Assembler::partBytes(dir) > 0 &&
           !std::filesystem::exists(dir / "delivered.json") && !SessionBusy::contains(dir) &&
           !SessionLease::isHeld(dir);
}

std::optional<Manifest> rebuild(const std::filesystem::path& dir, SystemTime now) {
    if (manifestDecodes(dir)) return std::nullopt;
    if (!looksLikeOurSession(dir) || Assembler::partBytes(dir) <= 0) return std::nullopt;
    const Salvage values = salvage(dir);

    std::vector<std::string> kept;
    for (const std::string name : {"manifest.json", "manifest.json.tmp"}) {
        struct stat info {};
        if (::lstat((dir / name).c_str(), &info) != 0) continue;
        auto newName = keepAside(dir, name);
        if (!newName) return std::nullopt;
        kept.push_back(name + " → " + *newName);
    }

    const std::vector<std::string> parts = partFiles(dir);
    Manifest manifest;
    manifest.version = 1;
    manifest.state = std::string(Manifest::kRecording);
    SystemTime created = values.created ? *values.created : stampDate(dir.filename().string()).value_or(now);
    manifest.created = std::chrono::floor<std::chrono::seconds>(created);
    manifest.micDelaySeconds = values.micDelay;
    manifest.recordingID = values.recordingID;
    manifest.hostOrigin = values.hostOrigin;
    manifest.pauses = values.pauses;
    manifest.reconstructed = true;

    double previousStart = -INFINITY;
    double cursor = 0;
    int estimated = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string& name = parts[i];
        PartRepair::neutralizeOrphanFragments(dir / name);
        double length = movieDurationSeconds(dir / name).value_or(0);
        if (!(std::isfinite(length) && length > 0)) length = 0;
        double start;
        auto salvaged = values.starts.find(name);
        const std::optional<double> own = partStartOnDisk(dir / name);
        if (salvaged != values.starts.end() && salvaged->second >= previousStart) {
            start = salvaged->second;
        } else if (own && *own >= previousStart) {
            start = *own;
        } else {
            start = cursor;
            if (i > 0) ++estimated;
        }
        manifest.parts.push_back({name, start, std::string(Manifest::Part::kInterrupted), std::nullopt});
        previousStart = start;
        cursor = start + length;
    }

    manifest.notes.push_back("manifest rebuilt " + iso8601(now) + " from " + std::to_string(parts.size()) +
                             " part file(s): the original was missing or unreadable");
    if (!kept.empty()) manifest.notes.push_back("kept: " + join(kept, ", "));
    if (values.source) manifest.notes.push_back("values read back from " + *values.source);
    if (estimated > 0)
        manifest.notes.push_back(std::to_string(estimated) +
                                 " part start(s) estimated: placed after the previous part's full length (gaps "
                                 "possible, nothing cut)");
    if (!values.hostOrigin)
        manifest.notes.push_back("pause ledger not recoverable: the activity log falls back to its own markers");
    if (!manifest.save(dir)) return std::nullopt;
    return manifest;
}

}  // namespace korvanto::ManifestRebuild
