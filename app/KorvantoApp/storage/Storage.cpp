#include "app/KorvantoApp/storage/Storage.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <limits>

#include <nlohmann/json.hpp>

#include "app/KorvantoApp/storage/DirectMigration.h"
#include "app/KorvantoApp/text/Localizer.h"
#include "app/KorvantoApp/text/Product.h"
#include "app/KorvantoApp/storage/SystemErrorText.h"
#include "core/activity/ActivityLog.h"
#include "core/assembly/Assembler.h"
#include "core/session/JsonText.h"
#include "core/session/Manifest.h"
#include "core/activity/RecordingLink.h"
#include "core/session/SessionBusy.h"
#include "core/session/SessionLease.h"
#include "platform/media/Composition.h"
#include "platform/system/Files.h"

namespace korvanto {
namespace {

// Enough free-name attempts for any real folder; stops a loop on a file system that answers EEXIST to
// everything.
constexpr std::uint64_t kMaxNameAttempts = 100000;

std::string numbered(std::string_view base, std::uint64_t n) {
    return n < 2 ? std::string(base) : std::string(base) + " " + std::to_string(n);
}

bool nameTaken(const std::filesystem::path& candidate) {
    struct stat info {};
    return ::lstat(candidate.c_str(), &info) == 0;  // a dangling symbolic link is nameTaken too
}


// Creates `parent`/base, "base 2", … with mkdir(2): the first name that did not exist is ours alone.
FolderResult makeFreeFolder(const std::filesystem::path& parent, std::string_view base) {
    // A parent that cannot be made gives its own cause (read-only, not allowed), not the "not found" of
    // the folder inside it.
    std::error_code made;
    std::filesystem::create_directories(parent, made);
    if (made) return {parent / std::string(base), made.value()};
    for (std::uint64_t n = 1; n < kMaxNameAttempts; ++n) {
        const std::string name = numbered(base, n);
        const std::filesystem::path candidate = parent / name;
        if (::mkdir(candidate.c_str(), 0755) == 0) return {candidate, 0};
        if (errno != EEXIST) return {candidate, errno};
    }
    return {parent / std::string(base), EEXIST};
}

// A file this delivery created under a free name: the name is reserved by O_EXCL, so whatever happens
// later, removing it never removes somebody else's file.
struct Reserved {
    std::filesystem::path path;
    int fd = -1;
    int error = 0;
};

Reserved reserveFree(const std::filesystem::path& dir, std::string_view name, std::string_view ext) {
    for (std::uint64_t n = 1; n < kMaxNameAttempts; ++n) {
        const std::filesystem::path candidate = dir / (numbered(name, n) + "." + std::string(ext));
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) return {candidate, fd, 0};
        if (errno != EEXIST) return {candidate, -1, errno};
    }
    return {dir / std::string(name), -1, EEXIST};
}

void removeQuietly(const std::filesystem::path& file) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

// Copies all bytes of `source` into the open descriptor and makes them durable. 0 or errno; `readSide`
// tells whether the source was the failing side.
int copyInto(const std::filesystem::path& source, int out, bool& readSide) {
    readSide = true;
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    int error = 0;
    for (;;) {
        ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, 1 << 24, 0);
        if (copied > 0) continue;
        if (copied == 0) break;
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) {
            // Fall back to plain reads and writes from where the kernel copy stopped.
            std::string buffer(1 << 20, '\0');
            for (;;) {
                ssize_t got = ::read(in, buffer.data(), buffer.size());
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) { error = errno; break; }
                if (got == 0) break;
                if (int e = writeAll(out, std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
                    error = e;
                    readSide = false;
                    break;
                }
            }
            break;
        }
        // copy_file_range reports the writing side's errors (ENOSPC, EDQUOT, EIO on the target) as such.
        error = errno;
        readSide = error == EBADF;
        break;
    }
    ::close(in);
    if (error == 0 && ::fsync(out) != 0) {
        error = errno;
        readSide = false;
    }
    return error;
}

// Makes a finished file and its entry in the folder durable before the session's parts may go.
void syncToDisk(const std::filesystem::path& file) {
    for (const auto& path : {file, file.parent_path()}) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ::fsync(fd);
        ::close(fd);
    }
}

// The cause of a failed write: the system's reason in the UI language and the folder or file it concerns.
std::string causeText(int error, const std::filesystem::path& where) {
    std::fprintf(stderr, "%s delivery: %s: %s\n", std::string(Product::name).c_str(), where.c_str(),
                 korvanto::errnoText(error).c_str());
    return SystemErrorText::errnoText(error) + " (" + where.string() + ")";
}

