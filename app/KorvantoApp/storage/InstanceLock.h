#pragma once
// The single-instance lock: only one copy of the application runs per user, because two copies would
// record into, recover from and clean up the same sessions root.
//
// An exclusive advisory lock (flock) on the file ".lock" in a folder: an empty file (0644), never written
// and never removed. The lock belongs to the open file and ends when its holder closes it or dies in any
// way. The descriptor is close-on-exec, so a recorder helper or any other child that outlives a crashed
// application never keeps the next launch out. The application takes two such locks: one in the user's
// runtime folder (the lock proper, on a local file system) and one in the sessions root (the file that the
// launch migration and the search for unfinished sessions of an older root probe).
//
// Main thread, at launch; the object is kept for the life of the process.

#include <filesystem>
#include <string>

namespace korvanto {

class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Why the last acquisition failed: another open of the lock file holds it (EWOULDBLOCK: another copy
    // runs), or the file could not be opened or locked at all (a read-only, full or uncreatable folder).
    enum class Failure { none, heldElsewhere, unavailable };

    // Creates the folder when missing and takes the lock on its ".lock" without waiting. False when
    // another open of that file (in any process, this one included) holds it or the file cannot be
    // opened; `lastFailure` tells which. A second call on an object that holds a lock returns false.
    bool acquire(const std::filesystem::path& folder);

    // The application's lock: the runtime folder's lock and the sessions root's. False (holding nothing,
    // `lastFailure` heldElsewhere) only when another copy holds either. A lock file that cannot be opened
    // is logged and left out, so the other lock decides; with neither openable the application runs
    // unlocked (`lastFailure` unavailable, true returned).
    bool acquireForApplication(const std::filesystem::path& sessionsRoot);

    Failure lastFailure() const { return lastFailure_; }
    // The errno behind the last failure (0 after a success).
    int lastError() const { return lastError_; }

    bool held() const;
    // Gives both locks up (also done at destruction). The files stay.
    void release();

    // $XDG_RUNTIME_DIR/Lumbrevix when that variable names an absolute folder; otherwise
    // /tmp/lumbrevix-<uid>, created with mode 0700 and accepted only when it is a real folder owned by
    // this user and closed to others. Empty when no safe folder could be made.
    static std::filesystem::path runtimeFolder();

    // What the second copy tells the user before it quits: "Lumbrevix juba töötab".
    static std::string alreadyRunningText();

private:
    int fd_ = -1;
    int sessionsFd_ = -1;
    Failure lastFailure_ = Failure::none;
    int lastError_ = 0;
};

}  // namespace korvanto
