#include "platform/system/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace korvanto {
namespace {

std::string uniqueSuffix() {
    static thread_local std::mt19937_64 generator{std::random_device{}() ^
                                                  static_cast<std::uint64_t>(::getpid())};
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix(10, 'x');
    for (char& c : suffix) c = kAlphabet[generator() % (sizeof(kAlphabet) - 1)];
    return suffix;
}

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    int release() {
        int result = 0;
        if (fd >= 0 && ::close(fd) != 0) result = errno;
        fd = -1;
        return result;
    }
};

}  // namespace

int writeAll(int fd, std::string_view bytes) {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return 0;
}

int replaceFile(const std::filesystem::path& target, std::string_view bytes, WriteMode mode) {
    std::filesystem::path temporary;
    Descriptor file;
    for (int attempt = 0; attempt < 16 && file.fd < 0; ++attempt) {
        temporary = target;
        temporary += ".tmp." + uniqueSuffix();
        file.fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (file.fd < 0 && errno != EEXIST) return errno;
    }
    if (file.fd < 0) return EEXIST;

    auto fail = [&](int error) {
        file.release();
        ::unlink(temporary.c_str());
        return error;
    };
    if (int error = writeAll(file.fd, bytes)) return fail(error);
    if (mode == WriteMode::durable && ::fsync(file.fd) != 0) return fail(errno);
    if (int error = file.release()) {
        ::unlink(temporary.c_str());
        return error;
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        return error;
    }
    return 0;
}

std::optional<std::string> readFile(const std::filesystem::path& path, std::uint64_t maxBytes) {
    Descriptor file;
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file.fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    if (static_cast<std::uint64_t>(info.st_size) > maxBytes) return std::nullopt;
    std::string contents;
    contents.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        contents.append(buffer, static_cast<std::size_t>(n));
        if (contents.size() > maxBytes) return std::nullopt;
    }
    return contents;
}

std::optional<std::uint64_t> fileSize(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

std::string errnoText(int error) {
    char buffer[256];
    // GNU strerror_r returns the message pointer (which may or may not be `buffer`).
    const char* text = ::strerror_r(error, buffer, sizeof buffer);
    return text ? std::string(text) : "error " + std::to_string(error);
}

}  // namespace korvanto

namespace korvanto {

int moveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

std::optional<std::filesystem::path> keepAside(const std::filesystem::path& file, std::string_view mark) {
    const std::string base = file.filename().string() + "." + std::string(mark);
    for (int n = 1; n <= 999; ++n) {
        const std::filesystem::path candidate = file.parent_path() / (n == 1 ? base : base + "-" + std::to_string(n));
        const int error = moveNoReplace(file, candidate);
        if (error == 0) return candidate;
        if (error != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace korvanto
