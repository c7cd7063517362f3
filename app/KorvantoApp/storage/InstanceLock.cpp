#include "app/KorvantoApp/storage/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/KorvantoApp/text/Localizer.h"
#include "app/KorvantoApp/text/Product.h"

namespace korvanto {
namespace {

// An open, exclusively locked ".lock" in the folder, or minus the errno of what failed: EWOULDBLOCK when
// another open of the file holds the lock, anything else when the file could not be opened or locked.
int lockIn(const std::filesystem::path& folder) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    int fd = ::open((folder / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int error = errno;
        return -(error == EWOULDBLOCK ? EIO : error);
    }
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        ::close(fd);
        return -error;
    }
    return fd;
}

void logUnavailable(const std::filesystem::path& folder, int error) {
    std::fprintf(stderr, "%s: no instance lock in %s (%s); the other lock decides\n", std::string(Product::name).c_str(),
                 folder.c_str(), std::strerror(error));
}

void unlockAndClose(int& fd) {
    if (fd < 0) return;
    ::flock(fd, LOCK_UN);
    ::close(fd);
    fd = -1;
}

}  // namespace

InstanceLock::~InstanceLock() { release(); }

bool InstanceLock::acquire(const std::filesystem::path& folder) {
    if (fd_ >= 0) {
        lastFailure_ = Failure::heldElsewhere;
        return false;
    }
    const int result = lockIn(folder);
    if (result >= 0) {
        fd_ = result;
        lastFailure_ = Failure::none;
        return true;
    }
    lastFailure_ = result == -EWOULDBLOCK ? Failure::heldElsewhere : Failure::unavailable;
    lastError_ = -result;
    return false;
}

bool InstanceLock::acquireForApplication(const std::filesystem::path& sessionsRoot) {
    if (fd_ >= 0 || sessionsFd_ >= 0) {
        lastFailure_ = Failure::heldElsewhere;
        return false;
    }
    const std::filesystem::path runtime = runtimeFolder();
    int runtimeResult = runtime.empty() ? -ENOENT : lockIn(runtime);
    int sessionsResult = lockIn(sessionsRoot);
    if (runtimeResult == -EWOULDBLOCK || sessionsResult == -EWOULDBLOCK) {
        if (runtimeResult >= 0) ::close(runtimeResult);
        if (sessionsResult >= 0) ::close(sessionsResult);
        lastFailure_ = Failure::heldElsewhere;
        lastError_ = EWOULDBLOCK;
        return false;
    }
    // A lock file that cannot be opened (a read-only, full or uncreatable folder) is no other copy: the
    // lock that could be taken decides, and the application starts.
    if (runtimeResult < 0) logUnavailable(runtime, -runtimeResult);
    if (sessionsResult < 0) logUnavailable(sessionsRoot, -sessionsResult);
    fd_ = runtimeResult >= 0 ? runtimeResult : -1;
    sessionsFd_ = sessionsResult >= 0 ? sessionsResult : -1;
    lastFailure_ = (fd_ < 0 && sessionsFd_ < 0) ? Failure::unavailable : Failure::none;
    lastError_ = 0;
    return true;
}

void InstanceLock::release() {
    unlockAndClose(sessionsFd_);
    unlockAndClose(fd_);
}

bool InstanceLock::held() const { return fd_ >= 0 || sessionsFd_ >= 0; }

std::filesystem::path InstanceLock::runtimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        struct stat info {};
        if (::stat(runtime, &info) == 0 && S_ISDIR(info.st_mode))
            return std::filesystem::path(runtime) / std::string(Product::folderName);
    }
    // A shared folder: the per-user folder must be ours alone, or another user could hold our lock.
    const std::filesystem::path folder = "/tmp/lumbrevix-" + std::to_string(::getuid());
    ::mkdir(folder.c_str(), 0700);
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
        (info.st_mode & 0077) != 0)
        return {};
    return folder;
}

std::string InstanceLock::alreadyRunningText() { return Lf("%@ juba töötab", Product::name); }

}  // namespace korvanto
