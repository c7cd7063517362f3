#include "app/KorvantoApp/storage/InstanceLock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

using testing::TempDir;

// A child process that takes the lock, starts a long-lived program of its own (as the application starts
// recorder helpers), reports that program's pid and waits to be killed.
struct LockHolder {
    pid_t pid = -1;
    pid_t helper = -1;

    explicit LockHolder(const std::filesystem::path& folder) {
        int ready[2];
        EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        pid = ::fork();
        if (pid == 0) {
            InstanceLock lock;
            pid_t spawned = -1;
            if (lock.acquire(folder)) {
                // The end of this close-on-exec pipe tells when the helper has started its own program.
                int started[2];
                if (::pipe2(started, O_CLOEXEC) != 0) ::_exit(1);
                spawned = ::fork();
                if (spawned == 0) {
                    ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
                    ::_exit(127);
                }
                ::close(started[1]);
                char byte;
                while (::read(started[0], &byte, 1) < 0 && errno == EINTR) {
                }
            }
            (void)!::write(ready[1], &spawned, sizeof spawned);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        EXPECT_EQ(::read(ready[0], &helper, sizeof helper), static_cast<ssize_t>(sizeof helper));
        ::close(ready[0]);
    }
    void kill() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~LockHolder() {
        if (pid > 0) kill();
        if (helper > 0) ::kill(helper, SIGKILL);
    }
};

TEST(InstanceLockTest, SecondCopyIsRefusedUntilTheFirstDiesEvenWhenItsHelperLivesOn) {
    TempDir temp;
    const auto folder = temp / "Videos" / "Lumbrevix" / ".sessions";
    LockHolder first(folder);
    ASSERT_GT(first.helper, 0) << "the first copy did not get the lock";
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / ".lock"));

    InstanceLock second;
    EXPECT_FALSE(second.acquire(folder));
    EXPECT_FALSE(second.held());
    EXPECT_EQ(InstanceLock::alreadyRunningText(), "Lumbrevix juba töötab");
    // Other processes probing the file see it taken, shared or exclusive.
    int probe = ::open((folder / ".lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    EXPECT_NE(::flock(probe, LOCK_SH | LOCK_NB), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
    ::close(probe);

    // A crash of the first copy frees the lock although its helper still runs.
    first.kill();
    ASSERT_EQ(::kill(first.helper, 0), 0) << "the helper should outlive its parent";
    EXPECT_TRUE(second.acquire(folder));
    EXPECT_TRUE(second.held());

    // A second object in the same process is refused too; the file stays after release.
    InstanceLock third;
    EXPECT_FALSE(third.acquire(folder));
    second.release();
    EXPECT_TRUE(third.acquire(folder));
    EXPECT_TRUE(std::filesystem::exists(folder / ".lock"));
}

TEST(InstanceLockTest, ApplicationLockLivesInTheRuntimeFolderAndTheSessionsRoot) {
    TempDir temp;
    testing::ScopedEnvironment env;
    env.set("XDG_RUNTIME_DIR", (temp / "run").string());
    std::filesystem::create_directories(temp / "run");
    EXPECT_EQ(InstanceLock::runtimeFolder(), temp / "run" / "Lumbrevix");
    {
        InstanceLock app;
        ASSERT_TRUE(app.acquireForApplication(temp / ".sessions"));
        EXPECT_TRUE(std::filesystem::exists(temp / "run" / "Lumbrevix" / ".lock"));
        InstanceLock other;
        EXPECT_FALSE(other.acquireForApplication(temp / "elsewhere" / ".sessions"));  // the runtime lock decides
        EXPECT_FALSE(other.acquire(temp / ".sessions"));  // and the sessions root is taken too
    }
    InstanceLock later;
    EXPECT_TRUE(later.acquireForApplication(temp / ".sessions"));

    // Without a runtime folder: a private folder under /tmp.
    env.set("XDG_RUNTIME_DIR", std::nullopt);
    const auto fallback = InstanceLock::runtimeFolder();
    EXPECT_EQ(fallback, "/tmp/lumbrevix-" + std::to_string(::getuid()));
    struct stat info {};
    ASSERT_EQ(::lstat(fallback.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// A lock file that cannot be made is no other copy: the application starts, and only a lock that another
// open really holds (EWOULDBLOCK) refuses the start.
TEST(InstanceLockTest, UnopenableLockFolderIsNotAnotherCopy) {
    TempDir temp;
    testing::ScopedEnvironment env;
    env.set("XDG_RUNTIME_DIR", (temp / "run").string());
    std::filesystem::create_directories(temp / "run");
    testing::writeText(temp / "plainfile", "x");  // a folder under a file can never be created
    const auto unopenable = temp / "plainfile" / ".sessions";

    InstanceLock single;
    EXPECT_FALSE(single.acquire(unopenable));
    EXPECT_EQ(single.lastFailure(), InstanceLock::Failure::unavailable);
    EXPECT_EQ(single.lastError(), ENOTDIR);

    InstanceLock app;
    ASSERT_TRUE(app.acquireForApplication(unopenable));
    EXPECT_TRUE(app.held());  // the runtime folder's lock decides
    InstanceLock second;
    EXPECT_FALSE(second.acquireForApplication(unopenable));
    EXPECT_EQ(second.lastFailure(), InstanceLock::Failure::heldElsewhere);

    // Both unopenable: the application runs without a lock rather than not at all.
    app.release();
    std::filesystem::create_directories(temp / "run2");
    testing::writeText(temp / "run2" / "Lumbrevix", "x");  // the runtime lock's folder is a file
    env.set("XDG_RUNTIME_DIR", (temp / "run2").string());
    InstanceLock unlocked;
    EXPECT_TRUE(unlocked.acquireForApplication(unopenable));
    EXPECT_EQ(unlocked.lastFailure(), InstanceLock::Failure::unavailable);
    EXPECT_FALSE(unlocked.held());
}

}  // namespace
}  // namespace korvanto
