#include "core/activity/RecordingLink.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include <openssl/evp.h>

#include "core/activity/ActivityLog.h"
#include "core/session/Manifest.h"
#include "platform/system/ExtendedAttributes.h"
#include "platform/system/Files.h"

namespace korvanto::RecordingLink {

namespace {

constexpr std::size_t readChunk = 1 << 20;

struct FileCloser {
    int fd;
    ~FileCloser() {
        if (fd >= 0) ::close(fd);
    }
};

struct DigestDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Feeds up to `limit` bytes from the descriptor's position (or to the end when `limit` is 0) into the
// digest. Returns the bytes fed, or nullopt on a read error.
std::optional<std::uint64_t> feed(int fd, EVP_MD_CTX* context, std::uint64_t limit) {
    std::vector<unsigned char> buffer(readChunk);
    std::uint64_t total = 0;
    while (limit == 0 || total < limit) {
        std::size_t want = buffer.size();
        if (limit) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, limit - total));
        ssize_t got = ::read(fd, buffer.data(), want);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) break;
        if (EVP_DigestUpdate(context, buffer.data(), static_cast<std::size_t>(got)) != 1) return std::nullopt;
        total += static_cast<std::uint64_t>(got);
    }
    return total;
}

std::optional<Fingerprint> fingerprintFromJson(const Json& j) {
    auto id = jsonString(j, "id");
    auto fileName = jsonString(j, "fileName");
    auto bytes = jsonInt64(j, "bytes");
    auto duration = jsonDouble(j, "durationSeconds");
    auto hash = jsonString(j, "sha256OfFirst4MBAndLast4MB");
    if (!id || !fileName || !bytes || !duration || !hash) return std::nullopt;
    return Fingerprint{*id, *fileName, *bytes, *duration, *hash};
}

Json fingerprintJson(const Fingerprint& f) {
    return {{"id", f.id},
            {"fileName", f.fileName},
            {"bytes", f.bytes},
            {"durationSeconds", std::isfinite(f.durationSeconds) ? f.durationSeconds : 0.0},
            {"sha256OfFirst4MBAndLast4MB", f.sha256OfFirst4MBAndLast4MB}};
}

std::optional<Delivered> readDelivered(const std::filesystem::path& sessionDir) {
    auto text = readFile(sessionDir / deliveredFile, 64 << 20);
    if (!text) return std::nullopt;
    auto json = parseJson(*text);
    if (!json) return std::nullopt;
    return deliveredFromJson(*json);
}

std::filesystem::path normalised(const std::filesystem::path& path) {
    std::error_code error;
    auto canonical = std::filesystem::weakly_canonical(path, error);
    return (error ? path : canonical).lexically_normal();
}

}  // namespace

std::string_view matchName(Match match) { return match == Match::xattr ? "xattr" : "fingerprint"; }