std::string twoDecimals(double value) { return formatC("%.2f", value); }

// A name read from a take file is used only when it stays one plain name inside its folder.
std::optional<std::string> plainName(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    std::string name = found->get<std::string>();
    if (!Manifest::isPlainFileName(name) || name.front() == '.') return std::nullopt;
    return name;
}

struct TakeFile {
    std::string folder;
    std::string name;
};

std::optional<TakeFile> readTakeFile(const std::filesystem::path& dir) {
    auto text = readFile(dir / "take.json", 1 << 20);
    if (!text) return std::nullopt;
    auto json = nlohmann::json::parse(*text, nullptr, false);
    if (!json.is_object() || !json.contains("takeID") || !json["takeID"].is_string()) return std::nullopt;
    auto folder = plainName(json, "folder");
    auto name = plainName(json, "name");
    if (!folder || !name) return std::nullopt;
    return TakeFile{*folder, *name};
}

std::filesystem::path normalised(const std::filesystem::path& path) {
    std::error_code ec;
    auto resolved = std::filesystem::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : resolved;
}

// Whether another running copy of the application holds the root's single-instance lock.
bool rootLockedElsewhere(const std::filesystem::path& root) {
    int fd = ::open((root / ".lock").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool locked = false;
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
        ::flock(fd, LOCK_UN);
    } else {
        locked = errno == EWOULDBLOCK;
    }
    ::close(fd);
    return locked;
}

}  // namespace

std::string_view rawText(DeliveryFormat format) {
    switch (format) {
        case DeliveryFormat::mp4: return "mp4";
        case DeliveryFormat::mov: return "mov";
        case DeliveryFormat::m4a: return "m4a";
    }
    return "mp4";
}

std::optional<DeliveryFormat> deliveryFormatFromRaw(std::string_view raw) {
    for (auto format : {DeliveryFormat::mp4, DeliveryFormat::mov, DeliveryFormat::m4a})
        if (rawText(format) == raw) return format;
    return std::nullopt;
}

std::string StorageError::description() const {
    switch (kind) {
        case Kind::noFile:
            if (systemError == ENOSPC || systemError == EDQUOT)
                return Lf("Faili kokkupanek ebaõnnestus: %1$@. Salvestatud osad on alles kaustas %2$@",
                          SystemErrorText::errnoText(systemError), detail);
            return Lf("Faili kokkupanek ebaõnnestus. Salvestatud osad on alles kaustas %@", detail);
        case Kind::copyFailed:
            return Lf("Faili ei õnnestunud salvestuste kausta kopeerida: %@",
                      systemError != 0 && !where.empty() ? SystemErrorText::errnoText(systemError) + " (" + where + ")"
                                                         : detail);
        case Kind::unplayable: return Lf("Valmis fail ei avane. Salvestatud osad on alles kaustas %@", detail);
    }
    return detail;
}

bool StorageError::folderRefused() const {
    return kind == Kind::copyFailed && (systemError == EROFS || systemError == EACCES || systemError == EPERM);
}

Storage::Storage(std::filesystem::path root, std::optional<std::filesystem::path> sessionsRoot, Probe probeOverride)
    : root(std::move(root)), probeOverride(std::move(probeOverride)) {
    this->sessionsRoot = sessionsRoot ? *sessionsRoot : this->root / ".sessions";
    legacySessionsRoots = DirectMigration::legacySessionRoots();
}

std::filesystem::path Storage::appSessionsRoot() { return Product::defaultFolder() / ".sessions"; }

std::string Storage::stamp(std::chrono::system_clock::time_point instant) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(instant);
    std::tm local{};
    ::tzset();
    ::localtime_r(&seconds, &local);
    char text[64];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H.%M.%S", &local);
    return std::string(text, length);
}

FolderResult Storage::newSessionDir(std::chrono::system_clock::time_point start) const {
    return makeFreeFolder(sessionsRoot, stamp(start));
}

FolderResult Storage::newTakeFolder(std::string_view base) const {
    FolderResult made = makeFreeFolder(root, base);
    if (made.error == 0) made.path = made.path.filename();
    return made;
}

std::filesystem::path Storage::uniqueDestination(std::string_view name, std::string_view ext,
                                                 const std::optional<std::string>& folder) const {
    const std::filesystem::path dir = folder ? root / *folder : root;
    for (std::uint64_t n = 1;; ++n) {
        std::filesystem::path candidate = dir / (numbered(name, n) + "." + std::string(ext));
        if (!nameTaken(candidate) || n >= kMaxNameAttempts) return candidate;
    }
}

