// The box walk over hand-made files: sizes, forward search, cut and foreign boxes.

#include <gtest/gtest.h>

#include <fstream>

#include "core/repair/BoxWalk.h"
#include "core/repair/Bytes.h"
#include "testsupport/TestSupport.h"

namespace korvanto::ForeignRepair {
namespace {

using testing::TempDir;

std::string box(const std::string& type, std::uint64_t size32, const std::string& body = {}) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>((size32 >> (24 - 8 * i)) & 0xFF);
    return s + type + body;
}
// A box whose size field holds its real length.
std::string whole(const std::string& type, const std::string& body) {
    return box(type, 8 + body.size(), body);
}
std::string big(const std::string& type, std::uint64_t size64, const std::string& body = {}) {
    std::string s = box(type, 1);
    for (int i = 0; i < 8; ++i) s += static_cast<char>((size64 >> (56 - 8 * i)) & 0xFF);
    return s + body;
}

const std::string ftyp = whole("ftyp", std::string("isom") + std::string(4, '\0') + "isomiso2");

struct Case {
    std::string name;
    std::string bytes;
    bool exists;
    std::vector<std::pair<std::int64_t, std::int64_t>> payloads;
    bool hasMoov, truncated, repairable;
};

TEST(BoxWalkTest, WalksTheExamples) {
    TempDir dir;
    const std::string payload64(64, 'x'), payload65(65, 'x');
    const std::string moov = whole("moov", std::string(100, 'm'));
    const std::vector<Case> cases = {
        {"empty", "", false, {}, false, false, false},
        {"seven bytes", "\0\0\0\x08" "ftv", false, {}, false, false, false},
        {"text", "Hello, this is not a movie at all.\n", false, {}, false, false, false},
        {"64-byte payload", ftyp + whole("mdat", payload64), true, {{ftyp.size() + 8, ftyp.size() + 72}}, false, false, false},
        {"65-byte payload", ftyp + whole("mdat", payload65), true, {{ftyp.size() + 8, ftyp.size() + 73}}, false, false, true},
        {"wide then mdat to the end", whole("wide", "") + box("mdat", 0, std::string(100, 'x')), true, {{16, 116}}, false, false, true},
        {"mdat past the end after moov", ftyp + moov + box("mdat", 100000, payload65), true,
         {{ftyp.size() + moov.size() + 8, ftyp.size() + moov.size() + 73}}, true, true, true},
        {"mdat then garbage", ftyp + whole("mdat", payload65) + "garbagegarbage", true,
         {{ftyp.size() + 8, ftyp.size() + 87}}, false, false, true},
        {"healthy", ftyp + whole("mdat", payload65) + moov, true, {{ftyp.size() + 8, ftyp.size() + 73}}, true, false, false},
        {"moov and moof", ftyp + moov + whole("moof", "") + box("mdat", 100000, payload65), true,
         {{ftyp.size() + moov.size() + 16, ftyp.size() + moov.size() + 81}}, true, true, false},
        {"64-bit size, too few bytes", ftyp + box("free", 1) + "abc", true, {}, false, false, false},
        {"64-bit size 2^64-1", ftyp + big("mdat", ~0ULL, payload65), true, {}, false, false, false},
        {"64-bit mdat past the end", ftyp + big("mdat", (1ULL << 62), payload65), true,
         {{ftyp.size() + 16, ftyp.size() + 81}}, false, true, true},
        {"mdat smaller than its header", ftyp + box("mdat", 3, payload65), true, {{ftyp.size() + 8, ftyp.size() + 73}}, false, false, true},
    };
    for (const auto& c : cases) {
        const auto file = dir / "case.mp4";
        testing::writeText(file, c.bytes);
        const auto walk = layout(file);
        ASSERT_EQ(walk.has_value(), c.exists) << c.name;
        if (!walk) continue;
        EXPECT_EQ(walk->payloads, c.payloads) << c.name;
        EXPECT_EQ(walk->hasMoov, c.hasMoov) << c.name;
        EXPECT_EQ(walk->truncated, c.truncated) << c.name;
        EXPECT_EQ(walk->repairable(), c.repairable) << c.name;
        EXPECT_EQ(walk->fileSize, static_cast<std::int64_t>(c.bytes.size())) << c.name;
    }
}

TEST(BoxWalkTest, BrandAndTwoPayloads) {
    TempDir dir;
    const auto file = dir / "qt.mov";
    testing::writeText(file, whole("ftyp", std::string("qt  ") + std::string(4, '\0')) + whole("mdat", "abc") +
                                 whole("mdat", "defgh"));
    const auto walk = layout(file);
    ASSERT_TRUE(walk);
    EXPECT_EQ(walk->brand, "qt");
    ASSERT_EQ(walk->payloads.size(), 2u);
    EXPECT_EQ(walk->mediaBytes(), 8);
}

// A trailing moov cut short (ffmpeg and cameras write the index last): the walk keeps `hasMoov`, and the
// derived `moovCut` makes the file repairable as a missing index.
TEST(BoxWalkTest, CutTrailingMoovIsRepairable) {
    TempDir dir;
    const auto file = dir / "cut.mp4";
    testing::writeText(file, ftyp + whole("mdat", std::string(1000, 'x')) + box("moov", 5000, std::string(300, 'm')));
    const auto walk = layout(file);
    ASSERT_TRUE(walk);
    EXPECT_TRUE(walk->hasMoov);
    EXPECT_FALSE(walk->truncated);
    EXPECT_TRUE(walk->moovCut());
    EXPECT_FALSE(walk->missingIndex());
    EXPECT_TRUE(walk->repairable());
}

// After an unknown box the walk searches forward for an `mdat` within 64 MiB (plus one block).
TEST(BoxWalkTest, ForwardSearchWithinAndBeyondTheWindow) {
    TempDir dir;
    struct Distance {
        std::int64_t bytes;
        bool found;
    };
    for (const Distance d : {Distance{10'000'000, true}, Distance{100LL * 1024 * 1024, false}}) {
        const auto file = dir / "search.mp4";
        const std::string head = ftyp + whole("moov", std::string(50, 'm')) + whole("junk", "") ;
        const std::string damaged = "\x12\x34\x56\x78" "zzzz";
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out << head << damaged;
        }
        std::filesystem::resize_file(file, head.size() + static_cast<std::uintmax_t>(d.bytes));
        {
            std::ofstream out(file, std::ios::binary | std::ios::app);
            out << whole("mdat", std::string(200, 'v'));
        }
        const auto walk = layout(file);
        ASSERT_TRUE(walk);
        if (d.found) {
            ASSERT_EQ(walk->payloads.size(), 1u);
            EXPECT_EQ(walk->damagedBytes, d.bytes);
            EXPECT_EQ(walk->payloads[0].second - walk->payloads[0].first, 200);
        } else {
            EXPECT_TRUE(walk->payloads.empty());
            EXPECT_EQ(walk->damagedBytes, 0);
        }
    }
}

// A file that shrinks while it is read gives failed reads, never a crash.
TEST(BytesTest, ShrinkingFileGivesFailedReads) {
    TempDir dir;
    const auto file = dir / "shrink.bin";
    testing::writeText(file, std::string(10'000'000, 'a'));
    auto bytes = Bytes::open(file);
    ASSERT_TRUE(bytes);
    std::vector<std::uint8_t> out(100);
    EXPECT_TRUE(bytes->read(0, 100, out.data()));
    std::filesystem::resize_file(file, 1000);
    EXPECT_FALSE(bytes->read(9'000'000, 100, out.data()));
    EXPECT_TRUE(bytes->shrunk());
    EXPECT_FALSE(bytes->read(9'999'990, 100, out.data()));  // past the size taken at open
    EXPECT_FALSE(bytes->view(-1, 4));
}

}  // namespace
}  // namespace korvanto::ForeignRepair
