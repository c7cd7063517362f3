#include "app/KorvantoApp/pictures/StillFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(StillFiles, NeverReplacesAFile) {
    testing::TempDir dir;
    const auto a = StillFiles::saveNew(dir.path(), "Pilt", "png", bytesOf("first"));
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a.file, dir / "Pilt.png");
    const auto b = StillFiles::saveNew(dir.path(), "Pilt", "png", bytesOf("second"));
    EXPECT_EQ(b.file, dir / "Pilt 2.png");

    // Made after the name search chose "Pilt 3.png": the picture steps over it and the file survives.
    testing::writeText(dir / "Pilt 3.png", "someone else's");
    const auto c = StillFiles::saveFrom(dir.path(), "Pilt", "png", bytesOf("third"), 3);
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c.file, dir / "Pilt 4.png");
    EXPECT_EQ(testing::readText(dir / "Pilt 3.png"), "someone else's");
    EXPECT_EQ(testing::readText(dir / "Pilt.png"), "first");
    EXPECT_EQ(testing::readText(dir / "Pilt 4.png"), "third");
    struct stat info{};
    ASSERT_EQ(::stat(c.file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);

    // An exact name that is taken is refused; nothing is left behind.
    const auto d = StillFiles::saveAs(dir / "Pilt.png", bytesOf("over"));
    EXPECT_FALSE(d.ok());
    EXPECT_EQ(d.error, EEXIST);
    EXPECT_EQ(testing::readText(dir / "Pilt.png"), "first");
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"Pilt 2.png", "Pilt 3.png", "Pilt 4.png", "Pilt.png"}));

    // A folder that does not exist: no temporary file can be made.
    const auto e = StillFiles::saveNew(dir / "missing", "Pilt", "png", bytesOf("x"));
    EXPECT_EQ(e.failure, StillFiles::Saved::Failure::create);
}

}  // namespace
}  // namespace korvanto
