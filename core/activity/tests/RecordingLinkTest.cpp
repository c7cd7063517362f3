#include "core/activity/RecordingLink.h"

#include <unistd.h>

#include <cerrno>
#include <fstream>

#include <gtest/gtest.h>

#include "core/activity/ActivityLog.h"
#include "core/session/Manifest.h"
#include "platform/system/ExtendedAttributes.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;
using namespace RecordingLink;

const std::string idA = "11111111-2222-4333-8444-555555555555";
const std::string idB = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";

// A session folder whose manifest carries the recording ID.
fs::path makeSession(const fs::path& root, const std::string& name, const std::optional<std::string>& id) {
    fs::path dir = root / name;
    fs::create_directories(dir);
    Manifest m;
    m.recordingID = id;
    EXPECT_TRUE(m.save(dir));
    return dir;
}

std::string patterned(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& c : bytes) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return bytes;
}

std::string sha256sum(const fs::path& file) {
    auto result = testing::runCommand({"sha256sum", file.string()});
    EXPECT_EQ(result.exitCode, 0);
    return result.output.substr(0, 64);
}

bool userAttributesWork(const fs::path& dir) {
    auto probe = dir / ".xattr-probe";
    testing::writeText(probe, "x");
    bool works = setExtendedAttribute(probe, "user.lumbrevix.probe", "1") == 0;
    fs::remove(probe);
    return works;
}