bool isUUID(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

bool writeID(const std::string& id, const std::filesystem::path& file) {
    return setExtendedAttribute(file, xattrName, std::string_view(id.c_str(), std::strlen(id.c_str()))) == 0;
}

std::optional<std::string> readID(const std::filesystem::path& file) {
    auto value = extendedAttribute(file, xattrName, 255);
    if (!value || !isUUID(*value)) return std::nullopt;
    return value;
}

std::optional<std::int64_t> fileSize(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return std::nullopt;
    return static_cast<std::int64_t>(info.st_size);
}

std::optional<std::string> headTailHash(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    FileCloser closer{fd};
    auto size = fileSize(file);
    if (!size) return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, DigestDeleter> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
    if (static_cast<std::uint64_t>(*size) > 2 * hashSpan) {
        auto head = feed(fd, context.get(), hashSpan);
        if (!head || *head == 0) return std::nullopt;
        // A failed seek leaves the position where it is, as a plain reader would.
        ::lseek(fd, static_cast<off_t>(static_cast<std::uint64_t>(*size) - hashSpan), SEEK_SET);
        auto tail = feed(fd, context.get(), hashSpan);
        if (!tail || *tail == 0) return std::nullopt;
    } else {
        // Bounded by the size taken above, so a file growing meanwhile cannot make the read endless.
        auto whole = feed(fd, context.get(), 2 * hashSpan);
        if (!whole || *whole == 0) return std::nullopt;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return std::nullopt;
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

std::optional<Fingerprint> fingerprint(const std::filesystem::path& file, const std::string& id,
                                       double durationSeconds) {
    auto hash = headTailHash(file);
    auto size = fileSize(file);
    if (!hash || !size) return std::nullopt;
    return Fingerprint{id, file.filename().string(), *size, durationSeconds, *hash};
}

bool registerDelivered(const std::filesystem::path& delivered, const std::filesystem::path& sessionDir,
                       const std::string& id, double durationSeconds) {
    bool wrote = writeID(id, delivered);
    if (auto print = fingerprint(delivered, id, durationSeconds)) {
        Delivered record = readDelivered(sessionDir).value_or(Delivered{});
        std::erase_if(record.files, [&](const Fingerprint& f) {
            return f.fileName == print->fileName && f.bytes == print->bytes &&
                   f.sha256OfFirst4MBAndLast4MB == print->sha256OfFirst4MBAndLast4MB;
        });
        record.files.push_back(*print);
        if (replaceFile(sessionDir / deliveredFile, jsonText(toJson(record), {.pretty = true}), WriteMode::atomic) == 0)
            wrote = true;
    }
    auto dir = sessionDir.lexically_normal();
    if (!dir.has_filename()) dir = dir.parent_path();
    updateIndex(dir.parent_path(), id, dir.filename().string());
    return wrote;
}

std::vector<Fingerprint> deliveredFingerprints(const std::filesystem::path& sessionDir) {
    auto record = readDelivered(sessionDir);
    return record ? record->files : std::vector<Fingerprint>{};
}

std::optional<std::string> recordingID(const std::filesystem::path& sessionDir) {
    if (auto manifest = Manifest::load(sessionDir); manifest && manifest->recordingID) return manifest->recordingID;
    int fd = ::open((sessionDir / ActivityLog::fileName).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    FileCloser closer{fd};
    std::string head(4096, '\0');
    std::size_t filled = 0;
    while (filled < head.size()) {
        ssize_t got = ::read(fd, head.data() + filled, head.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        filled += static_cast<std::size_t>(got);
    }
    head.resize(filled);
    std::size_t start = head.find_first_not_of('\n');
    if (start == std::string::npos) return std::nullopt;
    std::size_t end = head.find('\n', start);
    auto json = parseJson(std::string_view(head).substr(start, end == std::string::npos ? end : end - start));
    if (!json) return std::nullopt;
    auto header = ActivityLog::headerFromJson(*json);
    if (!header) return std::nullopt;
    return header->id;
}

std::vector<std::filesystem::path> sessionFolders(const std::filesystem::path& sessionsRoot) {
    std::vector<std::filesystem::path> folders;
    DIR* dir = ::opendir(sessionsRoot.c_str());
    if (!dir) return folders;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        bool isDir = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat info {};
            isDir = ::lstat((sessionsRoot / name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        }
        if (isDir) folders.push_back(sessionsRoot / name);
    }
    ::closedir(dir);
    return folders;
}

Index readIndex(const std::filesystem::path& sessionsRoot) {
    auto text = readFile(sessionsRoot / indexFile, 64 << 20);
    if (!text) return {};
    auto json = parseJson(*text);
    if (!json || !json->is_object()) return {};
    Index index;
    for (auto it = json->begin(); it != json->end(); ++it) {
        if (!it.value().is_string()) return {};
        index[it.key()] = it.value().get<std::string>();
    }
    return index;
}

void saveIndex(const std::filesystem::path& sessionsRoot, const Index& index) {
    Json json = Json::object();
    for (const auto& [id, folder] : index) json[id] = folder;
    replaceFile(sessionsRoot / indexFile, jsonText(json, {.pretty = true}), WriteMode::atomic);
}

void updateIndex(const std::filesystem::path& sessionsRoot, const std::string& id, const std::string& folder) {
    Index index = readIndex(sessionsRoot);
    auto it = index.find(id);
    if (it != index.end() && it->second == folder) return;
    index[id] = folder;
    saveIndex(sessionsRoot, index);
}

Index rebuildIndex(const std::filesystem::path& sessionsRoot) {
    Index index;
    for (const auto& folder : sessionFolders(sessionsRoot))
        if (auto id = recordingID(folder)) index[*id] = folder.filename().string();
    saveIndex(sessionsRoot, index);
    return index;
}

std::optional<std::filesystem::path> sessionForID(const std::string& id, const std::filesystem::path& sessionsRoot) {
    // Only a plain folder name directly under the root is followed: an index entry such as "../x" must
    // not lead the lookup out of the sessions root.
    auto confirmed = [&](const Index& index) -> std::optional<std::filesystem::path> {
        auto it = index.find(id);
        if (it == index.end() || !Manifest::isPlainFileName(it->second)) return std::nullopt;
        auto candidate = sessionsRoot / it->second;
        if (recordingID(candidate) == id) return candidate;
        return std::nullopt;
    };
    if (auto found = confirmed(readIndex(sessionsRoot))) return found;
    return confirmed(rebuildIndex(sessionsRoot));
}

std::optional<Found> findSession(const std::filesystem::path& file, const std::filesystem::path& sessionsRoot) {
    if (auto id = readID(file))
        if (auto dir = sessionForID(*id, sessionsRoot)) return Found{*dir, *id, Match::xattr};
    auto size = fileSize(file);
    if (!size) return std::nullopt;
    std::optional<std::string> hash;
    for (const auto& folder : sessionFolders(sessionsRoot))
        for (const Fingerprint& entry : deliveredFingerprints(folder)) {
            if (entry.bytes != *size) continue;
            if (!hash) hash = headTailHash(file);
            if (hash && *hash == entry.sha256OfFirst4MBAndLast4MB) return Found{folder, entry.id, Match::fingerprint};
        }
    return std::nullopt;
}

void removeActivity(const std::filesystem::path& sessionDir) {
    for (const char* name : activityFiles) {
        std::error_code ignored;
        std::filesystem::remove(sessionDir / name, ignored);
    }
}

int removeAllActivity(const std::filesystem::path& sessionsRoot, const std::optional<std::filesystem::path>& except) {
    std::optional<std::filesystem::path> skip;
    if (except) skip = normalised(*except);
    int cleaned = 0;
    for (const auto& folder : sessionFolders(sessionsRoot)) {
        if (skip && normalised(folder) == *skip) continue;
        bool any = false;
        for (const char* name : activityFiles) {
            std::error_code error;
            if (std::filesystem::exists(folder / name, error)) {
                any = true;
                break;
            }
        }
        if (!any) continue;
        removeActivity(folder);
        ++cleaned;
    }
    std::error_code ignored;
    std::filesystem::remove(sessionsRoot / indexFile, ignored);
    return cleaned;
}

Json toJson(const Delivered& delivered) {
    Json files = Json::array();
    for (const Fingerprint& f : delivered.files) files.push_back(fingerprintJson(f));
    return {{"v", delivered.v}, {"files", files}};
}

std::optional<Delivered> deliveredFromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    auto v = jsonInt64(json, "v");
    const Json* files = jsonMember(json, "files");
    if (!v || !files || !files->is_array()) return std::nullopt;
    Delivered record;
    record.v = *v;
    for (const Json& entry : *files) {
        auto f = fingerprintFromJson(entry);
        if (!f) return std::nullopt;
        record.files.push_back(std::move(*f));
    }
    return record;
}

}  // namespace korvanto::RecordingLink
