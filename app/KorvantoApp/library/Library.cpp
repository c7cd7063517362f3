#include "app/KorvantoApp/library/Library.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>

#include "app/KorvantoApp/text/Localizer.h"
#include "core/activity/RecordingLink.h"
#include "core/assembly/Assembler.h"
#include "core/session/Manifest.h"
#include "core/session/SessionLease.h"
#include "platform/desktop/Trash.h"
#include "platform/system/Files.h"
#include "platform/system/VolumeSpace.h"

namespace korvanto {

namespace fs = std::filesystem;
using Kind = RecordingItem::Kind;

std::string LibraryError::text() const {
    switch (code) {
        case Code::exists: return Lf("Fail nimega „%@“ on juba olemas.", payload);
        case Code::failed: return payload;
        case Code::emptyName: return L("Nimi ei tohi olla tühi.");
        case Code::badCharacters: return L("Nimes ei tohi olla märke / ega :.");
    }
    return payload;
}

namespace {

constexpr std::string_view takeSeparator = " \u2014 ";  // space, em dash, space

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

struct Entry {
    std::string name;
    bool regular = false;
    bool directory = false;
    std::int64_t bytes = 0;
    std::chrono::system_clock::time_point date{};
};

std::chrono::system_clock::time_point toTime(const struct statx_timestamp& t) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(t.tv_sec) +
                                                                        std::chrono::nanoseconds(t.tv_nsec)));
}

// The entries of `dir` with size, type and date read once each (statx relative to the open folder).
// Hidden entries are left out unless `withHidden`; an unreadable folder gives nothing.
std::vector<Entry> list(const fs::path& dir, bool withHidden) {
    std::vector<Entry> entries;
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return entries;
    DIR* stream = ::fdopendir(dirFd);
    if (!stream) {
        ::close(dirFd);
        return entries;
    }
    while (const dirent* d = ::readdir(stream)) {
        std::string name = d->d_name;
        if (name == "." || name == "..") continue;
        if (!withHidden && name.front() == '.') continue;
        struct statx st {};
        if (::statx(dirFd, d->d_name, AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT,
                    STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME, &st) != 0)
            continue;  // vanished or unreadable
        Entry entry{std::move(name)};
        entry.regular = S_ISREG(st.stx_mode);
        entry.directory = S_ISDIR(st.stx_mode);
        entry.bytes = (st.stx_mask & STATX_SIZE) ? static_cast<std::int64_t>(st.stx_size) : 0;
        if (st.stx_mask & STATX_BTIME)
            entry.date = toTime(st.stx_btime);
        else if (st.stx_mask & STATX_MTIME)
            entry.date = toTime(st.stx_mtime);
        entries.push_back(std::move(entry));
    }
    ::closedir(stream);
    return entries;
}

std::optional<RecordingItem> fileItem(const fs::path& dir, const Entry& entry,
                                      const std::optional<std::string>& takeFolder) {
    const fs::path url = dir / entry.name;
    auto kind = Library::kind(url);
    if (!kind || !entry.regular) return std::nullopt;
    RecordingItem item;
    item.url = url;
    item.kind = *kind;
    item.name = url.stem().string();
    item.bytes = entry.bytes;
    item.date = entry.date;
    item.takeFolder = takeFolder;
    return item;
}


bool present(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The trimmed name, checked; throws the matching error.
std::string checkedName(const std::string& typed) {
    std::string name = Library::cleanName(typed);
    if (name.empty()) throw LibraryException{{LibraryError::Code::emptyName, {}}};
    if (name.find('/') != std::string::npos || name.find(':') != std::string::npos)
        throw LibraryException{{LibraryError::Code::badCharacters, {}}};
    return name;
}

// Moves without replacing; EEXIST throws `exists` with `shownName`, other failures `failed`.
void move(const fs::path& from, const fs::path& to, const std::string& shownName) {
    const int error = moveNoReplace(from, to);
    if (error == EEXIST) throw LibraryException{{LibraryError::Code::exists, shownName}};
    if (error != 0) throw LibraryException{{LibraryError::Code::failed, errnoText(error)}};
}

}  // namespace

