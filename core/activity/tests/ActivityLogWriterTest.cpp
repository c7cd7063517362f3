#include "core/activity/ActivityLogWriter.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <mutex>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "platform/system/Files.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

using ActivityLog::Event;

ActivityLog::Header testHeader(double hostT0 = 1000.0) {
    auto g = ActivityLog::Geometry::make("display", 1, {0, 0, 1920, 1080}, 1, {0, 0, 1920, 1080}, std::nullopt);
    return ActivityLog::Header::make("9B2C6F0A-1111-4222-8333-444455556666", "test", SystemTime{}, hostT0, 0, g,
                                     true, false, {true, false, false});
}

TEST(ActivityLogWriter, CreatesExclusivelyWithTheHeaderSyncedAtOnce) {
    testing::TempDir dir;
    auto file = dir / ActivityLog::fileName;
    testing::writeText(file, "keep me");
    auto refused = ActivityLogWriter::create(file, testHeader(), 1, 10, 1 << 20);
    EXPECT_FALSE(refused.writer);
    EXPECT_EQ(refused.error, EEXIST);
    EXPECT_EQ(testing::readText(file), "keep me");
    EXPECT_EQ(ActivityLogWriter::create(dir / "missing" / "a.jsonl", testHeader(), 1, 10, 1).error, ENOENT);

    auto fresh = dir / "fresh.jsonl";
    auto created = ActivityLogWriter::create(fresh, testHeader(), 60, 60, 1 << 20);
    ASSERT_TRUE(created.writer);
    std::string expected = ActivityLog::headerLine(testHeader()) + "\n";
    EXPECT_EQ(testing::readText(fresh), expected);
    EXPECT_EQ(created.writer->totalBytes(), static_cast<std::int64_t>(expected.size()));
    struct stat info {};
    ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(ActivityLogWriter, SyncCloseAndLateAppends) {
    testing::TempDir dir;
    auto file = dir / ActivityLog::fileName;
    auto writer = ActivityLogWriter::create(file, testHeader(), 60, 60, 1 << 20).writer;
    ASSERT_TRUE(writer);
    writer->append(Event::rec(0));
    writer->append(Event::move(5, 10, 20));
    writer->sync();
    auto r = ActivityLog::read(file);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->events, (std::vector<Event>{Event::rec(0), Event::move(5, 10, 20)}));

    writer->append(Event::key(6, ActivityLog::KeyClass::character, std::nullopt));
    writer->close(900);
    r = ActivityLog::read(file);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->events.size(), 4u);
    EXPECT_EQ(r->events[2].kind, Event::Kind::key);
    EXPECT_EQ(r->events[3], Event::end(900));
    EXPECT_TRUE(r->ended());
    auto counts = writer->counts();
    std::int64_t bytes = writer->totalBytes();
    writer->append(Event::move(1000, 1, 1));
    writer->close(1001);
    EXPECT_EQ(writer->counts(), counts);
    EXPECT_EQ(writer->totalBytes(), bytes);
    EXPECT_EQ(ActivityLog::read(file)->events.size(), 4u);
}

TEST(ActivityLogWriter, CeilingDropsOnlyCursorMoves) {
    testing::TempDir dir;
    auto file = dir / ActivityLog::fileName;
    auto writer = ActivityLogWriter::create(file, testHeader(), 60, 60, 10).writer;  // below the header size
    ASSERT_TRUE(writer);
    std::atomic<int> ceilings{0};
    writer->setOnCeiling([&] { ++ceilings; });
    writer->append(Event::move(1, 1, 1));
    writer->append(Event::down(2, 1, 1, 0, 1, false));
    writer->append(Event::moveOut(3));
    writer->append(Event::key(4, ActivityLog::KeyClass::ret, std::nullopt));
    writer->sync();
    EXPECT_EQ(ceilings.load(), 1);
    EXPECT_EQ(writer->ceilingDropped(), 2);
    auto counts = writer->counts();
    EXPECT_EQ(counts.count("m"), 0u);
    EXPECT_EQ(counts["d"], 1);
    EXPECT_EQ(counts["k"], 1);
    EXPECT_EQ(ActivityLog::read(file)->events.size(), 2u);
    writer->close(std::nullopt);
}