void Storage::removeMedia(const std::filesystem::path& sessionDir) {
    std::error_code ec;
    std::filesystem::directory_iterator it(sessionDir, ec);
    if (ec) return;
    // Only the parts the manifest lists went into the delivered file; one it misses (its save failed on
    // a full disk) may hold the only copy of its seconds.
    const auto manifest = Manifest::load(sessionDir);
    auto listed = [&](const std::string& name) {
        return manifest && std::any_of(manifest->parts.begin(), manifest->parts.end(),
                                       [&](const Manifest::Part& part) { return part.file == name; });
    };
    std::vector<std::filesystem::path> doomed;
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        if ((name.starts_with("part-") && name.ends_with(".mov") && listed(name)) || name == "final.mp4" ||
            name == "mix.mp4" || name.starts_with("mix.mp4.sb-"))
            doomed.push_back(entry.path());
    }
    for (const auto& file : doomed) removeQuietly(file);
}

std::optional<double> Storage::probeDuration(const std::filesystem::path& file) const {
    if (probeOverride) return probeOverride(file);
    return assetDuration(file);
}

std::optional<double> Storage::assetDuration(const std::filesystem::path& file) {
    auto seconds = movieDurationSeconds(file);
    if (!seconds || !(*seconds > 0) || *seconds == std::numeric_limits<double>::infinity()) return std::nullopt;
    return seconds;
}

bool Storage::exportFile(const std::filesystem::path& source, const std::filesystem::path& to, DeliveryFormat format,
                         int* systemError) {
    if (systemError) *systemError = 0;
    auto tracks = movieTracks(source);
    if (!tracks || tracks->empty()) {
        removeQuietly(to);
        return false;
    }
    MediaTime first = tracks->front().start;
    for (const auto& t : *tracks) first = std::min(first, t.start);
    Composition composition;
    for (const auto& t : *tracks) {
        if (t.kind != StreamKind::video && t.kind != StreamKind::audio) continue;
        if (format == DeliveryFormat::m4a && t.kind != StreamKind::audio) continue;
        CompositionTrack track;
        track.kind = t.kind;
        track.channels = t.channels;
        track.append({source, t.stream, t.start, t.duration, t.start - first});
        composition.tracks.push_back(std::move(track));
    }
    std::optional<MediaError> error;
    if (composition.tracks.empty()) {
        error = MediaError{MediaError::Code::read, "no track to export"};
    } else if (format == DeliveryFormat::m4a) {
        error = writeMixed(composition, to, MixOptions{});
    } else {
        PassthroughOptions options;
        options.container = format == DeliveryFormat::mov ? MovieContainer::quickTime : MovieContainer::mp4;
        error = exportPassthrough(composition, to, options);
    }
    if (error) {
        std::fprintf(stderr, "%s export failed: %s\n", std::string(Product::name).c_str(), error->describe().c_str());
        removeQuietly(to);
        if (systemError) *systemError = error->systemError;
        return false;
    }
    return nameTaken(to);
}