namespace Library {

std::optional<Kind> kind(const fs::path& file) {
    std::string ext = file.extension().string();
    if (ext.empty()) return std::nullopt;
    ext = lower(ext.substr(1));
    if (ext == "mp4" || ext == "mov" || ext == "m4v") return Kind::video;
    if (ext == "m4a" || ext == "wav" || ext == "aac" || ext == "mp3") return Kind::audio;
    if (ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "heic") return Kind::screenshot;
    return std::nullopt;
}

std::vector<RecordingItem> scan(const fs::path& root, const std::optional<fs::path>& sessionsRoot) {
    std::vector<RecordingItem> items;
    const auto entries = list(root, false);
    for (const auto& entry : entries)
        if (auto item = fileItem(root, entry, std::nullopt)) items.push_back(std::move(*item));
    for (const auto& entry : entries) {
        if (!entry.directory) continue;
        const fs::path folder = root / entry.name;
        const std::string prefix = entry.name + std::string(takeSeparator);
        for (const auto& member : list(folder, false))
            if (member.name.starts_with(prefix))
                if (auto item = fileItem(folder, member, entry.name)) items.push_back(std::move(*item));
    }
    if (sessionsRoot) {
        for (const auto& dir : Assembler::unfinishedSessions(*sessionsRoot)) {
            if (SessionLease::isHeld(dir)) continue;
            RecordingItem item;
            item.url = dir;
            item.kind = Kind::brokenSession;
            item.name = Lf("Katkenud salvestus %@", dir.filename().string());
            for (const auto& part : list(dir, true))
                if (part.name.starts_with("part-")) item.bytes += part.bytes;
            if (auto manifest = Manifest::load(dir)) item.date = manifest->created;
            item.durationKnown = true;
            items.push_back(std::move(item));
        }
    }
    std::stable_sort(items.begin(), items.end(), [](const RecordingItem& a, const RecordingItem& b) {
        const bool aBroken = a.kind == Kind::brokenSession, bBroken = b.kind == Kind::brokenSession;
        if (aBroken != bBroken) return aBroken;
        return a.date > b.date;
    });
    return items;
}

bool browserLess(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
        if (std::isdigit(ca) && std::isdigit(cb)) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
            std::size_t si = i, sj = j;  // leading zeros do not count
            while (si + 1 < ei && a[si] == '0') ++si;
            while (sj + 1 < ej && b[sj] == '0') ++sj;
            if (ei - si != ej - sj) return ei - si < ej - sj;
            if (int c = a.compare(si, ei - si, b, sj, ej - sj); c != 0) return c < 0;
            i = ei;
            j = ej;
            continue;
        }
        const int la = std::tolower(ca), lb = std::tolower(cb);
        if (la != lb) return la < lb;
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

std::vector<RecordingItem> groupTakes(const std::vector<RecordingItem>& items, const std::set<std::string>& expanded) {
    std::vector<RecordingItem> out;
    std::set<std::string> seen;
    for (const auto& item : items) {
        if (!item.takeFolder) {
            out.push_back(item);
            continue;
        }
        if (!seen.insert(*item.takeFolder).second) continue;
        std::vector<RecordingItem> members;
        for (const auto& other : items)
            if (other.takeFolder == item.takeFolder) members.push_back(other);
        std::stable_sort(members.begin(), members.end(),
                         [](const RecordingItem& a, const RecordingItem& b) { return browserLess(a.name, b.name); });
        if (expanded.count(*item.takeFolder))
            out.insert(out.end(), members.begin(), members.end());
        else
            out.push_back(members.front());
    }
    return out;
}

std::optional<std::int64_t> freeBytes(const fs::path& path) {
    const auto space = volumeSpace(path);
    if (!space) return std::nullopt;
    return space->freeBytes;
}

std::string size(std::int64_t bytes) {
    const double b = bytes < 1 ? 0.0 : static_cast<double>(bytes);
    const bool english = Localizer::shared().language() == "en";
    auto decimal = [&](double value, const char* format) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, format, value);
        std::string text = buffer;
        if (!english)
            if (auto dot = text.find('.'); dot != std::string::npos) text[dot] = ',';
        return text;
    };
    const double kilo = std::round(b / 1000);
    if (kilo < 1000) {
        const long long shown = bytes < 1 ? 0 : std::max(1LL, static_cast<long long>(kilo));
        return std::to_string(shown) + " KB";
    }
    if (std::round(b / 1'000'000 * 10) / 10 < 1000) return decimal(b / 1'000'000, "%.1f") + " MB";
    return decimal(b / 1'000'000'000, "%.2f") + " GB";
}

