// The saved zoom plan: what reads back, what counts as absent, and that a failed write keeps the old file.
#include "app/KorvantoApp/zoom/ZoomEdits.h"

#include <filesystem>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;
using Density = ZoomPlanner::Density;

ZoomBlock editBlock(std::string id, double start, double end, double level = 1.5) {
    return ZoomBlock::make(std::move(id), start, end, Point{0.25, 0.75}, level, true, ZoomBlock::Source::autoPlanned,
                           false);
}

const std::string kEditBlock = R"({"centre":[0.5,0.5],"end":4,"level":1.5,"start":2})";

TEST(ZoomEdits, ReadsOnlyVersionOneRecordsWithEveryRequiredMember) {
    struct Case {
        std::string name;
        std::string text;
        bool present;
    } cases[] = {
        {"plain", R"({"v":1,"density":"some","blocks":[)" + kEditBlock + "]}", true},
        {"v as 1.0", R"({"v":1.0,"density":"some","blocks":[]})", true},
        {"extra members", R"({"v":1,"density":"few","blocks":[],"x":{"y":2}})", true},
        {"not JSON", "{\"v\":1,", false},
        {"empty file", "", false},
        {"an array", "[]", false},
        {"v 2", R"({"v":2,"density":"few","blocks":[]})", false},
        {"v 0", R"({"v":0,"density":"few","blocks":[]})", false},
        {"v as text", R"({"v":"1","density":"few","blocks":[]})", false},
        {"v 1.5", R"({"v":1.5,"density":"few","blocks":[]})", false},
        {"no v", R"({"density":"few","blocks":[]})", false},
        {"unknown density", R"({"v":1,"density":"lots","blocks":[]})", false},
        {"density a number", R"({"v":1,"density":2,"blocks":[]})", false},
        {"no blocks", R"({"v":1,"density":"few"})", false},
        {"blocks an object", R"({"v":1,"density":"few","blocks":{}})", false},
        {"block without end", R"({"v":1,"density":"few","blocks":[{"centre":[0.5,0.5],"level":1.5,"start":2}]})", false},
        {"block without centre", R"({"v":1,"density":"few","blocks":[{"end":4,"level":1.5,"start":2}]})", false},
        {"start as text", R"({"v":1,"density":"few","blocks":[{"centre":[0.5,0.5],"end":4,"level":1.5,"start":"2"}]})", false},
        {"1e999", R"({"v":1,"density":"few","blocks":[{"centre":[0.5,0.5],"end":1e999,"level":1.5,"start":2}]})", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZoomEdits::decode(c.text).has_value(), c.present) << c.name;
    }

    // Defaults of the optional block members; an empty list stays an empty plan.
    const auto read = ZoomEdits::decode(R"({"v":1,"density":"many","blocks":[)" + kEditBlock + "]}");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->density, Density::many);
    ASSERT_EQ(read->blocks.size(), 1u);
    EXPECT_EQ(read->blocks[0].id, "b2000");
    EXPECT_TRUE(read->blocks[0].enabled);
    EXPECT_EQ(read->blocks[0].source, ZoomBlock::Source::manual);
    EXPECT_FALSE(read->blocks[0].panFromPrevious);
    const auto empty = ZoomEdits::decode(R"({"v":1,"density":"some","blocks":[]})");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->blocks.empty());

    // Thousands of blocks are no plan the editor made.
    std::string many = R"({"v":1,"density":"few","blocks":[)";
    for (int i = 0; i < 5000; ++i) many += (i ? "," : "") + kEditBlock;
    many += "]}";
    EXPECT_FALSE(ZoomEdits::decode(many));
}

TEST(ZoomEdits, WritesSortedPrettyJsonThatReadsBackAndRewritesIdentically) {
    testing::TempDir dir;
    const ZoomEdits edits(Density::some, {editBlock("a1", 1.25, 3.5), editBlock("a9", 9, 12, 2.0), editBlock("a5", 5, 6)});
    ASSERT_TRUE(edits.save(dir.path()));
    const std::string first = testing::readText(dir.path() / ZoomEdits::fileName);
    EXPECT_LT(first.find("\"blocks\""), first.find("\"density\""));
    EXPECT_LT(first.find("\"density\""), first.find("\"v\""));
    EXPECT_LT(first.find("\"centre\""), first.find("\"enabled\""));
    EXPECT_NE(first.find('\n'), std::string::npos);

    const auto back = ZoomEdits::load(dir.path());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, edits);  // the file's order of blocks is kept, not re-sorted
    ASSERT_TRUE(back->save(dir.path()));
    EXPECT_EQ(testing::readText(dir.path() / ZoomEdits::fileName), first);

    // Nothing left beside it.
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) files += entry.is_regular_file();
    EXPECT_EQ(files, 1);
}

TEST(ZoomEdits, ANumberJsonCannotHoldFailsTheWriteAndKeepsTheOldFile) {
    testing::TempDir dir;
    ASSERT_TRUE(ZoomEdits(Density::few, {editBlock("a1", 1, 3)}).save(dir.path()));
    const std::string before = testing::readText(dir.path() / ZoomEdits::fileName);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const ZoomBlock& bad : {editBlock("n", 1, 3, nan), editBlock("n", inf, 3), editBlock("n", 1, -inf),
                                 ZoomBlock::make("n", 1, 3, Point{nan, 0.5}, 1.5, true, ZoomBlock::Source::manual, false)}) {
        EXPECT_FALSE(ZoomEdits(Density::many, {bad}).save(dir.path()));
        EXPECT_EQ(testing::readText(dir.path() / ZoomEdits::fileName), before);
    }
    // A folder that cannot be written: false, nothing thrown.
    EXPECT_FALSE(ZoomEdits(Density::few, {}).save(dir.path() / "missing" / "deeper"));
    EXPECT_FALSE(ZoomEdits::load(dir.path() / "missing"));
}

}  // namespace
}  // namespace korvanto
