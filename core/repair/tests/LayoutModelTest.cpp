// The layout model's index parsing on hand-made `trak` boxes: tables at their limits.

#include <gtest/gtest.h>

#include "core/repair/LayoutModel.h"

namespace korvanto::ForeignRepair {
namespace {

using Bytes8 = std::vector<std::uint8_t>;

void put32(Bytes8& b, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
Bytes8 atom(const std::string& type, const Bytes8& body) {
    Bytes8 b;
    put32(b, static_cast<std::uint32_t>(8 + body.size()));
    b.insert(b.end(), type.begin(), type.end());
    b.insert(b.end(), body.begin(), body.end());
    return b;
}
Bytes8 cat(std::initializer_list<Bytes8> parts) {
    Bytes8 b;
    for (auto& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}
Bytes8 words(std::initializer_list<std::uint32_t> values) {
    Bytes8 b;
    for (auto v : values) put32(b, v);
    return b;
}

// A sound track "twos", 2 channels of 16 bits, with the given sample table boxes.
Bytes8 trak(const Bytes8& stsz, const Bytes8& stts, const Bytes8& stco, const Bytes8& stsc) {
    Bytes8 entry = words({0, 0, 0, 0});  // size, type, reserved, data ref index (rewritten below)
    entry = cat({words({36}), Bytes8{'t', 'w', 'o', 's'}, Bytes8(6, 0), Bytes8{0, 1}, Bytes8(8, 0),
                 Bytes8{0, 2, 0, 16}, Bytes8(4, 0), Bytes8{0xBB, 0x80, 0, 0}});
    const Bytes8 stsd = atom("stsd", cat({words({0, 1}), entry}));
    const Bytes8 stbl = atom("stbl", cat({stsd, stsz, stts, stco, stsc}));
    const Bytes8 minf = atom("minf", stbl);
    const Bytes8 mdhd = atom("mdhd", cat({Bytes8(12, 0), words({48000, 0})}));
    const Bytes8 hdlr = atom("hdlr", cat({words({0, 0}), Bytes8{'s', 'o', 'u', 'n'}, Bytes8(12, 0)}));
    return atom("trak", atom("mdia", cat({mdhd, hdlr, minf})));
}

std::optional<TrackModel> model(const Bytes8& t, std::int64_t fileSize) {
    return trackModel(t.data(), static_cast<std::int64_t>(t.size()), 8, static_cast<std::int64_t>(t.size()), fileSize);
}

TEST(LayoutModelTest, ChunkRunsAndPcmFrames) {
    const Bytes8 t = trak(atom("stsz", words({0, 1, 4096})), atom("stts", words({0, 2, 0, 512, 3, 512})),
                          atom("stco", words({0, 4, 100, 5000, 9000, 13000})),
                          atom("stsc", words({0, 2, 1, 1024, 1, 3, 1, 1})));
    const auto m = model(t, 1'000'000'000);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->handler, "soun");
    EXPECT_EQ(m->format, "twos");
    EXPECT_EQ(m->pcmBytesPerFrame, 4);
    EXPECT_EQ(m->sampleRate, 48000);
    EXPECT_EQ(m->deltaCount(), 3);  // the entry with count 0 adds nothing
    // 4096 samples of one byte: chunks of 1024, 1024, 1 and 1 samples, in PCM frames of 4 bytes.
    ASSERT_EQ(m->chunks.size(), 4u);
    EXPECT_EQ(m->chunks[0], (ChunkEntry{100, 4096, 1024}));
    EXPECT_EQ(m->chunks[2], (ChunkEntry{9000, 4, 1}));
}

// A common-size table of four billion samples would expand to 32 GB: beyond what the file can hold, the
// track has no model; a per-sample table longer than its atom has none either.
TEST(LayoutModelTest, TablesAreBoundedByTheFile) {
    const Bytes8 stco = atom("stco", words({0, 1, 100}));
    const Bytes8 stsc = atom("stsc", words({0, 1, 1, 1, 1}));
    EXPECT_FALSE(model(trak(atom("stsz", words({0, 4, 4'000'000'000u})), atom("stts", {}), stco, stsc), 1'000'000));
    EXPECT_FALSE(model(trak(atom("stsz", words({0, 0, 1000, 4, 4})), atom("stts", {}), stco, stsc), 1'000'000));
    const auto ok = model(trak(atom("stsz", words({0, 4096, 3})), atom("stts", words({0, 1, 50'000'000, 7})), stco, stsc),
                          1'000'000);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->sampleSizes.count, 3);
    EXPECT_EQ(ok->deltaCount(), 0);  // counts above 49,999,999 are skipped
    EXPECT_TRUE(boxes(Bytes8{0, 0, 0, 3, 'f', 'r', 'e', 'e'}.data(), 0, 8).empty());
}

}  // namespace
}  // namespace korvanto::ForeignRepair