std::string dateText(std::chrono::system_clock::time_point date, bool withSeconds) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(date);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    const std::string language = Localizer::shared().language();
    char buffer[64];
    if (language == "en") {
        static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sept", "Oct", "Nov", "Dec"};
        std::snprintf(buffer, sizeof buffer, "%d %s %04d, %02d:%02d", local.tm_mday, months[local.tm_mon],
                      local.tm_year + 1900, local.tm_hour, local.tm_min);
    } else if (language == "es") {
        static const char* const months[] = {"ene", "feb", "mar", "abr", "may", "jun",
                                             "jul", "ago", "sept", "oct", "nov", "dic"};
        std::snprintf(buffer, sizeof buffer, "%d %s %04d, %d:%02d", local.tm_mday, months[local.tm_mon],
                      local.tm_year + 1900, local.tm_hour, local.tm_min);
    } else {
        std::snprintf(buffer, sizeof buffer, "%d.%02d.%04d %02d:%02d", local.tm_mday, local.tm_mon + 1,
                      local.tm_year + 1900, local.tm_hour, local.tm_min);
    }
    std::string text = buffer;
    if (withSeconds) {
        std::snprintf(buffer, sizeof buffer, ":%02d", local.tm_sec);
        text += buffer;
    }
    return text;
}

std::vector<std::string> distinctDateTexts(const std::vector<std::chrono::system_clock::time_point>& dates) {
    std::vector<std::string> texts;
    texts.reserve(dates.size());
    for (const auto date : dates) texts.push_back(dateText(date));
    std::vector<std::string> shown = texts;
    for (std::size_t i = 0; i < texts.size(); ++i)
        if (std::count(texts.begin(), texts.end(), texts[i]) > 1) shown[i] = dateText(dates[i], true);
    return shown;
}

std::string cleanName(const std::string& typed) {
    auto blank = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    std::size_t begin = 0, end = typed.size();
    while (begin < end && blank(static_cast<unsigned char>(typed[begin]))) ++begin;
    while (end > begin && blank(static_cast<unsigned char>(typed[end - 1]))) --end;
    while (begin < end && typed[begin] == '.') ++begin;  // a leading dot would hide the file
    std::string name = typed.substr(begin, end - begin);
    constexpr std::size_t limit = 200;  // bytes; leaves room for the extension within NAME_MAX
    if (name.size() > limit) {
        std::size_t cut = limit;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // continuation byte
        name.resize(cut);
        while (!name.empty() && blank(static_cast<unsigned char>(name.back()))) name.pop_back();
    }
    return name;
}

std::vector<fs::path> sidecars(const fs::path& recording) {
    std::vector<fs::path> found;
    for (const char* ext : {".srt", ".vtt", ".txt"}) {
        fs::path sidecar = recording;
        sidecar.replace_extension(ext);
        if (present(sidecar)) found.push_back(sidecar);
    }
    return found;
}

bool hasSubtitles(const fs::path& recording) {
    for (const auto& sidecar : sidecars(recording))
        if (sidecar.extension() != ".txt") return true;
    return false;
}

std::vector<fs::path> trash(const std::vector<fs::path>& files) {
    std::vector<fs::path> failed;
    for (const auto& file : files) {
        const auto carried = sidecars(file);  // read before the recording goes
        if (!Trash::move(file).moved) {
            failed.push_back(file);
            continue;
        }
        for (const auto& sidecar : carried)
            if (sidecar.extension() != ".txt") (void)Trash::move(sidecar);
    }
    return failed;
}

