#include "app/KorvantoApp/backup/LibraryBackup.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "app/KorvantoApp/storage/Storage.h"
#include "core/session/Manifest.h"
#include "platform/system/Files.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;
using WallClock = std::chrono::system_clock;
using namespace std::chrono_literals;

std::string readAll(const fs::path& p) { return readFile(p).value_or(""); }

class LibraryBackupTest : public ::testing::Test {
protected:
    void SetUp() override {
        save = dir / "Videos";
        sessions = save / ".sessions";
        fs::create_directories(sessions);
        for (const char* name : {"2024-05-01 10.00.00", "2024-05-02 11.00.00"}) {
            Manifest m;
            m.state = Manifest::kFinished;
            fs::create_directories(sessions / name);
            ASSERT_TRUE(m.save(sessions / name));
        }
        fs::create_directories(sessions / "no manifest");
        fs::create_directories(sessions / "broken");
        std::ofstream(sessions / "broken" / "manifest.json") << "{";
        fs::create_directories(sessions / ".hidden");
        Manifest{}.save(sessions / ".hidden");
    }
    LibraryBackup::MakeResult makeAt(WallClock::time_point when) {
        return LibraryBackup::make(*LibraryBackup::settingsData({{"countdown", DefaultsValue(std::int64_t{5})}}),
                                   sessions, save, when);
    }

    testing::TempDir dir;
    fs::path save, sessions;
    const WallClock::time_point now = WallClock::now();
};

TEST_F(LibraryBackupTest, MakesNamedBackupsOfSettingsAndLoadableManifests) {
    const auto first = makeAt(now);
    ASSERT_TRUE(first.info) << first.error->description();
    EXPECT_EQ(first.info->url, LibraryBackup::folder(save) / Storage::stamp(now));
    EXPECT_EQ(first.info->manifests, 2);
    EXPECT_TRUE(first.info->hasSettings);
    EXPECT_EQ(readAll(first.info->url / "manifests" / "2024-05-01 10.00.00.json"),
              readAll(sessions / "2024-05-01 10.00.00" / "manifest.json"));
    EXPECT_EQ(LibraryBackup::settings(first.info->url)->at("countdown"), DefaultsValue(std::int64_t{5}));

    const auto second = makeAt(now);
    ASSERT_TRUE(second.info);
    EXPECT_EQ(second.info->url.filename().string(), Storage::stamp(now) + " 2");
    const auto listed = LibraryBackup::list(LibraryBackup::folder(save));
    ASSERT_EQ(listed.size(), 2u);
    for (const auto& entry : fs::directory_iterator(LibraryBackup::folder(save)))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".partial-"));

    // A folder that cannot be written: the error, no partial folder left behind.
    const fs::path blocked = dir / "blocked";
    std::ofstream(blocked) << "a file where the save folder should be";
    const auto failed = LibraryBackup::make("x", sessions, blocked, now);
    EXPECT_FALSE(failed.info);
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error->kind, BackupError::Kind::folder);
}

// Backups made at once in the same second (two instances, a manual and an automatic one) each get their
// own folder: none fails on the other's and none replaces it.
TEST_F(LibraryBackupTest, BackupsMadeAtOnceInOneSecondEachGetTheirOwnFolder) {
    constexpr int kMakers = 4;  // fewer than the five newest that pruning keeps
    std::vector<LibraryBackup::MakeResult> results(kMakers);
    std::vector<std::thread> makers;
    for (int i = 0; i < kMakers; ++i)
        makers.emplace_back([&, i] { results[static_cast<std::size_t>(i)] = makeAt(now); });
    for (auto& maker : makers) maker.join();
    std::set<fs::path> folders;
    for (const auto& result : results) {
        ASSERT_TRUE(result.info) << result.error->description();
        folders.insert(result.info->url);
        EXPECT_EQ(result.info->manifests, 2);
        EXPECT_TRUE(fs::exists(result.info->url / "settings.plist"));
    }
    EXPECT_EQ(folders.size(), static_cast<std::size_t>(kMakers));
    EXPECT_EQ(LibraryBackup::list(LibraryBackup::folder(save)).size(), static_cast<std::size_t>(kMakers));
}

TEST_F(LibraryBackupTest, DueRuleCountsADayAndABackupFromTheFuture) {
    struct Case {
        std::optional<WallClock::duration> age;
        bool due;
    };
    const Case cases[] = {
        {std::nullopt, true},  {86399s, false}, {86400s, true},  {0s, false},
        {-3600s, false},       {-86400s, false}, {-86401s, true}, {-(86400s * 365 * 3), true},
    };
    for (const auto& c : cases) {
        const std::optional<WallClock::time_point> latest =
            c.age ? std::optional<WallClock::time_point>(now - *c.age) : std::nullopt;
        EXPECT_EQ(LibraryBackup::isDue(latest, now), c.due)
            << (c.age ? std::chrono::duration_cast<std::chrono::seconds>(*c.age).count() : -1);
    }
}

