#include "app/KorvantoApp/library/Library.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/KorvantoApp/text/Localizer.h"
#include "core/session/Manifest.h"
#include "core/session/SessionLease.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using ItemKind = RecordingItem::Kind;
using Code = LibraryError::Code;

std::vector<std::string> names(const std::vector<RecordingItem>& items) {
    std::vector<std::string> result;
    for (const auto& item : items) result.push_back(item.name);
    return result;
}

std::vector<std::string> files(const fs::path& dir) {
    std::vector<std::string> result;
    for (const auto& entry : fs::directory_iterator(dir)) result.push_back(entry.path().filename());
    std::sort(result.begin(), result.end());
    return result;
}

fs::path unfinishedSession(const fs::path& root, const std::string& name) {
    fs::create_directories(root / name);
    testing::writeText(root / name / "part-0001.mov", "12345");
    testing::writeText(root / name / "part-0002.mov", "678");
    testing::writeText(root / name / "notes", "not counted");
    Manifest manifest;  // state "recording"
    manifest.created = std::chrono::system_clock::from_time_t(86400);  // older than every file
    manifest.save(root / name);
    return root / name;
}

Code codeOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const LibraryException& e) {
        return e.error.code;
    }
    ADD_FAILURE() << "nothing thrown";
    return Code::failed;
}

TEST(LibraryScan, ListsRecordingsTakeMembersAndFreeUnfinishedSessionsFirst) {
    TempDir temp;
    const fs::path root = temp / "Save", sessions = temp / "Save" / ".sessions";
    fs::create_directories(root / "old.mov");
    fs::create_directories(root / "Demo" / "Deeper");
    testing::writeText(root / "Clip.MP4", "0123456789");
    testing::writeText(root / "notes.txt", "x");
    testing::writeText(root / "clip.mkv", "x");
    testing::writeText(root / ".hidden.mov", "x");
    testing::writeText(root / "Demo" / "Demo \u2014 Ekraan.mp4", "x");
    testing::writeText(root / "Demo" / "Demo \u2014 Kaamera.mov", "xy");
    testing::writeText(root / "Demo" / "Other.mp4", "x");
    testing::writeText(root / "Demo" / "Demo \u2014 notes.txt", "x");
    testing::writeText(root / "Demo" / "Deeper" / "Demo \u2014 Deep.mp4", "x");
    testing::writeText(root / "Shot.png", "x");
    testing::writeText(root / "Voice.m4a", "x");
    const fs::path free = unfinishedSession(sessions, "2024-05-01 10.00.00");
    const fs::path held = unfinishedSession(sessions, "2024-05-02 10.00.00");
    auto lease = SessionLease::acquire(held);
    ASSERT_TRUE(lease);

    const auto items = Library::scan(root, sessions);
    // Unfinished first although older than every file; then newest first (file times may tie).
    auto sorted = names(items);
    std::sort(sorted.begin() + 1, sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"Katkenud salvestus 2024-05-01 10.00.00", "Clip",
                                                "Demo \u2014 Ekraan", "Demo \u2014 Kaamera", "Shot", "Voice"}));
    ASSERT_EQ(items.size(), 6u);
    EXPECT_TRUE(std::is_sorted(items.begin() + 1, items.end(),
                               [](const RecordingItem& a, const RecordingItem& b) { return a.date > b.date; }));
    EXPECT_EQ(items[0].url, free);
    EXPECT_EQ(items[0].kind, ItemKind::brokenSession);
    EXPECT_EQ(items[0].bytes, 8);
    EXPECT_TRUE(items[0].durationKnown);
    EXPECT_TRUE(items[0].needsRepair());
    EXPECT_EQ(items[0].date, std::chrono::system_clock::from_time_t(86400));
    auto named = [&](const std::string& name) {
        return *std::find_if(items.begin(), items.end(), [&](const RecordingItem& i) { return i.name == name; });
    };
    EXPECT_EQ(named("Voice").kind, ItemKind::audio);
    EXPECT_EQ(named("Shot").kind, ItemKind::screenshot);
    const auto camera = named("Demo \u2014 Kaamera");
    EXPECT_EQ(camera.takeFolder, std::optional<std::string>("Demo"));
    EXPECT_EQ(camera.bytes, 2);
    EXPECT_EQ(camera.url, root / "Demo" / "Demo \u2014 Kaamera.mov");
    const auto clip = named("Clip");
    EXPECT_EQ(clip.kind, ItemKind::video);
    EXPECT_EQ(clip.bytes, 10);
    EXPECT_FALSE(clip.takeFolder);
    EXPECT_FALSE(clip.durationKnown);
    EXPECT_FALSE(clip.needsRepair());
    EXPECT_GT(clip.date, std::chrono::system_clock::from_time_t(86400));

    // Without a sessions root no unfinished entry; a missing save folder gives nothing.
    EXPECT_EQ(Library::scan(root, std::nullopt).size(), 5u);
    EXPECT_TRUE(Library::scan(temp / "missing", temp / "missing2").empty());

    // Folded, the take stands where its first item stood, shown by its first member by name.
    const auto folded = Library::groupTakes(items, {});
    ASSERT_EQ(folded.size(), 5u);
    const auto firstMember = std::find_if(items.begin(), items.end(), [](const RecordingItem& i) { return i.takeFolder.has_value(); });
    const auto position = static_cast<std::size_t>(firstMember - items.begin());
    EXPECT_EQ(folded[position].name, "Demo \u2014 Ekraan");
    EXPECT_EQ(Library::groupTakes(items, {"Demo"}).size(), 6u);
}

