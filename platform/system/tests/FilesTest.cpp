#include "platform/system/Files.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

using testing::TempDir;

std::vector<std::string> names(const std::filesystem::path& dir) {
    std::vector<std::string> result;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) result.push_back(entry.path().filename());
    std::sort(result.begin(), result.end());
    return result;
}

TEST(ReplaceFile, ReplacesInOneStepAndLeavesNoTemporary) {
    TempDir dir;
    for (WriteMode mode : {WriteMode::durable, WriteMode::atomic}) {
        ASSERT_EQ(replaceFile(dir / "a.json", "one", mode), 0);
        ASSERT_EQ(replaceFile(dir / "a.json", "two", mode), 0);
        EXPECT_EQ(testing::readText(dir / "a.json"), "two");
        EXPECT_EQ(names(dir.path()), std::vector<std::string>{"a.json"});
    }
}

TEST(ReplaceFile, FailureLeavesTargetUntouched) {
    TempDir dir;
    EXPECT_NE(replaceFile(dir / "missing" / "a.json", "x", WriteMode::durable), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));

    // A target that is a folder cannot be replaced by a file: the temporary must be removed.
    std::filesystem::create_directory(dir / "taken");
    EXPECT_NE(replaceFile(dir / "taken", "x", WriteMode::durable), 0);
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"taken"});
}

TEST(ReadFile, RefusesFilesOverTheLimit) {
    TempDir dir;
    testing::writeText(dir / "f", std::string(100, 'x'));
    EXPECT_EQ(readFile(dir / "f")->size(), 100u);
    EXPECT_FALSE(readFile(dir / "f", 99));
    EXPECT_FALSE(readFile(dir / "none"));
    EXPECT_FALSE(readFile(dir.path()));
    EXPECT_EQ(fileSize(dir / "f"), 100u);
}

TEST(MoveNoReplace, MovesButNeverReplaces) {
    TempDir dir;
    testing::writeText(dir / "a.mp4", "a");
    testing::writeText(dir / "b.mp4", "b");
    EXPECT_EQ(moveNoReplace(dir / "a.mp4", dir / "b.mp4"), EEXIST);
    EXPECT_EQ(testing::readText(dir / "b.mp4"), "b");
    EXPECT_EQ(testing::readText(dir / "a.mp4"), "a");

    std::filesystem::create_directory(dir / "Take");
    EXPECT_EQ(moveNoReplace(dir / "a.mp4", dir / "Take"), EEXIST);  // a folder is in the way too
    EXPECT_EQ(moveNoReplace(dir / "a.mp4", dir / "c.mp4"), 0);
    EXPECT_EQ(testing::readText(dir / "c.mp4"), "a");
    EXPECT_EQ(moveNoReplace(dir / "Take", dir / "Meeting"), 0);  // folders move the same way
    EXPECT_EQ(moveNoReplace(dir / "gone.mp4", dir / "d.mp4"), ENOENT);
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"Meeting", "b.mp4", "c.mp4"}));
}

}  // namespace
}  // namespace korvanto