TEST(RecordingLink, HeadTailHashCoversEightMebibytesAtMost) {
    testing::TempDir dir;
    const std::size_t limit = 8'388'608;
    std::string whole = patterned(limit + 1, 1);

    testing::writeText(dir / "exact", whole.substr(0, limit));
    EXPECT_EQ(headTailHash(dir / "exact"), sha256sum(dir / "exact"));

    // One byte over: the first 4 MiB and the last 4 MiB, so byte 4,194,304 is left out.
    testing::writeText(dir / "over", whole);
    testing::writeText(dir / "expected", whole.substr(0, 4'194'304) + whole.substr(4'194'305));
    EXPECT_EQ(headTailHash(dir / "over"), sha256sum(dir / "expected"));
    EXPECT_EQ(headTailHash(dir / "over"), headTailHash(dir / "expected"));

    testing::writeText(dir / "small", "abc");
    EXPECT_EQ(headTailHash(dir / "small"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    testing::writeText(dir / "empty", "");
    EXPECT_FALSE(headTailHash(dir / "empty"));
    EXPECT_FALSE(fingerprint(dir / "empty", idA, 1));
    EXPECT_FALSE(headTailHash(dir / "missing"));
}

TEST(RecordingLink, RegisterKeepsOneEntryPerDistinctFile) {
    testing::TempDir root;
    fs::path session = makeSession(root.path(), "2026-12-16 10.00.00", idA);
    fs::path out = root / "out";
    fs::create_directory(out);
    testing::writeText(out / "rec.mp4", patterned(1000, 2));
    testing::writeText(out / "other.mp4", patterned(1000, 3));

    EXPECT_TRUE(registerDelivered(out / "rec.mp4", session, idA, 12.5));
    EXPECT_TRUE(registerDelivered(out / "other.mp4", session, idA, 12.5));
    EXPECT_TRUE(registerDelivered(out / "rec.mp4", session, idA, 13));  // again: one entry, now last
    fs::copy_file(out / "rec.mp4", out / "copy.mp4");
    EXPECT_TRUE(registerDelivered(out / "copy.mp4", session, idA, 13));
    testing::writeText(out / "rec.mp4", patterned(1000, 4));  // same name and size, other content
    EXPECT_TRUE(registerDelivered(out / "rec.mp4", session, idA, 13));

    auto files = deliveredFingerprints(session);
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files[0].fileName, "other.mp4");
    EXPECT_EQ(files[1].fileName, "rec.mp4");
    EXPECT_EQ(files[1].durationSeconds, 13);
    EXPECT_EQ(files[2].fileName, "copy.mp4");
    EXPECT_EQ(files[2].sha256OfFirst4MBAndLast4MB, files[1].sha256OfFirst4MBAndLast4MB);
    EXPECT_EQ(files[3].fileName, "rec.mp4");
    EXPECT_NE(files[3].sha256OfFirst4MBAndLast4MB, files[1].sha256OfFirst4MBAndLast4MB);
    EXPECT_EQ(files[3].bytes, 1000);
    EXPECT_EQ(readIndex(root.path()), (Index{{idA, "2026-12-16 10.00.00"}}));

    // An empty file has no fingerprint, yet the attribute and the index entry are written.
    testing::writeText(out / "empty.mp4", "");
    fs::path second = makeSession(root.path(), "2026-12-16 11.00.00", idB);
    bool attribute = userAttributesWork(out);
    EXPECT_EQ(registerDelivered(out / "empty.mp4", second, idB, 1), attribute);
    EXPECT_TRUE(deliveredFingerprints(second).empty());
    EXPECT_EQ(readIndex(root.path()).at(idB), "2026-12-16 11.00.00");

    // A record that does not decode counts as empty and is replaced.
    testing::writeText(second / deliveredFile, R"({"v":1,"files":[{"id":"x"}]})");
    EXPECT_TRUE(deliveredFingerprints(second).empty());
    EXPECT_TRUE(registerDelivered(out / "other.mp4", second, idB, 1));
    EXPECT_EQ(deliveredFingerprints(second).size(), 1u);
}

TEST(RecordingLink, FindsCopiesByFingerprintAndRenamedFilesByAttribute) {
    testing::TempDir root;
    testing::TempDir elsewhere;
    makeSession(root.path(), "2026-12-16 09.00.00", idB);
    fs::path session = makeSession(root.path(), "2026-12-16 10.00.00", idA);
    fs::path delivered = elsewhere / "Recording.mp4";
    testing::writeText(delivered, patterned(9'000'000, 5));
    ASSERT_TRUE(registerDelivered(delivered, session, idA, 3));

    if (userAttributesWork(elsewhere.path())) {
        EXPECT_EQ(readID(delivered), idA);
        fs::path renamed = elsewhere / "Renamed.mp4";
        fs::rename(delivered, renamed);
        auto found = findSession(renamed, root.path());
        ASSERT_TRUE(found);
        EXPECT_EQ(found->dir, session);
        EXPECT_EQ(found->id, idA);
        EXPECT_EQ(found->how, Match::xattr);
        delivered = renamed;
    }

    // A plain copy tool leaves the attribute behind; the content still leads to the session.
    fs::path copied = elsewhere / "sub" / "Copy of Recording.mp4";
    fs::create_directories(copied.parent_path());
    ASSERT_EQ(testing::runCommand({"cp", delivered.string(), copied.string()}).exitCode, 0);
    EXPECT_FALSE(readID(copied));
    auto found = findSession(copied, root.path());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->dir, session);
    EXPECT_EQ(found->id, idA);
    EXPECT_EQ(found->how, Match::fingerprint);

    // An attribute that is no UUID is ignored and the fingerprint decides.
    if (setExtendedAttribute(copied, xattrName, "abc") == 0) {
        EXPECT_FALSE(readID(copied));
        EXPECT_EQ(findSession(copied, root.path())->how, Match::fingerprint);
    }

    // Another file of the same size but other content matches nothing.
    testing::writeText(elsewhere / "stranger.mp4", patterned(9'000'000, 6));
    EXPECT_FALSE(findSession(elsewhere / "stranger.mp4", root.path()));
    EXPECT_FALSE(findSession(elsewhere / "missing.mp4", root.path()));
}

TEST(RecordingLink, WorksWithoutUserAttributes) {
    // tmpfs refuses user attributes on older kernels; where it accepts them the attribute is removed,
    // as a file system without them would have lost it.
    std::error_code error;
    fs::path shm = "/dev/shm";
    if (!fs::is_directory(shm, error) || ::access(shm.c_str(), W_OK) != 0) GTEST_SKIP() << "no /dev/shm";
    fs::path base = shm / ("lumbrevix-link-" + std::to_string(::getpid()));
    fs::create_directories(base / "root");
    fs::path session = makeSession(base / "root", "2026-12-16 12.00.00", idA);
    fs::path delivered = base / "video.mp4";
    testing::writeText(delivered, patterned(5000, 7));
    EXPECT_TRUE(registerDelivered(delivered, session, idA, 2));
    removeExtendedAttribute(delivered, xattrName);
    EXPECT_FALSE(readID(delivered));
    auto found = findSession(delivered, base / "root");
    EXPECT_TRUE(found && found->dir == session && found->how == Match::fingerprint);
    EXPECT_EQ(sessionForID(idA, base / "root"), session);
    fs::remove_all(base);
}

