#include "core/session/SessionLease.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <system_error>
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

std::string LeaseFailure::description(const std::filesystem::path& dir) const {
    std::filesystem::path named = dir;
    if (!named.has_filename()) named = named.parent_path();  // "/x/session/" names "session"
    const std::string name = named.filename().string();
    const std::string why = systemText.empty() ? std::string() : ": " + systemText;
    switch (kind) {
    case Kind::held: return "another recorder holds " + name;
    case Kind::badPath: return "the session folder must be an absolute path without \"..\": " + dir.string();
    case Kind::folder: return "cannot create the session folder " + name + why;
    case Kind::file: return "cannot open the recorder lease in " + name + why;
    case Kind::lock: return "cannot lock the recorder lease in " + name + why;
    }
    return "cannot take the recorder lease of " + name + why;
}

LeaseAttempt SessionLease::take(const std::filesystem::path& dir) {
    LeaseAttempt attempt;
    auto fail = [&](LeaseFailure::Kind kind, int error) {
        attempt.failure.kind = kind;
        if (error != 0) attempt.failure.systemText = std::strerror(error);
        return std::move(attempt);
    };
    if (!acceptablePath(dir)) return fail(LeaseFailure::Kind::badPath, 0);
    std::error_code created;
    std::filesystem::create_directories(dir, created);
    if (created && !std::filesystem::is_directory(dir)) return fail(LeaseFailure::Kind::folder, created.value());
    const std::string file = (dir / fileName).string();
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int error = errno;
        // A folder that is still missing after create_directories (e.g. a dangling symlink) is the
        // folder's fault, not the file's.
        return fail(std::filesystem::is_directory(dir) ? LeaseFailure::Kind::file : LeaseFailure::Kind::folder,
                    error);
    }
    if (flockRetrying(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return fail(LeaseFailure::Kind::held, 0);
        return fail(LeaseFailure::Kind::lock, error);
    }
    // The content is for people only; the lock is what counts, so failures here are not reported.
    if (::ftruncate(fd, 0) == 0) writeAll(fd, std::to_string(::getpid()) + "\n");
    attempt.lease.reset(new SessionLease(fd));
    return attempt;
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
