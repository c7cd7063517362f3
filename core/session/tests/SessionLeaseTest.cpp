#include "core/session/SessionLease.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

using Clock = std::chrono::steady_clock;
using testing::TempDir;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs `body` in a child process and returns its exit code.
template <typename F>
int inChild(F body) {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SessionLease, OneHolderAcrossProcesses) {
    TempDir root;
    auto dir = root / "2026-01-02 03.04.05";
    EXPECT_FALSE(SessionLease::isHeld(dir));
    EXPECT_TRUE(SessionLease::waitUntilFree(dir, 5));

    auto lease = SessionLease::acquire(dir);  // creates the missing folder
    ASSERT_TRUE(lease);
    EXPECT_EQ(testing::readText(dir / ".recorder.lease"), std::to_string(::getpid()) + "\n");
    EXPECT_TRUE(SessionLease::isHeld(dir));
    EXPECT_FALSE(SessionLease::acquire(dir));
    // Another process sees it held and cannot take it.
    EXPECT_EQ(inChild([&] { return SessionLease::isHeld(dir) && !SessionLease::acquire(dir) ? 0 : 1; }), 0);

    lease->release();
    lease->release();
    EXPECT_FALSE(SessionLease::isHeld(dir));
    EXPECT_EQ(testing::readText(dir / ".recorder.lease"), std::to_string(::getpid()) + "\n");

}

// Only a lock held elsewhere reads as "another recorder"; every other failure names its cause with the
// system's text, and missing parents are created.
TEST(SessionLease, TakesMissingParentsAndSaysWhyItFails) {
    TempDir root;
    auto deep = root / "no" / "such" / "sessions" / "2026-01-02 03.04.05";
    auto taken = SessionLease::take(deep);
    ASSERT_TRUE(taken.lease);
    EXPECT_EQ(testing::readText(deep / ".recorder.lease"), std::to_string(::getpid()) + "\n");

    testing::writeText(root / "plain-file", "x");
    std::filesystem::create_directories(root / "odd" / SessionLease::fileName);  // lease file is a folder
    struct Case {
        std::filesystem::path dir;
        LeaseFailure::Kind kind;
        std::string text;
    };
    const Case cases[] = {
        {deep, LeaseFailure::Kind::held, "another recorder holds 2026-01-02 03.04.05"},
        {root / "plain-file" / "session", LeaseFailure::Kind::folder,
         "cannot create the session folder session: Not a directory"},
        {root / "odd", LeaseFailure::Kind::file, "cannot open the recorder lease in odd: Is a directory"},
        {"relative/2026-01-02 03.04.05", LeaseFailure::Kind::badPath,
         "the session folder must be an absolute path without \"..\": relative/2026-01-02 03.04.05"},
        {root / "x" / ".." / "y", LeaseFailure::Kind::badPath, ""},
    };
    for (const auto& c : cases) {
        auto attempt = SessionLease::take(c.dir);
        EXPECT_FALSE(attempt.lease) << c.dir;
        EXPECT_EQ(attempt.failure.kind, c.kind) << c.dir;
        if (!c.text.empty()) {
            EXPECT_EQ(attempt.failure.description(c.dir), c.text) << c.dir;
        }
        EXPECT_FALSE(SessionLease::acquire(c.dir)) << c.dir;
    }
    EXPECT_FALSE(std::filesystem::exists(root / "y"));
}

TEST(SessionLease, DiesWithItsHolder) {
    TempDir root;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        auto lease = SessionLease::acquire(root.path());
        char byte = lease ? 1 : 0;
        (void)!::write(ready[1], &byte, 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_EQ(byte, 1);
    EXPECT_TRUE(SessionLease::isHeld(root.path()));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_FALSE(SessionLease::isHeld(root.path()));
    EXPECT_TRUE(SessionLease::acquire(root.path()));
}

TEST(SessionLease, WaitFreeFollowsReleaseAndTimeout) {
    TempDir root;
    auto lease = SessionLease::acquire(root.path());
    ASSERT_TRUE(lease);

    auto start = Clock::now();
    EXPECT_FALSE(SessionLease::waitFree(root.path(), 0));
    EXPECT_LT(secondsSince(start), 0.09);  // one attempt, no sleep

    start = Clock::now();
    EXPECT_FALSE(SessionLease::waitFree(root.path(), 0.5));
    EXPECT_GE(secondsSince(start), 0.5);
    EXPECT_LT(secondsSince(start), 0.8);

    Clock::time_point released;
    std::thread holder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        released = Clock::now();
        lease->release();
    });
    EXPECT_TRUE(SessionLease::waitFree(root.path(), 10));
    auto freedAfter = std::chrono::duration<double>(Clock::now() - released).count();
    holder.join();
    EXPECT_LT(freedAfter, 0.2);
}

}  // namespace
}  // namespace korvanto
