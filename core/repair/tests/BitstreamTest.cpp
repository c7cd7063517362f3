// Emulation-prevention removal, Exp-Golomb reading and parameter-set records.

#include <gtest/gtest.h>

#include "core/repair/Bitstream.h"

namespace korvanto::ForeignRepair {
namespace {

TEST(BitstreamTest, RbspRemovesEmulationPrevention) {
    struct Case {
        ByteString in, out;
    };
    for (const Case& c : {Case{{0, 0, 3, 1}, {0, 0, 1}}, Case{{0, 0, 0, 3, 0}, {0, 0, 0, 0}}, Case{{0, 3}, {0, 3}},
                          Case{{0, 0, 3}, {0, 0}}}) {
        EXPECT_EQ(rbsp(c.in.data(), c.in.size(), 64), c.out);
    }
    EXPECT_EQ(rbsp(ByteString{0x67, 1, 2, 3, 4}, 1, 2), (ByteString{1, 2}));
}

TEST(BitstreamTest, ExpGolombAndBits) {
    struct Case {
        ByteString bytes;
        std::optional<std::uint64_t> value;
        std::int64_t position;
    };
    for (const Case& c : {Case{{0x80}, 0, 1}, Case{{0x40}, 1, 3}, Case{{0x60}, 2, 3}, Case{{0x38}, 6, 5},
                          Case{{0, 0, 0, 0, 0xFF}, std::nullopt, 32}, Case{{0x00, 0x04}, std::nullopt, 16},
                          Case{{0, 1, 0xFF, 0xFE}, 65534, 31}}) {
        BitReader r(c.bytes);
        EXPECT_EQ(r.ue(), c.value);
        EXPECT_EQ(r.position, c.position);
    }
    BitReader r(ByteString{0xC0});
    r.position = 6;
    EXPECT_EQ(r.bits(3), std::nullopt);
    BitReader end(ByteString{});
    EXPECT_EQ(end.bit(), std::nullopt);
    EXPECT_EQ(end.position, 0);
}

TEST(BitstreamTest, AvcRecordAndPpsIds) {
    // avcC with one SPS and two PPS (ids 0 and 1), NAL length size 2.
    const ByteString sps = {0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x02, 0x80, 0xBF, 0xE5};
    const ByteString pps0 = {0x68, 0xCE, 0x3C, 0x80}, pps1 = {0x68, 0x4B, 0x8F, 0x20}, tiny = {0x68};
    ByteString avcc = {1, 0x42, 0xC0, 0x1E, 0xFD, 0xE1, 0, static_cast<std::uint8_t>(sps.size())};
    avcc.insert(avcc.end(), sps.begin(), sps.end());
    avcc.push_back(3);
    for (const auto* p : {&pps0, &pps1, &tiny}) {
        avcc.push_back(0);
        avcc.push_back(static_cast<std::uint8_t>(p->size()));
        avcc.insert(avcc.end(), p->begin(), p->end());
    }
    const auto sets = paramSetsFromExtradata(avcc, Codec::h264);
    ASSERT_TRUE(sets);
    EXPECT_TRUE(sets->vps.empty());
    EXPECT_EQ(sets->sps.size(), 1u);
    EXPECT_EQ(sets->pps.size(), 3u);
    EXPECT_EQ(sets->nalLengthSize, 2);
    EXPECT_EQ(sets->ppsIDs(), (std::set<std::int64_t>{0, 1}));
    // A record that claims more bytes than it holds gives nothing.
    ByteString cut(avcc.begin(), avcc.begin() + 10);
    EXPECT_FALSE(paramSetsFromExtradata(cut, Codec::h264));
}

}  // namespace
}  // namespace korvanto::ForeignRepair