TEST(ActivityLogWriter, RemovedSessionFolderEndsLoggingQuietly) {
    testing::TempDir dir;
    auto session = dir / "2026-12-16 04.00.00";
    std::filesystem::create_directory(session);
    auto writer = ActivityLogWriter::create(session / ActivityLog::fileName, testHeader(), 0.02, 60, 1 << 20).writer;
    ASSERT_TRUE(writer);
    std::atomic<int> failures{0};
    writer->setOnFailure([&](const std::string&) { ++failures; });
    writer->append(Event::rec(0));
    std::filesystem::remove_all(session);
    ASSERT_TRUE(testing::eventually([&] { return writer->failed().has_value(); }, std::chrono::seconds(5)));
    EXPECT_EQ(writer->failed(), ActivityLogWriter::folderRemoved);
    EXPECT_EQ(failures.load(), 0);
    auto counts = writer->counts();
    writer->append(Event::down(5, 1, 1, 0, 1, false));
    EXPECT_EQ(writer->counts(), counts);
    writer->close(10);
}

TEST(ActivityLogWriter, WriteErrorEndsLoggingAndReportsOnce) {
    testing::TempDir dir;
    auto writer = ActivityLogWriter::create(dir / "a.jsonl", testHeader(), 60, 60, 1 << 20).writer;
    ASSERT_TRUE(writer);
    std::mutex reasonsLock;
    std::vector<std::string> reasons;
    writer->setOnFailure([&](const std::string& why) {
        std::lock_guard guard(reasonsLock);
        reasons.push_back(why);
    });
    // A file-size limit just above what is written makes the next write fail with EFBIG (the signal
    // that would otherwise stop the process is ignored for the duration).
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = previous;
    small.rlim_cur = static_cast<rlim_t>(writer->totalBytes() + 10);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    for (int i = 0; i < 20; ++i) writer->append(Event::move(i, i, i));
    writer->sync();
    ::setrlimit(RLIMIT_FSIZE, &previous);
    ::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(writer->failed(), errnoText(EFBIG));
    writer->append(Event::down(30, 1, 1, 0, 1, false));
    writer->sync();
    writer->close(40);
    std::lock_guard guard(reasonsLock);
    EXPECT_EQ(reasons, std::vector<std::string>{errnoText(EFBIG)});
    // What was written before the failure still reads (a torn last line at most).
    auto r = ActivityLog::read(dir / "a.jsonl");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->usable());
    EXPECT_EQ(r->garbageLines, 0);
}

TEST(ActivityLogWriter, EventTimes) {
    testing::TempDir dir;
    auto writer = ActivityLogWriter::create(dir / "a.jsonl", testHeader(1000.0), 60, 60, 1 << 20).writer;
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->t(1001.5), 1500);
    EXPECT_EQ(writer->t(1000.0625), 63);
    EXPECT_EQ(writer->t(999.9375), -63);
    EXPECT_EQ(writer->t(std::nan("")), 0);
    EXPECT_EQ(writer->t(1e300), std::numeric_limits<std::int64_t>::max());
}

// Typed characters the child "presses"; none of them may reach the file.
constexpr std::uint32_t typedKeysyms[] = {'Q', 'J', '@', '#', 0x20ac /* EuroSign */};

