#include "core/assembly/PartRepair.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "core/assembly/ManifestRebuild.h"
#include "core/session/Manifest.h"

namespace korvanto::PartRepair {
namespace {

struct Box {
    std::array<char, 4> type{};
    std::uint64_t offset = 0;
    std::uint64_t headerLength = 0;
    std::uint64_t size = 0;

    bool is(const char* name) const { return std::equal(type.begin(), type.end(), name); }
    std::uint64_t payloadStart() const { return offset + headerLength; }
    std::uint64_t end() const { return offset + size; }
};

std::uint32_t u32(const std::uint8_t* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}

std::uint64_t u64(const std::uint8_t* bytes) {
    return (std::uint64_t{u32(bytes)} << 32) | u32(bytes + 4);
}

class PartFile {
public:
    explicit PartFile(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {}
    ~PartFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }

    std::optional<std::uint64_t> length() const {
        struct stat info {};
        if (::fstat(fd_, &info) != 0) return std::nullopt;
        return static_cast<std::uint64_t>(info.st_size);
    }

    // Exactly `count` bytes at `offset`, or false.
    bool read(std::uint64_t offset, std::uint8_t* out, std::size_t count) const {
        if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
        std::size_t done = 0;
        while (done < count) {
            ssize_t n = ::pread(fd_, out + done, count - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    bool write(std::uint64_t offset, const char* bytes, std::size_t count) {
        std::size_t done = 0;
        while (done < count) {
            ssize_t n = ::pwrite(fd_, bytes + done, count - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    void sync() { ::fsync(fd_); }

    // The boxes lying one after another in [start, end). nullopt when a header cannot be read; a box
    // smaller than its header or reaching beyond `end` stops the walk with what was collected.
    std::optional<std::vector<Box>> children(std::uint64_t start, std::uint64_t end) const {
        std::vector<Box> boxes;
        std::uint64_t p = start;
        while (p <= end && end - p >= 8) {
            std::uint8_t header[8];
            if (!read(p, header, 8)) return std::nullopt;
            Box box;
            std::copy(header + 4, header + 8, box.type.begin());
            box.offset = p;
            std::uint32_t size32 = u32(header);
            if (size32 == 0) {
                box.size = end - p;
                box.headerLength = 8;
            } else if (size32 == 1) {
                std::uint8_t large[8];
                if (!read(p + 8, large, 8)) return std::nullopt;
                box.size = u64(large);
                box.headerLength = 16;
                if (box.size == 0) box.size = end - p;
            } else {
                box.size = size32;
                box.headerLength = 8;
            }
            if (box.size < box.headerLength) break;
            if (box.size > end - p) break;  // also catches an overflowing p + size
            boxes.push_back(box);
            p += box.size;
        }
        return boxes;
    }

    // Children of a box's payload; an unreadable level counts as empty.
    std::vector<Box> inside(const Box& box) const {
        return children(box.payloadStart(), box.end()).value_or(std::vector<Box>{});
    }

private:
    int fd_;
};

std::set<std::uint32_t> declaredTrackIds(const PartFile& file, const Box& moov) {
    std::set<std::uint32_t> ids;
    for (const Box& trak : file.inside(moov)) {
        if (!trak.is("trak")) continue;
        for (const Box& tkhd : file.inside(trak)) {
            if (!tkhd.is("tkhd")) continue;
            std::uint8_t payload[24];
            if (!file.read(tkhd.payloadStart(), payload, sizeof payload)) continue;
            ids.insert(u32(payload + (payload[0] == 1 ? 20 : 12)));
        }
    }
    return ids;
}

}  // namespace

std::optional<std::int64_t> neutralizeOrphanFragments(const std::filesystem::path& path) {
    PartFile file(path);
    if (!file.isOpen()) return std::nullopt;
    auto length = file.length();
    if (!length) return std::nullopt;
    auto top = file.children(0, *length);
    if (!top) return std::nullopt;

    auto moov = std::find_if(top->begin(), top->end(), [](const Box& b) { return b.is("moov"); });
    if (moov == top->end()) return 0;
    std::set<std::uint32_t> declared = declaredTrackIds(file, *moov);

    std::int64_t neutralised = 0;
    for (const Box& moof : *top) {
        if (!moof.is("moof")) continue;
        for (const Box& traf : file.inside(moof)) {
            if (!traf.is("traf")) continue;
            auto trafChildren = file.children(traf.payloadStart(), traf.end());
            if (!trafChildren) continue;
            auto tfhd = std::find_if(trafChildren->begin(), trafChildren->end(),
                                     [](const Box& b) { return b.is("tfhd"); });
            if (tfhd == trafChildren->end()) continue;
            std::uint8_t header[8];
            if (!file.read(tfhd->payloadStart(), header, sizeof header)) continue;
            if (declared.count(u32(header + 4))) continue;
            if (!file.write(traf.offset + 4, "free", 4)) return std::nullopt;
            ++neutralised;
        }
    }
    if (neutralised > 0) file.sync();
    return neutralised;
}

std::string repairNote(const std::string& fileName, std::int64_t count) {
    return fileName + ": " + std::to_string(count) + " orphan fragment headers made readable (traf \u2192 free)";
}

std::int64_t repairParts(const std::filesystem::path& dir) {
    auto manifest = Manifest::load(dir);
    if (!manifest) return 0;
    std::int64_t total = 0;
    std::vector<std::string> notes;
    // The listed parts and every part file of the folder the manifest misses (recovery takes those too).
    std::vector<std::string> names;
    for (const auto& part : manifest->parts) names.push_back(part.file);
    for (auto& name : ManifestRebuild::partFiles(dir))
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    for (const auto& name : names) {
        // A manifest is outside input: never follow a name out of the folder.
        if (!Manifest::isPlainFileName(name)) continue;
        auto count = neutralizeOrphanFragments(dir / name);
        if (count && *count >= 1) {
            total += *count;
            notes.push_back(repairNote(name, *count));
        }
    }
    if (!notes.empty()) {
        manifest->notes.insert(manifest->notes.end(), notes.begin(), notes.end());
        manifest->save(dir);
    }
    return total;
}

}  // namespace korvanto::PartRepair
