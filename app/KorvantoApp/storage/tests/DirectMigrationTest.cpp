#include "app/KorvantoApp/storage/DirectMigration.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include "app/KorvantoApp/storage/InstanceLock.h"
#include "app/KorvantoApp/text/Product.h"
#include "testsupport/ScopedEnvironment.h"
#include "core/session/Manifest.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

using testing::TempDir;
using namespace DirectMigration;
using OutcomeKind = Outcome::Kind;
using Clock = std::chrono::system_clock;

TEST(DirectMigrationTest, DefaultsAreCopiedOnceWithoutOverwriting) {
    MemoryDefaultsStore older, current;
    for (const char* key : {"a", "b", "c", "d", "e"}) older.set(key, std::string("old ") + key);
    current.set("a", "new a");
    current.set("b", 7);

    EXPECT_EQ(copyDefaults(&older, current), 3);
    EXPECT_EQ(*current.text("a"), "new a");
    EXPECT_EQ(current.integer("b"), 7);
    EXPECT_EQ(*current.text("e"), "old e");
    EXPECT_TRUE(current.boolean(defaultsDoneKey));

    older.set("f", "later");
    EXPECT_EQ(copyDefaults(&older, current), 0);  // a second launch copies nothing
    EXPECT_FALSE(current.object("f"));

    MemoryDefaultsStore fresh;
    EXPECT_EQ(copyDefaults(nullptr, fresh), 0);  // no older edition: still done for good
    EXPECT_TRUE(fresh.boolean(defaultsDoneKey));
}

TEST(DirectMigrationTest, OldFolderMovesOnceAndNothingNewIsOverwritten) {
    TempDir temp;
    const auto movies = temp.path();
    const auto old = movies / "Korvanto";
    const auto fresh = movies / "Lumbrevix";
    const auto now = Clock::now();

    EXPECT_EQ(migrateFolder(movies, "Lumbrevix", "Korvanto", now), (Result{fresh, {OutcomeKind::noLegacy, {}}, {}}));

    // An idle old folder moves; its old name becomes a link to the new one.
    std::filesystem::create_directories(old / ".sessions" / "2026-01-01 10.00.00");
    testing::writeText(old / "Demo.mp4", "old recording");
    EXPECT_EQ(migrateFolder(movies, "Lumbrevix", "Korvanto", now + std::chrono::hours(1)).outcome.kind, OutcomeKind::moved);
    EXPECT_TRUE(isSymlink(old));
    EXPECT_EQ(std::filesystem::read_symlink(old), "Lumbrevix");
    EXPECT_EQ(testing::readText(fresh / "Demo.mp4"), "old recording");
    EXPECT_EQ(migrateFolder(movies, "Lumbrevix", "Korvanto", now).outcome.kind, OutcomeKind::alreadyNew);

    // A real old folder beside the new one: nothing moves, nothing of the new edition changes.
    std::filesystem::remove(old);
    std::filesystem::create_directories(old / ".sessions");
    testing::writeText(old / "Demo.mp4", "another old recording");
    auto both = migrateFolder(movies, "Lumbrevix", "Korvanto", now);
    EXPECT_EQ(both, (Result{fresh, {OutcomeKind::bothExist, {}}, {old / ".sessions"}}));
    EXPECT_EQ(testing::readText(fresh / "Demo.mp4"), "old recording");
    EXPECT_EQ(testing::readText(old / "Demo.mp4"), "another old recording");

    // An old name that is only a link, with no new folder: no older installation.
    TempDir other;
    std::filesystem::create_directories(other / "elsewhere");
    std::filesystem::create_directory_symlink(other / "elsewhere", other / "Korvanto");
    EXPECT_EQ(migrateFolder(other.path(), "Lumbrevix", "Korvanto", now).outcome.kind, OutcomeKind::noLegacy);
}

