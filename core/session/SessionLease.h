#pragma once
// The one-recorder-per-folder lease: an exclusive advisory lock (flock) on the file ".recorder.lease" in
// a session folder. The lock, not the file, is the lease: it belongs to the open file and ends when its
// holder closes it or dies, so a crashed recorder never leaves a stale lease. Code that looks at session
// folders from outside asks `isHeld` and leaves held folders alone; recovery waits with `waitUntilFree`.
//
// The lease works between processes and needs no other locking; a SessionLease object has one owner.

#include <filesystem>
#include <memory>
#include <string>

namespace korvanto {

class SessionLease;

// Why a lease could not be taken. Only `held` means another recorder has the folder; the others are
// this process's own trouble with the path or the file system and carry the system's error text.
struct LeaseFailure {
    enum class Kind {
        held,          // another open of the lease file holds the lock (EWOULDBLOCK)
        badPath,       // not absolute, or a ".." component
        folder,        // the folder or one of its parents cannot be created
        file,          // the lease file cannot be opened or created
        lock,          // flock refused for a reason other than "would block"
    };
    Kind kind = Kind::held;
    std::string systemText;  // strerror text of the failing call; empty for `held` and `badPath`

    // One line for people, naming the folder by its last component, e.g.
    // "another recorder holds 2026-12-16 10.00.00" or
    // "cannot create the session folder 2026-12-16 10.00.00: Permission denied".
    std::string description(const std::filesystem::path& dir) const;
};

// The result of `SessionLease::take`: the lease, or why there is none.
struct LeaseAttempt {
    std::unique_ptr<SessionLease> lease;
    LeaseFailure failure;  // meaningful only without a lease
};

class SessionLease {
public:
    static constexpr const char* fileName = ".recorder.lease";

    // Takes the lease of `dir` for this process: creates the folder with every missing parent (0755 less
    // the umask), opens the lease file (0644, close-on-exec), locks it exclusively without waiting and
    // writes "<pid>\n" into it. Without a lease the attempt says why: only a lock refused with
    // EWOULDBLOCK reads as held by another recorder.
    static LeaseAttempt take(const std::filesystem::path& dir);

    // `take` for callers that only need to know whether they have the lease.
    static std::unique_ptr<SessionLease> acquire(const std::filesystem::path& dir) {
        return take(dir).lease;
    }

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
