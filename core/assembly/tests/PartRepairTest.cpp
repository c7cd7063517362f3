#include "core/assembly/PartRepair.h"

#include <gtest/gtest.h>

#include "core/session/Manifest.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

using testing::TempDir;

// Builds ISO-BMFF boxes byte by byte.
std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string be64(std::uint64_t v) { return be32(static_cast<std::uint32_t>(v >> 32)) + be32(static_cast<std::uint32_t>(v)); }
std::string box(const std::string& type, const std::string& payload) {
    return be32(static_cast<std::uint32_t>(8 + payload.size())) + type + payload;
}
std::string tkhd(std::uint32_t trackId, int version = 0) {
    // version/flags, then (v0) creation, modification, track id or (v1) 64-bit times before the id.
    std::string payload = std::string(1, static_cast<char>(version)) + std::string(3, '\0');
    payload += version == 1 ? std::string(16, '\0') : std::string(8, '\0');
    payload += be32(trackId) + std::string(60, '\0');
    return box("tkhd", payload);
}
std::string tfhd(std::uint32_t trackId) { return box("tfhd", std::string(4, '\0') + be32(trackId)); }
std::string moov(std::initializer_list<std::string> traks) {
    std::string payload = box("mvhd", std::string(100, '\0'));
    for (const auto& t : traks) payload += box("trak", t);
    return box("moov", payload);
}
std::string moof(std::initializer_list<std::uint32_t> trackIds) {
    std::string payload = box("mfhd", std::string(8, '\0'));
    for (auto id : trackIds) payload += box("traf", tfhd(id) + box("trun", std::string(8, '\0')));
    return box("moof", payload);
}

std::size_t countOf(const std::string& haystack, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

TEST(PartRepair, NeutralisesOnlyFragmentsOfUndeclaredTracks) {
    TempDir dir;
    std::string file = box("ftyp", "qt  ") + moov({tkhd(1), tkhd(2, 1)}) + moof({1, 3}) +
                       box("mdat", std::string(64, 'x')) + moof({2, 3, 4});
    testing::writeText(dir / "p.mov", file);

    EXPECT_EQ(PartRepair::neutralizeOrphanFragments(dir / "p.mov"), 3);
    std::string after = testing::readText(dir / "p.mov");
    ASSERT_EQ(after.size(), file.size());
    EXPECT_EQ(countOf(after, "traf"), 2u);
    EXPECT_EQ(countOf(after, "free"), 3u);
    // Exactly the type bytes of the three orphan boxes changed.
    std::string expected = file;
    for (std::size_t at = expected.find("traf"); at != std::string::npos; at = expected.find("traf", at + 4)) {
        std::uint32_t trackId = static_cast<std::uint8_t>(expected[at + 19]);
        if (trackId >= 3) expected.replace(at, 4, "free");
    }
    EXPECT_EQ(after, expected);

    EXPECT_EQ(PartRepair::neutralizeOrphanFragments(dir / "p.mov"), 0) << "a second run finds nothing";
    EXPECT_EQ(testing::readText(dir / "p.mov"), after);
}

TEST(PartRepair, WalkEdgeCases) {
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {"all fragments declared", moov({tkhd(1)}) + moof({1, 1}), 0},
        {"no moov", moof({5}) + moof({6}), 0},
        {"moov without readable track header declares nothing", moov({box("mdia", "")}) + moof({1}), 1},
        {"traf without tfhd left alone", moov({tkhd(1)}) + box("moof", box("traf", box("trun", ""))), 0},
        {"size 0 extends to the end", moov({tkhd(1)}) + be32(0) + "moof" + box("traf", tfhd(9)), 1},
        {"64-bit size of 0 extends to the end", moov({tkhd(1)}) + be32(1) + "moof" + be64(0) + box("traf", tfhd(9)), 1},
        {"64-bit size box", moov({tkhd(1)}) + be32(1) + "moof" + be64(16 + 8 + 16) + box("traf", tfhd(9)), 1},
        {"box beyond its range ends the walk", moov({tkhd(1)}) + moof({9}) + be32(1000) + "moof", 1},
        {"box smaller than its header ends the walk", moov({tkhd(1)}) + moof({9}) + be32(4) + "moof" + moof({9}), 1},
        {"cut 64-bit size makes the file unreadable", moov({tkhd(1)}) + moof({9}) + be32(1) + "moof" + "\x00\x00", std::nullopt},
    };
    for (const auto& c : cases) {
        TempDir dir;
        testing::writeText(dir / "p.mov", c.bytes);
        EXPECT_EQ(PartRepair::neutralizeOrphanFragments(dir / "p.mov"), c.expected) << c.name;
        if (!c.expected || *c.expected == 0) {
            EXPECT_EQ(testing::readText(dir / "p.mov"), c.bytes) << c.name << ": file must be unchanged";
        }
    }
    EXPECT_EQ(PartRepair::neutralizeOrphanFragments("/nonexistent/p.mov"), std::nullopt);
}