StorageResult<Delivered> Storage::deliver(const DeliveryRequest& request) const {
    auto fail = [](StorageError::Kind kind, std::string detail, int systemError = 0, std::filesystem::path where = {}) {
        return StorageResult<Delivered>{std::nullopt, StorageError{kind, std::move(detail), systemError, where.string()}};
    };
    const std::string sessionPath = request.sessionDir.string();

    // 1. The mixed file wins when it exists; the all-tracks file stands in for it.
    std::optional<std::filesystem::path> source;
    for (const auto& candidate : {request.mixed, request.tracks}) {
        if (candidate && nameTaken(*candidate)) {
            source = candidate;
            break;
        }
    }
    if (!source)
        return fail(StorageError::Kind::noFile, sessionPath, request.assemblyError,
                    request.assemblyError != 0 ? request.sessionDir : std::filesystem::path());
    const bool sourceIsTracks = request.tracks && *source == *request.tracks;

    // 2. The target folder (an error shows at the reservation below).
    const std::filesystem::path dir = request.folder ? root / *request.folder : root;
    std::error_code made;
    std::filesystem::create_directories(dir, made);
    if (made) return fail(StorageError::Kind::copyFailed, causeText(made.value(), dir), made.value(), dir);

    // 3 and 4. The main file under a free name that this delivery alone created.
    const std::string_view ext = rawText(request.format);
    Reserved dest = reserveFree(dir, request.name, ext);
    if (dest.fd < 0) return fail(StorageError::Kind::copyFailed, causeText(dest.error, dir), dest.error, dir);
    if (request.format == DeliveryFormat::mp4) {
        bool readSide = false;
        int error = copyInto(*source, dest.fd, readSide);
        int closeError = ::close(dest.fd) == 0 ? 0 : errno;
        if (error == 0 && closeError != 0 && closeError != EINTR) error = closeError;
        if (error != 0) {
            removeQuietly(dest.path);
            return fail(StorageError::Kind::copyFailed, causeText(error, readSide ? *source : dir),
                        readSide ? 0 : error, readSide ? std::filesystem::path() : dir);
        }
    } else {
        ::close(dest.fd);
        // Exported beside the reserved name and renamed over it when complete.
        const std::filesystem::path temp = dir / ("." + dest.path.filename().string() + ".export-" + std::to_string(::getpid()));
        int error = 0;
        bool ok = exportFile(*source, temp, request.format, &error);
        if (ok && ::rename(temp.c_str(), dest.path.c_str()) != 0) {
            ok = false;
            error = errno;
        }
        if (!ok) {
            removeQuietly(temp);
            removeQuietly(dest.path);
            // A cause the system gave (a full disk above all) is said as the copy's is.
            if (error != 0) return fail(StorageError::Kind::copyFailed, causeText(error, dir), error, dir);
            return fail(StorageError::Kind::copyFailed, Lf("%@-faili ei õnnestunud teha", ext));
        }
    }
    syncToDisk(dest.path);

    // 5. It must play.
    auto seconds = probeDuration(dest.path);
    if (!seconds) {
        // A save folder renamed or removed meanwhile took the file along: it was not ours to remove
        // there, and the cause is the folder, not the file.
        if (!nameTaken(dest.path)) return fail(StorageError::Kind::copyFailed, causeText(ENOENT, dir), ENOENT, dir);
        removeQuietly(dest.path);
        return fail(StorageError::Kind::unplayable, sessionPath);
    }

    // 6 and 7. The separate-tracks copy, only for two or more sound tracks whose file keeps them mixed.
    auto manifest = Manifest::load(request.sessionDir);
    const bool many = manifest && manifest->stats.size() >= 3;
    std::optional<std::filesystem::path> tracksCopy;
    if (request.keepTracks && request.format != DeliveryFormat::m4a && many && (!request.tracks || !sourceIsTracks)) {
        Reserved tdest = reserveFree(dir, request.name + " " + L("(eraldi rajad)"), "mov");
        if (tdest.fd >= 0) {
            ::close(tdest.fd);
            const std::filesystem::path temp =
                dir / ("." + tdest.path.filename().string() + ".export-" + std::to_string(::getpid()));
            bool ok = request.tracks && nameTaken(*request.tracks)
                          ? exportFile(*request.tracks, temp, DeliveryFormat::mov)
                          : Assembler::exportTracks(request.sessionDir, temp, MovieContainer::quickTime);
            ok = ok && ::rename(temp.c_str(), tdest.path.c_str()) == 0;
            removeQuietly(temp);
            if (ok && probeDuration(tdest.path)) {
                tracksCopy = tdest.path;
            } else {
                removeQuietly(tdest.path);
            }
        }
    }

    // 8. The link back to the session, when it has activity data and a recording ID.
    if (nameTaken(request.sessionDir / ActivityLog::fileName)) {
        if (auto id = RecordingLink::recordingID(request.sessionDir)) {
            RecordingLink::registerDelivered(dest.path, request.sessionDir, *id, *seconds);
            if (tracksCopy) RecordingLink::registerDelivered(*tracksCopy, request.sessionDir, *id, *seconds);
        }
    }

    // 9. Clean-up.
    if (request.cleanUp) {
        removeMedia(request.sessionDir);
    } else if (source->filename() == "mix.mp4") {
        removeQuietly(*source);
    }

    Delivered delivered;
    delivered.url = dest.path;
    delivered.seconds = *seconds;
    delivered.recovered = request.recovered;
    delivered.tracksURL = tracksCopy;
    return {delivered, std::nullopt};
}

// ---- Recovery ----

std::string Storage::recoveredName(std::string_view base) { return Lf("%@ (taastatud)", base); }

