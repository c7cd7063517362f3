#include "app/KorvantoApp/backup/BackupRestore.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/session/Manifest.h"
#include "platform/system/Files.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;

class BackupRestoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings.saveFolder.set(temp / "Save");
        settings.countdown.set(5);
        fs::create_directories(storage.sessionsRoot / "2026-01-01 10.00.00");
        Manifest m;
        m.state = std::string(Manifest::kFinished);
        m.save(storage.sessionsRoot / "2026-01-01 10.00.00");
    }
    // A backup whose settings file holds the given plist text.
    fs::path backupWith(const std::string& plist) {
        const auto made = LibraryBackup::make(plist, storage.sessionsRoot, storage.root, std::chrono::system_clock::now());
        EXPECT_TRUE(made.info);
        return made.info->url;
    }

    testing::TempDir temp;
    MemoryDefaultsStore store;
    AppSettings settings{store};
    Storage storage{temp / "Save", temp / ".sessions"};
};

TEST_F(BackupRestoreTest, AnAutomaticBackupWritesTheSettingsAndTheManifestsAndIsNotDueForADay) {
    const auto plist = BackupRestore::settingsPlist(settings);
    ASSERT_TRUE(plist);
    const auto now = std::chrono::system_clock::now();
    EXPECT_FALSE(BackupRestore::newestBackup(storage.root));
    EXPECT_TRUE(LibraryBackup::isDue(std::nullopt, now));
    const auto made = BackupRestore::makeBackup(*plist, storage.sessionsRoot, storage.root, now);
    ASSERT_TRUE(made.info);
    EXPECT_TRUE(fs::exists(made.info->url / "settings.plist"));
    EXPECT_TRUE(fs::exists(made.info->url / "manifests" / "2026-01-01 10.00.00.json"));
    EXPECT_EQ(made.info->url.parent_path().filename(), ".lumbrevix-backup");
    const auto newest = BackupRestore::newestBackup(storage.root);
    ASSERT_TRUE(newest);
    EXPECT_EQ(LibraryBackup::settings(newest->url)->at("countdown"), DefaultsValue(std::int64_t{5}));
    EXPECT_FALSE(LibraryBackup::isDue(newest->date, newest->date + std::chrono::seconds(86399)));
    EXPECT_TRUE(LibraryBackup::isDue(newest->date, newest->date + std::chrono::seconds(86400)));
    EXPECT_EQ(BackupRestore::madeNotice(made.info->manifests).text(), "Varukoopia tehtud: seaded ja 1 salvestuse märkmed.");
    EXPECT_EQ(BackupRestore::failedNotice(BackupError{BackupError::Kind::folder, std::make_error_code(std::errc::permission_denied)}).text().rfind("Varukoopiat ei saanud teha: ", 0), 0u);
}

TEST_F(BackupRestoreTest, RestoringResetsMissingSettingsAndKeepsTheSaveFolderWhenTheBackupHasNone) {
    const auto backup = backupWith(*LibraryBackup::settingsData({{"fps", DefaultsValue(std::int64_t{60})}}));
    fs::remove(storage.sessionsRoot / "2026-01-01 10.00.00" / "manifest.json");
    const auto restored = BackupRestore::restoreBackup(backup, settings, storage);
    EXPECT_EQ(restored.settings, 1);
    EXPECT_EQ(restored.manifests, 1);
    EXPECT_FALSE(restored.saveFolderMoved);
    EXPECT_EQ(settings.fps(), 60);
    EXPECT_EQ(settings.countdown(), 0) << "back to its default";
    EXPECT_EQ(settings.saveFolder(), temp / "Save");
    EXPECT_EQ(storage.root, temp / "Save");
    EXPECT_TRUE(Manifest::load(storage.sessionsRoot / "2026-01-01 10.00.00"));
    EXPECT_EQ(BackupRestore::restoredNotice(restored).text(),
              "Taastatud varukoopiast: 1 seadet, 1 salvestuse märkmed. Videofaile varukoopia ei puuduta.");
}

TEST_F(BackupRestoreTest, ARestoredSaveFolderMovesStorageAndAnUnreadableSettingsFileIsLeftOut) {
    const auto other = temp / "Elsewhere";
    const auto moved = backupWith(*LibraryBackup::settingsData({{"saveFolder", DefaultsValue(other.string())}}));
    const auto restored = BackupRestore::restoreBackup(moved, settings, storage);
    EXPECT_TRUE(restored.saveFolderMoved);
    EXPECT_EQ(storage.root, other);

    const auto broken = backupWith("<plist><dict><key>fps</key>");
    settings.fps.set(24);
    const auto partial = BackupRestore::restoreBackup(broken, settings, storage);
    EXPECT_FALSE(partial.settings);
    EXPECT_EQ(settings.fps(), 24) << "settings untouched";
    EXPECT_EQ(BackupRestore::restoredNotice(partial).text(),
              "Taastatud varukoopiast: 0 salvestuse märkmed. Videofaile varukoopia ei puuduta.");
}

}  // namespace
}  // namespace korvanto