TEST(PartRepair, RepairPartsNotesEachRepairedPartInOrder) {
    TempDir dir;
    Manifest m;
    m.parts = {{"part-0001.mov", 0, "ok", {}}, {"part-0002.mov", 1, "ok", {}}, {"part-0003.mov", 2, "failed", "x"},
               {"../outside.mov", 3, "ok", {}}};
    ASSERT_TRUE(m.save(dir.path()));
    testing::writeText(dir / "part-0001.mov", moov({tkhd(1)}) + moof({2}));
    testing::writeText(dir / "part-0002.mov", moov({tkhd(1)}) + moof({1}));
    testing::writeText(dir / "part-0003.mov", moov({tkhd(1)}) + moof({2, 3}) + moof({4}));
    std::filesystem::create_directory(dir / "inner");
    std::string outside = moov({tkhd(1)}) + moof({2});
    testing::writeText(dir.path().parent_path() / "outside.mov", outside);

    EXPECT_EQ(PartRepair::repairParts(dir.path()), 4);
    auto after = Manifest::load(dir.path());
    ASSERT_TRUE(after);
    EXPECT_EQ(after->notes, (std::vector<std::string>{
                                "part-0001.mov: 1 orphan fragment headers made readable (traf \u2192 free)",
                                "part-0003.mov: 3 orphan fragment headers made readable (traf \u2192 free)"}));
    EXPECT_EQ(testing::readText(dir.path().parent_path() / "outside.mov"), outside)
        << "a name leading out of the folder is never followed";
    std::filesystem::remove(dir.path().parent_path() / "outside.mov");

    EXPECT_EQ(PartRepair::repairParts(dir.path()), 0);
    EXPECT_EQ(Manifest::load(dir.path())->notes.size(), 2u) << "nothing left to repair, no new notes";
}

TEST(PartRepair, RepairPartsIgnoresAnUndecodableManifest) {
    TempDir dir;
    testing::writeText(dir / "manifest.json", "{garbage");
    std::string part = moov({tkhd(1)}) + moof({2});
    testing::writeText(dir / "part-0001.mov", part);
    EXPECT_EQ(PartRepair::repairParts(dir.path()), 0);
    EXPECT_EQ(testing::readText(dir / "part-0001.mov"), part);
}

// A real fragmented movie from the ffmpeg command line, given an extra fragment that names an
// undeclared track: the repair changes exactly those four bytes and the file reads again.
TEST(PartRepair, RealMovieWithOrphanFragmentReadsAfterRepair) {
    TempDir dir;
    auto made = testing::runCommand({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30",
                                     "-t", "2", "-c:v", "libx264", "-bf", "0", "-f", "mov", "-movflags",
                                     "+frag_keyframe+empty_moov+default_base_moof", "-frag_duration", "500000",
                                     (dir / "part.mov").string()});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    std::string original = testing::readText(dir / "part.mov");
    std::string extra = box("moof", box("mfhd", std::string(4, '\0') + be32(999)) +
                                        box("traf", tfhd(9) + box("trun", std::string(8, '\0'))));
    testing::writeText(dir / "part.mov", original + extra);

    EXPECT_EQ(PartRepair::neutralizeOrphanFragments(dir / "part.mov"), 1);
    std::string repaired = testing::readText(dir / "part.mov");
    ASSERT_EQ(repaired.size(), original.size() + extra.size());
    EXPECT_EQ(repaired.substr(0, original.size()), original);
    std::string expectedTail = extra;
    expectedTail.replace(expectedTail.find("traf"), 4, "free");
    EXPECT_EQ(repaired.substr(original.size()), expectedTail);

    auto decoded = testing::runCommand({"ffmpeg", "-v", "error", "-i", (dir / "part.mov").string(), "-f", "null", "-"});
    EXPECT_EQ(decoded.exitCode, 0);
    EXPECT_EQ(decoded.errors, "");
    auto probe = testing::probeMedia(dir / "part.mov");
    ASSERT_TRUE(probe);
    EXPECT_EQ((*probe)["streams"][0]["nb_read_packets"], "60");
}

}  // namespace
}  // namespace korvanto
