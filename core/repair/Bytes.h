#pragma once
// Read-only access to the bytes of one file for the repair: the damaged file, or a reference. Reads go
// through pread in bounded windows over the length taken at open, never through a mapping, so a file that
// shrinks while it is read (a sync client, a writer still at work) gives failed reads, not SIGBUS.
//
// One Bytes is used by one thread at a time (its window is shared state); open one per thread.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace korvanto::ForeignRepair {

class Bytes {
public:
    // Opens the file; nullptr when it cannot be opened or its size cannot be read.
    static std::shared_ptr<Bytes> open(const std::filesystem::path& file);
    ~Bytes();
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;

    // The length of the file when it was opened; every offset given to the reads lies below it.
    std::int64_t size() const { return size_; }

    // Copies [offset, offset + length) into `out`. False when the range is not inside [0, size()) or the
    // file no longer holds those bytes (then `shrunk()` turns true and stays so).
    bool read(std::int64_t offset, std::int64_t length, std::uint8_t* out);
    // The same into a new buffer; nullopt on failure.
    std::optional<std::vector<std::uint8_t>> copy(std::int64_t offset, std::int64_t length);
    // A pointer to [offset, offset + length) inside the current window, valid until the next call on this
    // object; nullptr on failure. `length` must be at most `kMaxView`.
    const std::uint8_t* view(std::int64_t offset, std::int64_t length);

    // A read found fewer bytes than the file had at open (through this object or one of its twins).
    bool shrunk() const { return *shrunk_; }

    // Another reader of the same open file with its own window, for another thread; nullptr when the file
    // descriptor cannot be duplicated.
    std::shared_ptr<Bytes> twin() const;

    static constexpr std::int64_t kMaxView = 4 * 1024 * 1024;

private:
    Bytes(int fd, std::int64_t size);
    bool fill(std::int64_t offset, std::int64_t length);

    int fd_ = -1;
    std::int64_t size_ = 0;
    std::vector<std::uint8_t> window_;
    std::int64_t windowStart_ = 0;
    std::int64_t windowLength_ = 0;
    std::shared_ptr<std::atomic<bool>> shrunk_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace korvanto::ForeignRepair
