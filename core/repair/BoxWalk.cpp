#include "core/repair/BoxWalk.h"
#include "platform/system/Utf8Text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace korvanto::ForeignRepair {

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kSearchWindow = 64LL * 1024 * 1024;
constexpr std::int64_t kBlock = 1024 * 1024;

// a + b, saturated at INT64_MAX (both non-negative).
std::int64_t addSat(std::int64_t a, std::int64_t b) { return a > kMax - b ? kMax : a + b; }

std::string trimmed(std::string s) {
    const auto notBlank = [](char c) { return c != ' ' && c != '\t'; };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notBlank));
    s.erase(std::find_if(s.rbegin(), s.rend(), notBlank).base(), s.end());
    return s;
}

struct Header {
    std::int64_t size = 0;
    std::string type;
    int headerLength = 8;
    std::uint8_t bytes[16] = {};
    int got = 0;
};

class File {
public:
    explicit File(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~File() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    std::int64_t size() const {
        struct stat info {};
        return ::fstat(fd_, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : 0;
    }
    // Up to `n` bytes at `offset`; -1 on error.
    std::int64_t read(std::int64_t offset, std::uint8_t* out, std::int64_t n) const {
        std::int64_t done = 0;
        while (done < n) {
            const ssize_t got = ::pread(fd_, out + done, static_cast<size_t>(n - done), offset + done);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return -1;
            if (got == 0) break;
            done += got;
        }
        return done;
    }

private:
    int fd_;
};

std::optional<Header> readHeader(const File& file, std::int64_t fileSize, std::int64_t pos) {
    if (pos > fileSize - 8) return std::nullopt;
    Header h;
    h.got = static_cast<int>(file.read(pos, h.bytes, 16));
    if (h.got < 8) return std::nullopt;
    const std::uint32_t size32 = be32(h.bytes, 0);
    h.type = validUtf8({reinterpret_cast<const char*>(h.bytes + 4), 4});
    if (size32 == 1) {
        if (h.got < 16) return std::nullopt;
        const std::uint64_t size64 = be64(h.bytes, 8);
        if (size64 >= (1ULL << 63)) return std::nullopt;
        h.size = static_cast<std::int64_t>(size64);
        h.headerLength = 16;
    } else if (size32 == 0) {
        h.size = fileSize - pos;
    } else {
        h.size = size32;
    }
    return h;
}

// `block` is the caller's reading buffer, kept across searches of one walk and grown to at most one
// block or the rest of the file, whichever is smaller: a small file never pays for a megabyte.
std::optional<std::int64_t> findMdat(const File& file, std::int64_t fileSize, std::int64_t start,
                                     std::vector<std::uint8_t>& block) {
    const std::int64_t windowEnd = std::min(addSat(start, kSearchWindow), fileSize);
    const std::int64_t wanted = std::min(kBlock, fileSize - start);
    if (wanted <= 0) return std::nullopt;
    if (block.size() < static_cast<size_t>(wanted)) block.resize(static_cast<size_t>(wanted));
    std::int64_t blockStart = start;
    while (blockStart < windowEnd) {
        const std::int64_t got = file.read(blockStart, block.data(), std::min(kBlock, fileSize - blockStart));
        if (got < 8) return std::nullopt;
        for (std::int64_t i = 0; i + 8 <= got; ++i) {
            if (block[i + 4] != 'm' || block[i + 5] != 'd' || block[i + 6] != 'a' || block[i + 7] != 't') continue;
            const std::int64_t candidate = blockStart + i;
            if (candidate > fileSize - 8) continue;
            std::uint8_t h[16];
            const std::int64_t n = file.read(candidate, h, 16);
            if (n < 8 || h[4] != 'm' || h[5] != 'd' || h[6] != 'a' || h[7] != 't') continue;
            if (be32(h, 0) == 1 && (n < 16 || be64(h, 8) >= (1ULL << 63))) continue;
            return candidate;
        }
        blockStart = blockStart + got - 7;  // a type split across two blocks is still seen
    }
    return std::nullopt;
}

bool longPayload(const Layout& l) {
    return std::any_of(l.payloads.begin(), l.payloads.end(), [](const auto& r) { return r.second - r.first >= 65; });
}

}  // namespace

std::string codecName(Codec codec) { return codec == Codec::h264 ? "h264" : "hevc"; }

std::optional<Codec> codecFromName(const std::string& name) {
    if (name == "h264") return Codec::h264;
    if (name == "hevc") return Codec::hevc;
    return std::nullopt;
}

bool Layout::missingIndex() const { return !hasMoov && !hasFragments && longPayload(*this); }
bool Layout::truncatedIndex() const { return hasMoov && !hasFragments && truncated && longPayload(*this); }
bool Layout::moovCut() const { return hasMoov && !hasFragments && moovDeclaredEnd > fileSize; }
bool Layout::repairable() const { return missingIndex() || truncatedIndex() || (moovCut() && longPayload(*this)); }

std::int64_t Layout::mediaBytes() const {
    std::int64_t sum = 0;
    for (const auto& [start, end] : payloads) sum = addSat(sum, end - start);
    return sum;
}

const std::set<std::string>& knownBoxes() {
    static const std::set<std::string> boxes = {"ftyp", "wide", "free", "skip", "mdat", "moov", "moof",
                                                "mfra", "uuid", "pdin", "meta", "sidx", "styp", "pnot",
                                                "junk", "PICT", "prfl", "ssix", "emsg"};
    return boxes;
}

std::uint32_t be32(const std::uint8_t* b, std::size_t i) {
    return (std::uint32_t{b[i]} << 24) | (std::uint32_t{b[i + 1]} << 16) | (std::uint32_t{b[i + 2]} << 8) | b[i + 3];
}

std::uint64_t be64(const std::uint8_t* b, std::size_t i) {
    return (std::uint64_t{be32(b, i)} << 32) | be32(b, i + 4);
}

std::optional<Layout> layout(const std::filesystem::path& path) {
    File file(path);
    if (!file.ok()) return std::nullopt;
    Layout result;
    result.fileSize = file.size();
    const std::int64_t fileSize = result.fileSize;
    std::int64_t pos = 0;
    bool anyBox = false;
    const auto& known = knownBoxes();
    std::vector<std::uint8_t> block;
    // Every pass advances `pos` by at least 8 bytes or ends the walk; the forward search only moves ahead.
    while (true) {
        auto header = readHeader(file, fileSize, pos);
        if (!header) break;
        if (!known.contains(header->type)) {
            if (!anyBox) return std::nullopt;
            auto found = findMdat(file, fileSize, pos, block);
            if (!found || *found <= pos) break;
            result.damagedBytes = addSat(result.damagedBytes, *found - pos);
            pos = *found;
            continue;
        }
        anyBox = true;
        if (header->type == "ftyp" && header->got >= 12)
            result.brand = validUtf8({reinterpret_cast<const char*>(header->bytes + 8), 4});
        if (header->type == "mdat") {
            std::int64_t end = addSat(pos, header->size);
            if (header->size < header->headerLength) {
                end = fileSize;
            } else if (end > fileSize) {
                result.truncated = true;
                end = fileSize;
            } else if (end < fileSize) {
                auto next = readHeader(file, fileSize, end);
                if (!next || !known.contains(next->type)) end = fileSize;
            }
            result.payloads.emplace_back(std::min(pos + header->headerLength, end), end);
            if (end <= pos) break;
            pos = end;
            continue;
        }
        if (header->type == "moov") {
            result.hasMoov = true;
            result.moovDeclaredEnd = addSat(pos, header->size);
        }
        if (header->type == "moof") result.hasFragments = true;
        if (header->size < 8) break;
        pos = addSat(pos, header->size);
    }
    if (!anyBox) return std::nullopt;
    result.brand = trimmed(result.brand);
    return result;
}

}  // namespace korvanto::ForeignRepair