TEST(DirectMigrationTest, BusyOldFolderIsKeptForThisRun) {
    TempDir temp;
    const auto old = temp / "Korvanto";
    const auto session = old / ".sessions" / "2026-01-01 10.00.00";
    std::filesystem::create_directories(session);
    Manifest{}.save(session);  // state "recording": unfinished
    testing::writeText(session / "part-0001.mov", "bytes");
    const auto start = Clock::now();
    const auto tenSecondsBefore = Clock::to_time_t(start) - 10;
    struct utimbuf times {tenSecondsBefore, tenSecondsBefore};
    for (const auto& entry : std::filesystem::directory_iterator(session)) ::utime(entry.path().c_str(), &times);

    auto busy = migrateFolder(temp.path(), "Lumbrevix", "Korvanto", start);
    EXPECT_EQ(busy.root, old);
    EXPECT_EQ(busy.outcome.kind, OutcomeKind::keptBusy);
    EXPECT_EQ(busy.outcome.reason, "unfinished session 2026-01-01 10.00.00 wrote 10 s ago");

    {
        InstanceLock running;
        ASSERT_TRUE(running.acquire(old / ".sessions"));
        auto locked = migrateFolder(temp.path(), "Lumbrevix", "Korvanto", start + std::chrono::hours(1));
        EXPECT_EQ(locked.outcome, (Outcome{OutcomeKind::keptBusy, "another copy of the app holds .sessions/.lock"}));
    }
    EXPECT_EQ(migrateFolder(temp.path(), "Lumbrevix", "Korvanto", start + std::chrono::hours(1)).outcome.kind,
              OutcomeKind::moved);
}

// The whole launch in a child process (the result is published once per process): older settings and
// the older recordings folder come over once, the saved folder follows, a second launch changes nothing.
TEST(DirectMigrationTest, LaunchMigratesOnceAndNeverOverwrites) {
    TempDir home;
    testing::ScopedEnvironment env;
    env.set("HOME", home.path().string());
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) env.set(name, std::nullopt);
    {
        FileDefaultsStore older(Product::legacyDefaultsFile());
        older.set("saveFolder", (home / "Videos" / "Korvanto" / "Work").string());
        older.set("quality", "high");
        older.set("language", "es");
    }
    FileDefaultsStore(Product::defaultsFile()).set("language", "en");
    std::filesystem::create_directories(home / "Videos" / "Korvanto" / "Work");
    testing::writeText(home / "Videos" / "Korvanto" / "Work" / "Demo.mp4", "recording");

    auto launch = [&]() -> int {
        pid_t pid = ::fork();
        if (pid == 0) {
            FileDefaultsStore store(Product::defaultsFile());
            const Result result = runAtLaunch(store);
            const bool published = resolved() == result && Product::defaultFolder() == result.root;
            ::_exit(published ? static_cast<int>(result.outcome.kind) : 100);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(launch(), static_cast<int>(OutcomeKind::moved));
    FileDefaultsStore after(Product::defaultsFile());
    EXPECT_EQ(*after.text("language"), "en");  // the new edition's own value stays
    EXPECT_EQ(*after.text("quality"), "high");
    EXPECT_EQ(*after.text("saveFolder"), (home / "Videos" / "Lumbrevix" / "Work").string());
    EXPECT_EQ(testing::readText(home / "Videos" / "Lumbrevix" / "Work" / "Demo.mp4"), "recording");
    EXPECT_TRUE(isSymlink(home / "Videos" / "Korvanto"));

    // The older edition changes its settings later: a second launch copies and moves nothing.
    FileDefaultsStore(Product::legacyDefaultsFile()).set("quality", "low");
    FileDefaultsStore(Product::legacyDefaultsFile()).set("hotkey", "x");
    EXPECT_EQ(launch(), static_cast<int>(OutcomeKind::alreadyNew));
    FileDefaultsStore again(Product::defaultsFile());
    EXPECT_EQ(*again.text("quality"), "high");
    EXPECT_FALSE(again.object("hotkey"));
    EXPECT_EQ(testing::readText(home / "Videos" / "Lumbrevix" / "Work" / "Demo.mp4"), "recording");
}

TEST(DirectMigrationTest, SaveFolderFollowsTheMove) {
    struct Case {
        std::string stored;
        std::string expected;
    };
    const std::string old = "/home/u/Videos/Korvanto";
    const std::string fresh = "/home/u/Videos/Lumbrevix";
    for (const Case& c : {Case{old, fresh}, Case{old + "/", fresh}, Case{old + "/Work/2026", fresh + "/Work/2026"},
                          Case{"/home/u/Desktop", "/home/u/Desktop"}, Case{old + "2/x", old + "2/x"}}) {
        MemoryDefaultsStore store;
        store.set("saveFolder", c.stored);
        rewriteSaveFolder(store, old, fresh);
        EXPECT_EQ(*store.text("saveFolder"), c.expected) << c.stored;
    }
    MemoryDefaultsStore empty;
    rewriteSaveFolder(empty, old, fresh);
    EXPECT_FALSE(empty.object("saveFolder"));
}

}  // namespace
}  // namespace korvanto