bool otherCopyExists(const fs::path& trashed, const std::string& recordingID, const fs::path& session,
                     const fs::path& saveFolder) {
    for (const auto& item : scan(saveFolder, std::nullopt)) {
        if (item.kind == Kind::brokenSession || item.url == trashed) continue;
        if (RecordingLink::readID(item.url) == recordingID) return true;
    }
    // A copy that lost its attribute (copied by a tool that drops them) still answers by its name.
    for (const auto& print : RecordingLink::deliveredFingerprints(session)) {
        if (print.fileName.empty() || print.fileName == trashed.filename().string()) continue;
        if (print.fileName.find('/') != std::string::npos) continue;
        if (present(trashed.parent_path() / print.fileName)) return true;
    }
    return false;
}

int trashActivity(const fs::path& session) {
    int moved = 0;
    for (const char* name : RecordingLink::activityFiles)
        if (present(session / name) && Trash::move(session / name).moved) ++moved;
    return moved;
}

std::vector<fs::path> trash(const std::vector<fs::path>& files, const std::optional<fs::path>& sessionsRoot,
                            const fs::path& saveFolder) {
    std::vector<std::optional<RecordingLink::Found>> sessions(files.size());
    if (sessionsRoot)
        for (std::size_t i = 0; i < files.size(); ++i) sessions[i] = RecordingLink::findSession(files[i], *sessionsRoot);
    const auto failed = trash(files);
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!sessions[i] || std::find(failed.begin(), failed.end(), files[i]) != failed.end()) continue;
        if (!otherCopyExists(files[i], sessions[i]->id, sessions[i]->dir, saveFolder)) trashActivity(sessions[i]->dir);
    }
    return failed;
}

bool trashTake(const fs::path& folder) { return Trash::move(folder).moved; }

fs::path rename(const fs::path& file, const std::string& newName) {
    const std::string name = checkedName(newName);
    const fs::path target = file.parent_path() / (name + file.extension().string());
    if (target == file) return file;
    const auto oldSidecars = sidecars(file);
    move(file, target, target.filename().string());
    for (const auto& sidecar : oldSidecars) {
        fs::path to = target;
        to.replace_extension(sidecar.extension());
        (void)moveNoReplace(sidecar, to);  // a taken name keeps the sidecar where it is
    }
    return target;
}

fs::path renameTake(const fs::path& member, const std::string& folder, const std::string& newName) {
    const std::string trimmed = checkedName(newName);
    std::string base = trimmed;
    if (auto at = trimmed.rfind(takeSeparator); at != std::string::npos) base = cleanName(trimmed.substr(0, at));
    if (base.empty()) throw LibraryException{{LibraryError::Code::emptyName, {}}};

    const fs::path dir = member.parent_path();
    if (dir.filename() != folder) return rename(member, trimmed);
    if (base == folder) return member;
    const fs::path newDir = dir.parent_path() / base;
    if (present(newDir)) throw LibraryException{{LibraryError::Code::exists, base}};

    struct Done {
        fs::path from, to;
    };
    std::vector<Done> done;
    auto rollBack = [&] {
        for (auto it = done.rbegin(); it != done.rend(); ++it) {
            const auto carried = sidecars(it->to);
            if (moveNoReplace(it->to, it->from) != 0) continue;
            for (const auto& sidecar : carried) {
                fs::path back = it->from;
                back.replace_extension(sidecar.extension());
                (void)moveNoReplace(sidecar, back);
            }
        }
    };

    const std::string prefix = folder + std::string(takeSeparator);
    fs::path remembered = dir / member.filename();
    bool matched = false;
    for (const auto& entry : list(dir, true)) {
        if (!entry.name.starts_with(prefix) || !kind(dir / entry.name)) continue;
        const fs::path from = dir / entry.name;
        const std::string stem = from.stem().string();
        fs::path to;
        try {
            to = rename(from, base + stem.substr(folder.size()));
        } catch (const LibraryException&) {
            rollBack();
            throw;
        }
        done.push_back({from, to});
        if (entry.name == member.filename().string()) {
            remembered = to;
            matched = true;
        }
    }
    const int error = moveNoReplace(dir, newDir);
    if (error != 0) {
        rollBack();
        if (error == EEXIST) throw LibraryException{{LibraryError::Code::exists, base}};
        throw LibraryException{{LibraryError::Code::failed, errnoText(error)}};
    }
    return newDir / (matched ? remembered.filename() : member.filename());
}

}  // namespace Library
}  // namespace korvanto
