#pragma once
// An advisory whole-file lock (flock) on a lock file, held for the lifetime of the object.
//
// The lock file is opened close-on-exec and created when missing; it is never removed, so every process
// locks the same inode. Locks of one process through two objects exclude each other too (flock locks
// belong to the open file description). Not thread-safe: one object per holder.

#include <filesystem>

namespace korvanto {

class AdvisoryLock {
public:
    enum class Mode { exclusive, shared };

    // Blocks until the lock is held (retrying EINTR). Check `error()` afterwards.
    AdvisoryLock(const std::filesystem::path& lockFile, Mode mode);
    ~AdvisoryLock();
    AdvisoryLock(const AdvisoryLock&) = delete;
    AdvisoryLock& operator=(const AdvisoryLock&) = delete;

    bool held() const { return fd_ >= 0 && error_ == 0; }
    // 0 when held, else the errno of the failing open or flock.
    int error() const { return error_; }

private:
    int fd_ = -1;
    int error_ = 0;
};

}  // namespace korvanto