TEST(LibraryScan, FlagsTabsAndKinds) {
    RecordingItem item;
    item.name = "Talk (taastatud)";
    EXPECT_TRUE(item.recovered());
    item.name = "Talk (Taastatud)";
    EXPECT_FALSE(item.recovered());
    item.name = "Talk (päästetud)";
    EXPECT_TRUE(item.rescued() && item.recovered());
    item.durationKnown = true;
    EXPECT_TRUE(item.needsRepair());
    item.duration = 2.0;
    EXPECT_FALSE(item.needsRepair());
    item.kind = ItemKind::screenshot;
    item.duration.reset();
    EXPECT_FALSE(item.needsRepair());

    EXPECT_TRUE(tabIncludes(LibraryTab::video, ItemKind::brokenSession));
    EXPECT_FALSE(tabIncludes(LibraryTab::audio, ItemKind::video));
    EXPECT_EQ(tabLabel(LibraryTab::screenshot), "Kuvatõmmised");
    EXPECT_EQ(Library::kind("a/b.JPEG"), ItemKind::screenshot);
    EXPECT_EQ(Library::kind("a/b.mkv"), std::nullopt);
    EXPECT_EQ(Library::kind("a/mov"), std::nullopt);
}

TEST(LibraryScan, FileBrowserOrderComparesNumbersByValue) {
    EXPECT_TRUE(Library::browserLess("Take 2", "Take 10"));
    EXPECT_FALSE(Library::browserLess("Take 10", "Take 2"));
    EXPECT_TRUE(Library::browserLess("demo", "Ekraan"));
    EXPECT_TRUE(Library::browserLess("a", "a 1"));
    EXPECT_FALSE(Library::browserLess("a", "a"));
}