std::string Storage::recoveryNote(bool partsRemoved, double delivered, std::optional<double> expected,
                                  const std::vector<std::string>& unreadable) {
    std::string note = partsRemoved ? "parts removed" : "parts KEPT";
    note += ": delivered " + twoDecimals(delivered) + " s of " + (expected ? twoDecimals(*expected) : "?") + " s";
    if (!unreadable.empty()) {
        note += ", unreadable:";
        for (const auto& name : unreadable) note += " " + name;
    }
    return note;
}

bool Storage::coversTimeline(double delivered, std::optional<double> timeline) {
    if (!timeline || !(*timeline > 0) || !(delivered > 0)) return false;
    return delivered >= *timeline - std::max(0.01 * *timeline, 1.0);
}

std::vector<std::filesystem::path> Storage::unfinishedSessions() const {
    std::vector<std::filesystem::path> list = Assembler::unfinishedSessions(sessionsRoot);
    if (legacySessionsRoots.empty()) return list;
    const std::filesystem::path primary = normalised(sessionsRoot);
    for (const auto& legacy : legacySessionsRoots) {
        if (normalised(legacy) == primary) continue;
        if (rootLockedElsewhere(legacy)) continue;
        for (auto& dir : Assembler::unfinishedSessions(legacy))
            if (!SessionLease::isHeld(dir)) list.push_back(std::move(dir));
    }
    return list;
}

Storage::RecoveryResult Storage::recover(const std::filesystem::path& session) const {
    RecoveryResult result;
    result.session = session;

    // A folder that a recorder (in any process) or this process is still writing is not ours to touch,
    // not even when nothing has reached its parts yet.
    if (SessionLease::isHeld(session) || SessionBusy::contains(session)) {
        result.skipped = true;
        return result;
    }

    std::int64_t total = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(session, ec)) {
        if (!entry.path().filename().string().starts_with("part-")) continue;
        std::error_code sizeError;
        auto size = std::filesystem::file_size(entry.path(), sizeError);
        if (!sizeError) total += static_cast<std::int64_t>(size);
    }

    SessionBusy::Scope busy(session);
    // Nothing recorded: no part bytes, or parts that hold only the movie's description (a recorder that
    // died before its first fragment).
    if (total == 0 || Assembler::holdsNoRecording(session)) {
        // Held under our own lease while it goes, so a recorder that starts meanwhile keeps its folder.
        std::error_code ignored;
        auto lease = SessionLease::acquire(std::filesystem::absolute(session, ignored));
        if (!lease) {
            result.skipped = true;
            return result;
        }
        std::filesystem::remove_all(session, ec);
        result.empty = true;
        return result;
    }

    MediaError failure;
    auto mixed = Assembler::recover(session, true, false, Assembler::recoveryLeaseWaitSeconds, &failure);
    std::optional<std::filesystem::path> tracks;
    if (!mixed) tracks = Assembler::recover(session, false, false, Assembler::recoveryLeaseWaitSeconds, &failure);

    auto take = readTakeFile(session);
    const std::string base = take ? take->name : session.filename().string();
    DeliveryRequest request;
    request.mixed = mixed;
    request.tracks = tracks;
    request.sessionDir = session;
    request.name = recoveredName(base);
    request.recovered = true;
    request.cleanUp = false;
    request.format = DeliveryFormat::mp4;
    request.keepTracks = false;
    if (take) request.folder = take->folder;
    if (!mixed && !tracks && failure.isDiskFull()) request.assemblyError = failure.systemError;
    auto delivered = deliver(request);

    auto rebuilt = [&] {
        auto manifest = Manifest::load(session);
        return manifest && manifest->reconstructed.value_or(false);
    };
    if (delivered) {
        const auto timeline = Assembler::timelineSeconds(session);
        const auto unreadable = Assembler::unreadableParts(session);
        const bool complete = unreadable.empty() && coversTimeline(delivered.value->seconds, timeline);
        Assembler::markRecovered(session, recoveryNote(complete, delivered.value->seconds, timeline, unreadable));
        if (complete) removeMedia(session);
        result.delivered = delivered.value;
        result.partsKept = !complete;
    } else {
        const std::string text = delivered.error->description();
        auto manifest = Manifest::load(session);
        if (!manifest || manifest->state != Manifest::kRecording)
            Assembler::markUnfinished(session, "repair delivery failed: " + text);
        result.error = text;
    }
    result.manifestRebuilt = rebuilt();
    return result;
}

std::vector<Storage::RecoveryResult> Storage::recoverAll() const {
    std::vector<RecoveryResult> results;
    for (const auto& session : unfinishedSessions()) results.push_back(recover(session));
    return results;
}

}  // namespace korvanto
