#pragma once
// The one-recorder-per-folder lease: an exclusive advisory lock (flock) on the file ".recorder.lease" in
// a session folder. The lock, not the file, is the lease: it belongs to the open file and ends when its
// holder closes it or dies, so a crashed recorder never leaves a stale lease. Code that looks at session
// folders from outside asks `isHeld` and leaves held folders alone; recovery waits with `waitUntilFree`.
//
// The lease works between processes and needs no other locking; a SessionLease object has one owner.

#include <filesystem>
#include <memory>

namespace korvanto {

class SessionLease {
public:
    static constexpr const char* fileName = ".recorder.lease";

    // Takes the lease of `dir` for this process: creates the folder when it is missing (its parent must
    // exist), opens the lease file (0644, close-on-exec), locks it exclusively without waiting and writes
    // "<pid>\n" into it. nullptr when another holder has it, the path is not absolute or has a ".."
    // component, or the file cannot be opened.
    static std::unique_ptr<SessionLease> acquire(const std::filesystem::path& dir);

    // Whether some open of the lease file holds the lock now (this process's own lease included).
    // A missing or unopenable lease file, or a lock refusal other than "would block", counts as free.
    static bool isHeld(const std::filesystem::path& dir);

    // Tests the lease every 0.1 s until it is free (true) or `timeoutSeconds` of wall-clock time have
    // passed with it still held (false). Always tests at least once; never takes the lease.
    static bool waitUntilFree(const std::filesystem::path& dir, double timeoutSeconds);
    static bool waitFree(const std::filesystem::path& dir, double timeoutSeconds) {
        return waitUntilFree(dir, timeoutSeconds);
    }

    // Gives the lease up (unlock, close). A second call does nothing. The lease file stays.
    void release();
    bool held() const { return fd_ >= 0; }

    ~SessionLease();
    SessionLease(const SessionLease&) = delete;
    SessionLease& operator=(const SessionLease&) = delete;

private:
    explicit SessionLease(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace korvanto