TEST(LibraryTexts, SizesAndDates) {
    struct Case {
        std::int64_t bytes;
        const char* en;
        const char* et;
    };
    const Case cases[] = {
        {0, "0 KB", "0 KB"},           {-5, "0 KB", "0 KB"},
        {1, "1 KB", "1 KB"},           {1'499, "1 KB", "1 KB"},
        {1'500, "2 KB", "2 KB"},       {999'499, "999 KB", "999 KB"},
        {999'500, "1.0 MB", "1,0 MB"}, {999'949'999, "999.9 MB", "999,9 MB"},
        {999'950'000, "1.00 GB", "1,00 GB"}, {1'234'567'890, "1.23 GB", "1,23 GB"},
    };
    auto& localizer = Localizer::shared();
    for (const auto& c : cases) {
        localizer.setLanguage("en");
        EXPECT_EQ(Library::size(c.bytes), c.en) << c.bytes;
        localizer.setLanguage("et");
        EXPECT_EQ(Library::size(c.bytes), c.et) << c.bytes;
    }
    EXPECT_EQ(Library::dateText(testing::localTime(2024, 3, 1, 9, 5)), "1.03.2024 09:05");
}

TEST(LibraryRename, RenamesWithSidecarsAndNeverReplaces) {
    TempDir dir;
    for (const char* name : {"Talk.mp4", "Talk.srt", "Talk.txt", "Talk.vtt", "Talk 2.vtt", "Other.mp4"})
        testing::writeText(dir / name, name);
    EXPECT_EQ(Library::rename(dir / "Talk.mp4", "  Talk 2 \n"), dir / "Talk 2.mp4");
    EXPECT_EQ(files(dir.path()), (std::vector<std::string>{"Other.mp4", "Talk 2.mp4", "Talk 2.srt", "Talk 2.txt",
                                                          "Talk 2.vtt", "Talk.vtt"}));
    EXPECT_EQ(testing::readText(dir / "Talk 2.vtt"), "Talk 2.vtt");  // the existing one stays

    EXPECT_EQ(Library::rename(dir / "Talk 2.mp4", "Talk 2"), dir / "Talk 2.mp4");
    EXPECT_EQ(codeOf([&] { Library::rename(dir / "Talk 2.mp4", " \t "); }), Code::emptyName);
    EXPECT_EQ(codeOf([&] { Library::rename(dir / "Talk 2.mp4", "..."); }), Code::emptyName);
    EXPECT_EQ(codeOf([&] { Library::rename(dir / "Talk 2.mp4", "a/b"); }), Code::badCharacters);
    EXPECT_EQ(codeOf([&] { Library::rename(dir / "Talk 2.mp4", "a:b"); }), Code::badCharacters);
    try {
        Library::rename(dir / "Talk 2.mp4", "Other");
        ADD_FAILURE();
    } catch (const LibraryException& e) {
        EXPECT_EQ(e.error, (LibraryError{Code::exists, "Other.mp4"}));
        EXPECT_EQ(e.error.text(), "Fail nimega „Other.mp4“ on juba olemas.");
    }
    EXPECT_EQ(testing::readText(dir / "Other.mp4"), "Other.mp4");
    EXPECT_EQ(codeOf([&] { Library::rename(dir / "gone.mp4", "x"); }), Code::failed);

    // A leading dot would hide the file; a long name is cut on a character boundary.
    EXPECT_EQ(Library::rename(dir / "Talk 2.mp4", "..Hidden"), dir / "Hidden.mp4");
    std::string longName;
    for (int i = 0; i < 150; ++i) longName += "ä";  // 300 bytes
    const fs::path cut = Library::rename(dir / "Hidden.mp4", longName);
    EXPECT_EQ(cut.stem().string().size(), 200u);
    EXPECT_TRUE(fs::exists(cut));
}

TEST(LibraryRename, RenamesATakeAndRollsBackAFailedMember) {
    TempDir dir;
    const fs::path demo = dir / "Demo";
    fs::create_directories(demo);
    testing::writeText(demo / "Demo \u2014 Ekraan.mp4", "screen");
    testing::writeText(demo / "Demo \u2014 Ekraan.srt", "subs");
    testing::writeText(demo / "Demo \u2014 Kaamera.mov", "camera");
    testing::writeText(demo / "record.json", "{}");
    testing::writeText(demo / "Demo \u2014 Mikrofon.m4a", "mic");
    testing::writeText(demo / "Demo \u2014 Pilt.png", "picture");

    EXPECT_EQ(Library::renameTake(demo / "Demo \u2014 Ekraan.mp4", "Demo", "Demo \u2014 Kaamera"),
              demo / "Demo \u2014 Ekraan.mp4");
    fs::create_directories(dir / "Meeting");
    EXPECT_EQ(codeOf([&] { Library::renameTake(demo / "Demo \u2014 Ekraan.mp4", "Demo", "Meeting"); }), Code::exists);
    fs::remove(dir / "Meeting");

    // A member whose new name is taken stops the rename: every member is back under its old name.
    testing::writeText(demo / "Talk \u2014 Kaamera.mov", "in the way");
    EXPECT_EQ(codeOf([&] { Library::renameTake(demo / "Demo \u2014 Ekraan.mp4", "Demo", "Talk \u2014 x"); }),
              Code::exists);
    EXPECT_EQ(files(demo), (std::vector<std::string>{"Demo \u2014 Ekraan.mp4", "Demo \u2014 Ekraan.srt",
                                                     "Demo \u2014 Kaamera.mov", "Demo \u2014 Mikrofon.m4a",
                                                     "Demo \u2014 Pilt.png", "Talk \u2014 Kaamera.mov",
                                                     "record.json"}));
    fs::remove(demo / "Talk \u2014 Kaamera.mov");

    EXPECT_EQ(Library::renameTake(demo / "Demo \u2014 Ekraan.mp4", "Demo", " Meeting \u2014 Ekraan "),
              dir / "Meeting" / "Meeting \u2014 Ekraan.mp4");
    EXPECT_FALSE(fs::exists(demo));
    EXPECT_EQ(files(dir / "Meeting"), (std::vector<std::string>{"Meeting \u2014 Ekraan.mp4",
                                                                "Meeting \u2014 Ekraan.srt",
                                                                "Meeting \u2014 Kaamera.mov",
                                                                "Meeting \u2014 Mikrofon.m4a",
                                                                "Meeting \u2014 Pilt.png", "record.json"}));

    // Outside a folder of its take's name, a member is renamed alone with the whole typed name.
    EXPECT_EQ(Library::renameTake(dir / "Meeting" / "Meeting \u2014 Kaamera.mov", "Demo", "Cam \u2014 1"),
              dir / "Meeting" / "Cam \u2014 1.mov");
}

// The Trash of a private data folder on the same file system as the save folder.
TEST(LibraryTrash, RecordingsGoWithTheirSubtitlesAndFailuresAreReturned) {
    TempDir temp;
    ::setenv("XDG_DATA_HOME", (temp / "data").c_str(), 1);  // read once by the trash: set before its first use
    const fs::path save = temp / "Save";
    fs::create_directories(save / "Demo");
    for (const char* name : {"Talk.mp4", "Talk.srt", "Talk.vtt", "Talk.txt"}) testing::writeText(save / name, name);
    testing::writeText(save / "Demo" / "Demo \u2014 Ekraan.mp4", "x");

    const fs::path missing = save / "Gone.mp4";
    EXPECT_EQ(Library::trash({save / "Talk.mp4", missing}), std::vector<fs::path>{missing});
    EXPECT_TRUE(Library::trashTake(save / "Demo"));
    EXPECT_FALSE(Library::trashTake(save / "Demo"));
    EXPECT_EQ(files(save), std::vector<std::string>{"Talk.txt"});

    const fs::path trash = temp / "data" / "Trash";
    EXPECT_EQ(files(trash / "files"), (std::vector<std::string>{"Demo", "Talk.mp4", "Talk.srt", "Talk.vtt"}));
    const std::string info = testing::readText(trash / "info" / "Talk.mp4.trashinfo");
    EXPECT_NE(info.find("[Trash Info]"), std::string::npos);
    EXPECT_NE(info.find("Path=" + (save / "Talk.mp4").string()), std::string::npos);
    EXPECT_EQ(testing::readText(trash / "files" / "Talk.srt"), "Talk.srt");
}

}  // namespace
}  // namespace korvanto
