#include "core/repair/Bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace korvanto::ForeignRepair {

namespace {

constexpr std::int64_t kWindow = 2 * Bytes::kMaxView;

bool preadAll(int fd, std::uint8_t* out, std::int64_t length, std::int64_t offset) {
    while (length > 0) {
        const ssize_t got = ::pread(fd, out, static_cast<size_t>(length), offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        length -= got;
        offset += got;
    }
    return true;
}

}  // namespace

std::shared_ptr<Bytes> Bytes::open(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return std::shared_ptr<Bytes>(new Bytes(fd, static_cast<std::int64_t>(info.st_size)));
}

Bytes::Bytes(int fd, std::int64_t size) : fd_(fd), size_(size) {}

std::shared_ptr<Bytes> Bytes::twin() const {
    const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    auto other = std::shared_ptr<Bytes>(new Bytes(fd, size_));
    other->shrunk_ = shrunk_;
    return other;
}

Bytes::~Bytes() {
    if (fd_ >= 0) ::close(fd_);
}

bool Bytes::fill(std::int64_t offset, std::int64_t length) {
    if (offset >= windowStart_ && offset + length <= windowStart_ + windowLength_) return true;
    const std::int64_t start = std::max<std::int64_t>(0, offset - 64 * 1024);
    const std::int64_t end = std::min(size_, start + kWindow);
    if (offset + length > end) return false;
    if (window_.size() < static_cast<size_t>(end - start)) window_.resize(static_cast<size_t>(end - start));
    windowLength_ = 0;
    if (!preadAll(fd_, window_.data(), end - start, start)) {
        *shrunk_ = true;
        return false;
    }
    windowStart_ = start;
    windowLength_ = end - start;
    return true;
}

const std::uint8_t* Bytes::view(std::int64_t offset, std::int64_t length) {
    if (offset < 0 || length < 0 || length > kMaxView || offset > size_ || length > size_ - offset) return nullptr;
    if (!fill(offset, length)) return nullptr;
    return window_.data() + (offset - windowStart_);
}

bool Bytes::read(std::int64_t offset, std::int64_t length, std::uint8_t* out) {
    if (offset < 0 || length < 0 || offset > size_ || length > size_ - offset) return false;
    if (length == 0) return true;
    if (length <= kMaxView) {
        const std::uint8_t* p = view(offset, length);
        if (!p) return false;
        std::memcpy(out, p, static_cast<size_t>(length));
        return true;
    }
    if (!preadAll(fd_, out, length, offset)) {
        *shrunk_ = true;
        return false;
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> Bytes::copy(std::int64_t offset, std::int64_t length) {
    if (offset < 0 || length < 0 || offset > size_ || length > size_ - offset) return std::nullopt;
    std::vector<std::uint8_t> out(static_cast<size_t>(length));
    if (!read(offset, length, out.data())) return std::nullopt;
    return out;
}

}  // namespace korvanto::ForeignRepair