TEST(RecordingLink, IndexIsConfirmedAndRebuilt) {
    testing::TempDir root;
    EXPECT_TRUE(sessionFolders(root / "missing").empty());
    EXPECT_TRUE(rebuildIndex(root.path()).empty());
    EXPECT_EQ(testing::readText(root / indexFile), "{}");

    fs::path a = makeSession(root.path(), "2026-12-16 10.00.00", idA);
    fs::path b = makeSession(root.path(), "2026-12-16 11.00.00", std::nullopt);
    // The second folder's manifest has no ID; its activity log header carries it.
    auto header = ActivityLog::Header::make(idB, "app", SystemTime{}, 1, 0, {}, false, false, {});
    testing::writeText(b / ActivityLog::fileName, "\n" + ActivityLog::headerLine(header) + "\n{\"t\":1,\"rec\":1}\n");
    EXPECT_EQ(recordingID(b), idB);
    fs::create_directory(root / ".hidden");
    testing::writeText(root / "file.txt", "not a folder");

    // Stale entries: one points at a folder carrying another ID, one leads out of the root.
    saveIndex(root.path(), {{idA, "2026-12-16 11.00.00"}, {idB, "../elsewhere"}});
    EXPECT_EQ(sessionForID(idA, root.path()), a);
    EXPECT_EQ(readIndex(root.path()), (Index{{idA, "2026-12-16 10.00.00"}, {idB, "2026-12-16 11.00.00"}}));
    EXPECT_EQ(sessionForID(idB, root.path()), b);
    EXPECT_FALSE(sessionForID("00000000-0000-4000-8000-000000000000", root.path()));

    testing::writeText(root / indexFile, R"({"x": 1})");
    EXPECT_TRUE(readIndex(root.path()).empty());
    auto folders = sessionFolders(root.path());
    EXPECT_EQ(folders.size(), 3u);  // the hidden folder too, never the plain file
}

TEST(RecordingLink, RemovingActivityData) {
    testing::TempDir root;
    fs::path current = makeSession(root.path(), "2026-12-16 10.00.00", idA);
    fs::path old = makeSession(root.path(), "2026-12-16 09.00.00", idB);
    fs::path plain = makeSession(root.path(), "2026-12-16 08.00.00", std::nullopt);
    for (const fs::path& dir : {current, old}) {
        testing::writeText(dir / "activity.jsonl", "{}\n");
        testing::writeText(dir / "zoom-edits.json", "{}");
        testing::writeText(dir / "part-0001.mov", "movie");
    }
    testing::writeText(old / deliveredFile, "{}");

    EXPECT_EQ(removeAllActivity(root.path(), root / "2026-12-16 10.00.00" / "."), 1);
    EXPECT_TRUE(fs::exists(current / "activity.jsonl"));
    EXPECT_TRUE(fs::exists(current / "zoom-edits.json"));
    EXPECT_FALSE(fs::exists(old / "activity.jsonl"));
    EXPECT_FALSE(fs::exists(old / "zoom-edits.json"));
    EXPECT_FALSE(fs::exists(old / deliveredFile));
    EXPECT_TRUE(fs::exists(old / "part-0001.mov"));
    EXPECT_TRUE(fs::exists(old / Manifest::kFileName));
    EXPECT_TRUE(fs::exists(plain / Manifest::kFileName));

    testing::writeText(root / indexFile, "{}");
    EXPECT_EQ(removeAllActivity(root.path(), current), 0);
    EXPECT_FALSE(fs::exists(root / indexFile));
    removeActivity(current);
    EXPECT_FALSE(fs::exists(current / "activity.jsonl"));
    EXPECT_TRUE(fs::exists(current / "part-0001.mov"));
}

TEST(RecordingLink, IdentifiersAndRecordJson) {
    EXPECT_TRUE(isUUID(idA));
    EXPECT_TRUE(isUUID("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"));
    EXPECT_FALSE(isUUID("abc"));
    EXPECT_FALSE(isUUID("11111111-2222-4333-8444-55555555555g"));
    EXPECT_FALSE(isUUID("11111111+2222-4333-8444-555555555555"));
    Delivered record{1, {{idA, "a/b.mp4", 5, 1.5, std::string(64, 'f')}}};
    EXPECT_EQ(deliveredFromJson(toJson(record)), record);
    EXPECT_EQ(matchName(Match::fingerprint), "fingerprint");
}

}  // namespace
}  // namespace korvanto