TEST_F(LibraryBackupTest, KeepsTheFiveNewestAndTheNewestOfEachOfSevenDays) {
    std::vector<std::pair<fs::path, WallClock::time_point>> backups;
    // Three today (a few minutes apart), then one on each of the ten days before, then one tomorrow.
    const auto noon = std::chrono::floor<std::chrono::days>(now) + 12h;
    for (int i = 0; i < 3; ++i) backups.emplace_back("today-" + std::to_string(i), noon - std::chrono::minutes(i));
    for (int d = 1; d <= 10; ++d) backups.emplace_back("day-" + std::to_string(d), noon - std::chrono::days(d));
    const auto kept = LibraryBackup::keepSet(backups, noon);
    const std::set<fs::path> expected{"today-0", "today-1", "today-2", "day-1", "day-2",
                                      "day-3",   "day-4",   "day-5",   "day-6"};
    EXPECT_EQ(kept, expected);
    backups.emplace_back("future", noon + std::chrono::days(2));
    EXPECT_TRUE(LibraryBackup::keepSet(backups, noon).contains("future")) << "while among the five newest";
    for (int i = 0; i < 5; ++i) backups.emplace_back("later-" + std::to_string(i), noon + std::chrono::days(3 + i));
    EXPECT_FALSE(LibraryBackup::keepSet(backups, noon).contains("future"));
}

TEST_F(LibraryBackupTest, RestoresOnlyDamagedManifestsIntoFoldersBelowTheSessionsRoot) {
    const auto made = makeAt(now);
    ASSERT_TRUE(made.info);
    const fs::path backup = made.info->url;
    const std::string good = readAll(backup / "manifests" / "2024-05-01 10.00.00.json");
    // Damage one session, lose the other's manifest, and plant hostile names in the backup.
    std::ofstream(sessions / "2024-05-01 10.00.00" / "manifest.json", std::ios::trunc) << "{damaged";
    std::ofstream(sessions / "2024-05-01 10.00.00" / "manifest.json.damaged") << "older";
    fs::remove(sessions / "2024-05-02 11.00.00" / "manifest.json");
    std::ofstream(backup / "manifests" / "..json") << good;
    std::ofstream(backup / "manifests" / "...json") << good;
    std::ofstream(backup / "manifests" / "no manifest.json") << "{not a manifest";
    fs::create_directories(dir / "outside");
    fs::create_symlink(dir / "outside", sessions / "linked");
    std::ofstream(backup / "manifests" / "linked.json") << good;

    auto restored = LibraryBackup::restoreManifests(backup, sessions);
    std::sort(restored.begin(), restored.end());
    ASSERT_EQ(restored.size(), 2u);
    EXPECT_EQ(restored[0], sessions / "2024-05-01 10.00.00");
    EXPECT_EQ(restored[1], sessions / "2024-05-02 11.00.00");
    EXPECT_EQ(readAll(sessions / "2024-05-01 10.00.00" / "manifest.json"), good);
    EXPECT_EQ(readAll(sessions / "2024-05-01 10.00.00" / "manifest.json.damaged"), "{damaged");
    EXPECT_FALSE(fs::exists(sessions / "manifest.json"));
    EXPECT_FALSE(fs::exists(save / "manifest.json"));
    EXPECT_FALSE(fs::exists(dir / "outside" / "manifest.json"));
    EXPECT_FALSE(fs::exists(sessions / "no manifest" / "manifest.json"));
    // A readable manifest is never replaced.
    EXPECT_TRUE(LibraryBackup::restoreManifests(backup, sessions).empty());
}

TEST_F(LibraryBackupTest, LegacyFolderIsMovedOrMergedAndUnreadableSettingsGiveNothing) {
    const fs::path legacy = save / ".korvanto-backup";
    fs::create_directories(legacy / "2024-01-01 09.00.00" / "manifests");
    std::ofstream(legacy / "2024-01-01 09.00.00" / "settings.plist") << "not a plist";
    LibraryBackup::migrateLegacy(save);
    EXPECT_FALSE(fs::exists(legacy));
    const auto listed = LibraryBackup::list(LibraryBackup::folder(save));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_FALSE(LibraryBackup::settings(listed[0].url)) << "a settings file that does not parse";

    // Both present: merged, a clash stays in the legacy folder, which is then kept.
    fs::create_directories(legacy / "2024-01-01 09.00.00");
    fs::create_directories(legacy / "2024-01-02 09.00.00");
    std::ofstream(legacy / "2024-01-02 09.00.00" / "settings.plist") << "x";
    fs::create_directories(legacy / ".partial-ABC");
    LibraryBackup::migrateLegacy(save);
    EXPECT_TRUE(fs::exists(LibraryBackup::folder(save) / "2024-01-02 09.00.00"));
    EXPECT_TRUE(fs::exists(legacy / "2024-01-01 09.00.00"));
    EXPECT_FALSE(fs::exists(legacy / ".partial-ABC"));
    // An empty backup folder is not a backup and is never pruned.
    fs::create_directories(LibraryBackup::folder(save) / "stray");
    EXPECT_EQ(LibraryBackup::list(LibraryBackup::folder(save)).size(), 2u);
    EXPECT_TRUE(LibraryBackup::list(dir / "nowhere").empty());
}

}  // namespace
}  // namespace korvanto
