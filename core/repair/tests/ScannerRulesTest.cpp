// The payload scanner's recognition rules on hand-made H.264 payloads and PCM gaps.

#include <gtest/gtest.h>

#include <algorithm>

#include "core/repair/Scanner.h"
#include "testsupport/TestSupport.h"

namespace korvanto::ForeignRepair {
namespace {

using Payload = std::vector<std::uint8_t>;

// One length-prefixed NAL unit: header byte, then the payload bits given as bytes.
Payload unit(std::uint8_t header, const Payload& body, std::size_t padTo = 0) {
    const std::size_t n = std::max(body.size() + 1, padTo);
    Payload out(4 + n, 0x55);
    for (int i = 0; i < 4; ++i) out[static_cast<size_t>(i)] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
    out[4] = header;
    for (std::size_t i = 0; i < body.size(); ++i) out[5 + i] = body[i];
    return out;
}
// Slice header bits: first_mb_in_slice = 0, slice_type = 7 (I), pps id = 0 → 1 011 0001 1 …
const Payload iSlice = {0xB1, 0x80, 0xAA};
// first_mb 0, slice_type 5 (P), pps 0 → 1 00110 1 …
const Payload pSlice = {0x9A, 0x80, 0xAA};
const Payload aud = unit(0x09, {0xF0});
const Payload sps = unit(0x67, {0x42, 0xC0, 0x1E, 0xDA});
const Payload pps = unit(0x68, {0xCE, 0x3C, 0x80});
const Payload idr = unit(0x65, iSlice, 40);
const Payload pFrame = unit(0x41, pSlice, 30);

Payload join(std::initializer_list<Payload> parts) {
    std::size_t total = 0;
    for (auto& p : parts) total += p.size();
    Payload out(total);
    std::size_t at = 0;
    for (auto& p : parts) {
        std::copy(p.begin(), p.end(), out.begin() + static_cast<long>(at));
        at += p.size();
    }
    return out;
}

struct Fixture {
    testing::TempDir dir;
    std::shared_ptr<Bytes> bytes;
    std::int64_t size = 0;
    Fixture(const Payload& payload) {
        testing::writeText(dir / "payload.bin", std::string(payload.begin(), payload.end()));
        bytes = Bytes::open(dir / "payload.bin");
        size = static_cast<std::int64_t>(payload.size());
    }
};

TEST(ScannerRulesTest, NalUnitsByTheH264Rules) {
    struct Case {
        std::string name;
        Payload bytes;
        bool recognised;
    };
    const std::vector<Case> cases = {
        {"IDR slice", idr, true},
        {"IDR slice with nal_ref_idc 0", unit(0x05, iSlice, 40), false},
        {"IDR slice of type P", unit(0x65, pSlice, 40), false},
        {"SPS", sps, true},
        {"SPS with nal_ref_idc 0", unit(0x07, {0x42, 0xC0}), false},
        {"SEI with nal_ref_idc 1", unit(0x26, {0x05}), false},
        {"forbidden bit", unit(0xE5, iSlice, 40), false},
        {"end of stream (type 11)", unit(0x0B, {0x80}), false},
        {"length past the end", Payload{0, 0, 0, 50, 0x65, 0xB1}, false},
    };
    for (const auto& c : cases) {
        Fixture f(c.bytes);
        Scanner scanner(f.bytes, Codec::h264, 4, {}, {}, std::nullopt);
        EXPECT_EQ(scanner.nal(0, f.size).has_value(), c.recognised) << c.name;
    }
    // A slice naming a PPS outside a non-empty set is refused.
    Fixture f(idr);
    Scanner strict(f.bytes, Codec::h264, 4, {3}, {}, std::nullopt);
    EXPECT_FALSE(strict.nal(0, f.size));
}

TEST(ScannerRulesTest, RunsAndAnchoring) {
    // AUD, SPS, PPS, IDR then garbage: one frame of four units, anchored by its unit count.
    const Payload garbage(300, 0xFF);
    {
        Fixture f(join({aud, sps, pps, idr, garbage}));
        Scanner scanner(f.bytes, Codec::h264, 4, {}, {}, std::nullopt);
        scanner.scan({{0, f.size}});
        ASSERT_EQ(scanner.frames.size(), 1u);
        EXPECT_EQ(scanner.frames[0], (VideoFrame{0, static_cast<std::int64_t>(aud.size() + sps.size() + pps.size() + idr.size()), true}));
        EXPECT_EQ(scanner.inband.sps.size(), 1u);
        EXPECT_EQ(scanner.inband.pps.size(), 1u);
        EXPECT_EQ(scanner.skipped, 300);
    }
    // A lone slice followed by garbage is not trusted.
    {
        Fixture f(join({garbage, idr, garbage}));
        Scanner scanner(f.bytes, Codec::h264, 4, {}, {}, std::nullopt);
        scanner.scan({{0, f.size}});
        EXPECT_TRUE(scanner.frames.empty());
    }
    // Sixteen SEI units before a slice are accepted, seventeen end the run at the frame's start.
    for (int seis : {16, 17}) {
        Payload p = join({idr, pFrame});
        for (int i = 0; i < seis; ++i) p = join({p, unit(0x06, {0x05, 0x01, 0x00, 0x80})});
        p = join({p, pFrame, garbage});
        Fixture f(p);
        Scanner scanner(f.bytes, Codec::h264, 4, {}, {}, std::nullopt);
        auto run = scanner.videoRun(0, f.size);
        ASSERT_TRUE(run);
        EXPECT_EQ(run->frames.size(), seis == 16 ? 3u : 2u) << seis;
    }
}

TEST(ScannerRulesTest, NalSizeLimitFollowsTheLargestFrame) {
    Payload big = unit(0x65, iSlice, 5 * 1024 * 1024);
    Fixture f(join({big, big}));
    Scanner scanner(f.bytes, Codec::h264, 4, {}, {}, std::nullopt);
    EXPECT_FALSE(scanner.nal(0, f.size));  // 5 MiB before any frame: limit 4 MiB
}

TEST(ScannerRulesTest, GapsBetweenRunsBecomePcmChunks) {
    LayoutModel model;
    TrackModel video, sound;
    video.handler = "vide";
    sound.handler = "soun";
    sound.pcmBytesPerFrame = 6;
    model.tracks = {video, sound};
    model.blocks = {BlockKind{"in24", {}, {6000}, 1}};
    model.contiguous = true;
    const Payload frame = join({aud, idr});
    for (const auto& [gap, chunk] : std::vector<std::pair<std::size_t, std::int64_t>>{{258, 258}, {255, 0}}) {
        Fixture f(join({frame, Payload(gap, 0x11), frame, Payload(1000, 0x22)}));
        Scanner scanner(f.bytes, Codec::h264, 4, {}, {}, model);
        scanner.scan({{0, f.size}});
        ASSERT_EQ(scanner.frames.size(), 2u);
        const auto& chunks = scanner.pcm[0];
        if (chunk) {
            ASSERT_EQ(chunks.size(), 2u) << gap;
            EXPECT_EQ(chunks[0], (AudioPacket{static_cast<std::int64_t>(frame.size()), chunk}));
            // The final gap of 1000 bytes is cut to whole 6-byte frames: 996.
            EXPECT_EQ(chunks[1].length, 996);
            EXPECT_EQ(scanner.skipped, 4);
        } else {
            ASSERT_EQ(chunks.size(), 1u) << gap;
            EXPECT_EQ(chunks[0].length, 996);
            EXPECT_EQ(scanner.skipped, 255 + 4);
        }
    }
}

TEST(ScannerRulesTest, EmptyRangesReportDone) {
    Fixture f(Payload(10, 0));
    Scanner scanner(f.bytes, Codec::hevc, 4, {}, {}, std::nullopt);
    std::vector<double> progress;
    scanner.scan({}, false, std::nullopt, [&](double p) { progress.push_back(p); });
    EXPECT_EQ(progress, std::vector<double>{1.0});
    EXPECT_TRUE(scanner.frames.empty());
}

}  // namespace
}  // namespace korvanto::ForeignRepair
