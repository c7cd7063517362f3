#include "app/KorvantoApp/storage/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "app/KorvantoApp/text/Localizer.h"
#include "app/KorvantoApp/text/Product.h"

namespace korvanto {
namespace {

// An open, exclusively locked ".lock" in the folder, or -1.
int lockIn(const std::filesystem::path& folder) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    int fd = ::open((folder / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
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
    if (fd_ >= 0) return false;
    fd_ = lockIn(folder);
    return fd_ >= 0;
}

bool InstanceLock::acquireForApplication(const std::filesystem::path& sessionsRoot) {
    const std::filesystem::path runtime = runtimeFolder();
    if (runtime.empty() || !acquire(runtime)) return false;
    sessionsFd_ = lockIn(sessionsRoot);
    if (sessionsFd_ < 0) {
        release();
        return false;
    }
    return true;
}

void InstanceLock::release() {
    unlockAndClose(sessionsFd_);
    unlockAndClose(fd_);
}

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