// Not a test of its own: the child process of the SIGKILL test. It logs until it is killed.
TEST(ActivityLogWriterChild, LogsUntilKilled) {
    const char* path = std::getenv("LUMBREVIX_ACTIVITY_CHILD_LOG");
    if (!path) GTEST_SKIP() << "runs only as the child of the SIGKILL test";
    auto writer = ActivityLogWriter::create(path, testHeader(), 0.005, 0.05, 1 << 30).writer;
    if (!writer) std::_Exit(3);
    writer->append(Event::rec(0));
    for (std::int64_t i = 1;; ++i) {
        auto key = ActivityLog::classifyKeysym(typedKeysyms[i % 5], ActivityLog::Modifiers{});
        writer->append(Event::key(i, key.cls, key.mods));
        writer->append(Event::move(i, i % 65536, (i * 7) % 65536));
        writer->append(Event::app(i, "org.example.Editor", std::vector<std::int64_t>{1, 2, 3, 4}));
        if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

TEST(ActivityLogWriter, SurvivesSigkillUpToTheLastCompleteLine) {
    testing::TempDir dir;
    auto file = dir / ActivityLog::fileName;
    // A fresh process (not a bare fork of this threaded one) runs the child case of this executable.
    std::string variable = "LUMBREVIX_ACTIVITY_CHILD_LOG=" + file.string();
    std::vector<char*> environment;
    for (char** e = environ; *e; ++e) environment.push_back(*e);
    environment.push_back(variable.data());
    environment.push_back(nullptr);
    std::string filter = "--gtest_filter=ActivityLogWriterChild.LogsUntilKilled";
    char name[] = "child";
    char* argv[] = {name, filter.data(), nullptr};
    pid_t child = -1;
    ASSERT_EQ(::posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, environment.data()), 0);
    bool grew = testing::eventually([&] {
        std::error_code ec;
        return std::filesystem::file_size(file, ec) > 200'000 && !ec;
    }, std::chrono::seconds(5));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(grew) << "the child never logged";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    std::string bytes = testing::readText(file);
    for (std::uint32_t typed : typedKeysyms)
        if (typed < 0x80) {
            EXPECT_EQ(bytes.find(static_cast<char>(typed)), std::string::npos) << "typed text in the log";
        }
    EXPECT_EQ(bytes.find("\xe2\x82\xac"), std::string::npos);

    std::size_t completeLines = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
    bool torn = !bytes.empty() && bytes.back() != '\n';
    auto r = ActivityLog::parse(bytes);
    ASSERT_TRUE(r.usable());
    EXPECT_EQ(r.garbageLines, 0);
    EXPECT_EQ(r.unknownLines, 0);
    EXPECT_EQ(r.truncatedTail, torn);
    EXPECT_EQ(r.events.size(), completeLines - 1);  // every complete line but the header is an event
    EXPECT_EQ(r.events.front(), Event::rec(0));
    for (const Event& e : r.events)
        if (e.kind == Event::Kind::key) {
            EXPECT_EQ(e.cls, ActivityLog::KeyClass::character);
            EXPECT_FALSE(e.mods);
        }

    // Cut the file inside its last complete line: everything before it still reads.
    std::string complete = bytes.substr(0, bytes.rfind('\n') + 1);
    std::size_t lastLineStart = complete.rfind('\n', complete.size() - 2) + 1;
    std::string cut = complete.substr(0, lastLineStart + 6);
    auto partial = ActivityLog::parse(cut);
    EXPECT_TRUE(partial.truncatedTail);
    EXPECT_EQ(partial.garbageLines, 0);
    EXPECT_EQ(partial.events.size(), static_cast<std::size_t>(std::count(cut.begin(), cut.end(), '\n')) - 1);

    // Garbage lines in the middle keep every good line.
    std::string damaged = complete;
    std::size_t goodEvents = static_cast<std::size_t>(std::count(damaged.begin(), damaged.end(), '\n')) - 1;
    std::size_t middle = damaged.find('\n', damaged.size() / 2) + 1;
    damaged.insert(middle, "\x01\x02 not json\n{\"t\":\n[]\n");
    auto mended = ActivityLog::parse(damaged);
    EXPECT_EQ(mended.events.size(), goodEvents);
    EXPECT_EQ(mended.garbageLines, 3);
    EXPECT_FALSE(mended.truncatedTail);
}

}  // namespace
}  // namespace korvanto
