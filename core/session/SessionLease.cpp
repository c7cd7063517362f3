#include "core/session/SessionLease.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "platform/system/Files.h"

namespace korvanto {
namespace {

int flockRetrying(int fd, int operation) {
    int result;
    do {
        result = ::flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

// A path that came from elsewhere (a protocol line) must not make the lease create folders in
// unexpected places: absolute, no ".." components.
bool acceptablePath(const std::filesystem::path& dir) {
    if (!dir.is_absolute()) return false;
    for (const auto& component : dir)
        if (component == "..") return false;
    return true;
}

}  // namespace

std::unique_ptr<SessionLease> SessionLease::acquire(const std::filesystem::path& dir) {
    if (!acceptablePath(dir)) return nullptr;
    ::mkdir(dir.c_str(), 0755);  // a failure shows in the open below
    const std::string file = (dir / fileName).string();
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    if (flockRetrying(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return nullptr;
    }
    // The content is for people only; the lock is what counts, so failures here are not reported.
    if (::ftruncate(fd, 0) == 0) writeAll(fd, std::to_string(::getpid()) + "\n");
    return std::unique_ptr<SessionLease>(new SessionLease(fd));
}

bool SessionLease::isHeld(const std::filesystem::path& dir) {
    const std::string file = (dir / fileName).string();
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool held = false;
    if (flockRetrying(fd, LOCK_SH | LOCK_NB) == 0) {
        flockRetrying(fd, LOCK_UN);
    } else {
        held = errno == EWOULDBLOCK;
    }
    ::close(fd);
    return held;
}

bool SessionLease::waitUntilFree(const std::filesystem::path& dir, double timeoutSeconds) {
    using Clock = std::chrono::system_clock;
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                           timeoutSeconds > 0 ? timeoutSeconds : 0.0));
    for (;;) {
        if (!isHeld(dir)) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void SessionLease::release() {
    if (fd_ < 0) return;
    flockRetrying(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}

SessionLease::~SessionLease() { release(); }

}  // namespace korvanto
