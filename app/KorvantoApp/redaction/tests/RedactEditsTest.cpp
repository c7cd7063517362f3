// The redaction edits store: the store file's name from the path's hash, what it reads, what it ignores
// and what every save writes.
#include "app/KorvantoApp/redaction/RedactEdits.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/session/JsonText.h"
#include "platform/system/Files.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;

std::string sha256sumOf(const std::string& bytes, const fs::path& scratch) {
    testing::writeText(scratch, bytes);
    const auto got = testing::runCommand({"sha256sum", scratch.string()});
    return got.output.substr(0, 64);
}

TEST(RedactEditsTest, TheStoreFileIsNamedByTheHashOfTheCleanedPath) {
    testing::TempDir dir;
    const fs::path store = dir / "store";
    const fs::path movie = dir / "Talk ä.mp4";
    const std::string name = RedactEdits::file(movie, store).filename().string();
    ASSERT_EQ(name.size(), 24u + 5u);
    EXPECT_EQ(name.substr(0, 24), sha256sumOf(movie.string(), dir / "path.txt").substr(0, 24));
    EXPECT_EQ(name.substr(24), ".json");
    EXPECT_EQ(RedactEdits::file(movie, store).parent_path(), store);
    // A way in and out again through "..", and "." segments, name the same file.
    fs::create_directories(dir / "sub");
    EXPECT_EQ(RedactEdits::file(dir / "sub" / ".." / "." / "Talk ä.mp4", store), RedactEdits::file(movie, store));
    // A symbolic link is its own path: not resolved.
    testing::writeText(movie, "x");
    fs::create_symlink(movie, dir / "link.mp4");
    EXPECT_NE(RedactEdits::file(dir / "link.mp4", store), RedactEdits::file(movie, store));
    EXPECT_EQ(RedactEdits::key(dir / "link.mp4"), (dir / "link.mp4").string());
    // Any bytes, hashed as they are.
    const fs::path odd = dir / std::string("caf\xe9\x01.mp4");
    EXPECT_EQ(RedactEdits::file(odd, store).filename().string().substr(0, 24),
              sha256sumOf(odd.string(), dir / "odd.txt").substr(0, 24));
}

TEST(RedactEditsTest, SavesAndLoadsTheRecordWithTheSpaceMarker) {
    testing::TempDir dir;
    const fs::path movie = dir / "a.mp4";
    const fs::path store = dir / "deep" / "redactions";
    RedactEdits edits;
    edits.regions = {RedactRegion::make("R1", Rect{0.1, 0.2, 0.3, 0.4}, 1, 2, RedactStyle::box)};
    edits.dropAudio = true;
    ASSERT_TRUE(edits.save(movie, store));
    const auto text = readFile(RedactEdits::file(movie, store));
    ASSERT_TRUE(text);
    const auto json = parseJson(*text);
    ASSERT_TRUE(json);
    EXPECT_EQ((*json)["space"], "source");
    EXPECT_EQ((*json)["v"], 1);
    EXPECT_EQ(text->find('\n'), std::string::npos);  // compact
    EXPECT_EQ(RedactEdits::load(movie, store), edits);

    // An empty list is a record too.
    RedactEdits empty;
    ASSERT_TRUE(empty.save(movie, store));
    const auto back = RedactEdits::load(movie, store);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->regions.empty());
}

TEST(RedactEditsTest, DamagedOrForeignRecordsCountAsNoSavedEdits) {
    const std::string region = R"({"id":"A","rect":[[0.1,0.1],[0.2,0.2]],"start":0,"end":1,"style":"blur"})";
    const struct {
        const char* what;
        std::string text;
        bool loads;
    } cases[] = {
        {"sound record", R"({"v":1,"regions":[)" + region + R"(],"dropAudio":false,"space":"source"})", true},
        {"not JSON", "{v:1", false},
        {"other version", R"({"v":2,"regions":[],"dropAudio":false})", false},
        {"no dropAudio", R"({"v":1,"regions":[]})", false},
        {"no regions", R"({"v":1,"dropAudio":false})", false},
        {"no v", R"({"regions":[],"dropAudio":false})", false},
        {"region without style",
         R"({"v":1,"regions":[{"id":"A","rect":[[0,0],[0.2,0.2]],"start":0,"end":1}],"dropAudio":false})", false},
        {"infinite number", R"({"v":1,"regions":[{"id":"A","rect":[[0,0],[0.2,0.2]],"start":0,"end":1e999,"style":"box"}],"dropAudio":false})", false},
        {"a list", "[]", false},
        {"huge", R"({"v":1,"regions":[],"dropAudio":false,"pad":")" + std::string(5 << 20, 'x') + "\"}", false},
    };
    testing::TempDir dir;
    for (const auto& c : cases) {
        testing::writeText(RedactEdits::file(dir / "m.mp4", dir.path()), c.text);
        EXPECT_EQ(RedactEdits::load(dir / "m.mp4", dir.path()).has_value(), c.loads) << c.what;
    }
    // Without "space" it loads, marked as an older record; stored rectangles come back clamped.
    testing::writeText(RedactEdits::file(dir / "m.mp4", dir.path()),
                       R"({"v":1,"regions":[{"id":"A","rect":[[0.95,0],[0.2,2]],"start":0,"end":1,"style":"pixelate"}],"dropAudio":true})");
    const auto old = RedactEdits::load(dir / "m.mp4", dir.path());
    ASSERT_TRUE(old);
    EXPECT_FALSE(old->space);
    EXPECT_EQ(old->regions[0].rect, (Rect{0.8, 0, 0.2, 1}));
}

}  // namespace
}  // namespace korvanto
