#include "core/zoom/ZoomH264Encoder.h"

#include <map>

#include <gtest/gtest.h>

#include "platform/media/Muxer.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

using testing::TempDir;

TEST(ZoomSizeGuard, AllowedBytesSecondPassAndCeiling) {
    EXPECT_EQ(ZoomSizeGuard::allowedVideoBytes(300000000, 600, 60), 36000000);
    EXPECT_EQ(ZoomSizeGuard::allowedVideoBytes(10000, 10, 10), 250000);
    EXPECT_EQ(ZoomSizeGuard::allowedVideoBytes(1000000, 0, 10), 1200000);
    EXPECT_FALSE(ZoomSizeGuard::needsSecondPass(36000000, 36000000));
    EXPECT_TRUE(ZoomSizeGuard::needsSecondPass(36000001, 36000000));
    EXPECT_EQ(ZoomSizeGuard::ceiling(100000), 200000);
    EXPECT_EQ(ZoomSizeGuard::ceiling(8000000), 10400000);
}

// Scrolling noise: every frame costs bits, so the rate control has to work for its target.
media::VideoFrame movingFrame(int width, int height, int n, bool busy = true) {
    auto frame = media::VideoFrame::allocate(width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = frame.data(0) + static_cast<std::ptrdiff_t>(y) * frame.stride(0);
        for (int x = 0; x < width; ++x) {
            const unsigned sx = static_cast<unsigned>(x + 7 * n), sy = static_cast<unsigned>(y + 3 * n);
            unsigned h = sx * 374761393u + sy * 668265263u;
            h = (h ^ (h >> 13)) * 1274126177u;
            const unsigned noise = busy ? (h >> 24) % 64 : 0;
            row[x] = static_cast<std::uint8_t>(16 + (sx / 4 + sy / 4) % 160 + noise);
        }
    }
    for (int p = 1; p < 3; ++p) {
        for (int y = 0; y < frame.planeHeight(p); ++y) {
            std::uint8_t* row = frame.data(p) + static_cast<std::ptrdiff_t>(y) * frame.stride(p);
            for (int x = 0; x < frame.planeWidth(p); ++x) row[x] = static_cast<std::uint8_t>(64 + (x + y * p + n) % 128);
        }
    }
    return frame;
}

struct Encoded {
    std::filesystem::path file;
    std::vector<std::int64_t> packetBytes;
    std::int64_t heldBeforeFirstPacket = 0;
    std::int64_t bound = 0;
};

Encoded encodeClip(const TempDir& dir, const std::string& name, int frames, std::int64_t bitrate,
                   std::optional<std::int64_t> ceiling, bool busyFrom0 = true) {
    Encoded out;
    out.file = dir / name;
    MediaError error;
    auto encoder = ZoomVideoEncoder::make(1280, 720, 30, bitrate, 2, ceiling, &error);
    EXPECT_TRUE(encoder) << error.text;
    if (!encoder) return out;
    std::vector<MoviePacket> packets;
    for (int n = 0; n < frames; ++n) {
        EXPECT_TRUE(encoder->encode(movingFrame(1280, 720, n, busyFrom0 || n >= frames / 2), n));
        if (packets.empty()) out.heldBeforeFirstPacket = encoder->inFlight();
        while (auto p = encoder->takePacket()) packets.push_back(std::move(*p));
    }
    out.bound = encoder->inFlightBound();
    EXPECT_TRUE(encoder->finish());
    while (auto p = encoder->takePacket()) packets.push_back(std::move(*p));
    EXPECT_EQ(encoder->submitted(), frames);
    EXPECT_EQ(encoder->returned(), frames);
    EXPECT_EQ(encoder->failures(), 0);
    EXPECT_EQ(static_cast<int>(packets.size()), frames);

    auto muxer = media::Muxer::create(out.file, media::Muxer::Container::mp4, true, &error);
    EXPECT_TRUE(muxer) << error.text;
    auto parameters = encoder->firstFormat();
    EXPECT_TRUE(parameters);
    EXPECT_EQ(muxer->addStream(*parameters, 30), 0);
    EXPECT_TRUE(muxer->start());
    for (const auto& p : packets) {
        out.packetBytes.push_back(static_cast<std::int64_t>(p.bytes().size()));
        EXPECT_TRUE(muxer->write(0, p));
    }
    EXPECT_TRUE(muxer->finish()) << (muxer->error() ? muxer->error()->text : "");
    return out;
}

TEST(ZoomVideoEncoder, HighProfileNoBFramesBt709AtTheAskedRate) {
    TempDir dir;
    const std::int64_t bitrate = 2000000;
    auto clip = encodeClip(dir, "avg.mp4", 300, bitrate, std::nullopt);
    // The encoder held frames before its first packet; the loop's bound leaves room for all of them.
    EXPECT_GT(clip.heldBeforeFirstPacket, 6);
    EXPECT_GT(clip.bound, clip.heldBeforeFirstPacket);

    auto probe = testing::probeMedia(clip.file);
    ASSERT_TRUE(probe);
    const auto& v = (*probe)["streams"][0];
    EXPECT_EQ(v["codec_name"], "h264");
    EXPECT_EQ(v["profile"], "High");
    EXPECT_EQ(v["has_b_frames"], 0);
    EXPECT_EQ(v["color_primaries"], "bt709");
    EXPECT_EQ(v["color_transfer"], "bt709");
    EXPECT_EQ(v["color_space"], "bt709");
    EXPECT_EQ(v["color_range"], "tv");
    EXPECT_EQ(v["nb_read_packets"], "300");
    const double rate = std::stod(v["bit_rate"].get<std::string>());
    EXPECT_NEAR(rate, static_cast<double>(bitrate), bitrate * 0.10);
    // The index sits in front of the media data (fast start).
    const std::string head = testing::readText(clip.file).substr(0, 64);
    EXPECT_NE(head.find("moov"), std::string::npos);
}

// A plain first half and a busy second half: the bits saved early must not be spent late, so the file as a
// whole keeps its planned rate.
TEST(ZoomVideoEncoder, AStillThenBusyClipKeepsThePlannedRateOverTheFile) {
    TempDir dir;
    const std::int64_t bitrate = 2000000;
    auto clip = encodeClip(dir, "late.mp4", 300, bitrate, std::nullopt, false);
    auto probe = testing::probeMedia(clip.file);
    ASSERT_TRUE(probe);
    const double rate = std::stod((*probe)["streams"][0]["bit_rate"].get<std::string>());
    EXPECT_NEAR(rate, static_cast<double>(bitrate), bitrate * 0.10);
}

TEST(ZoomVideoEncoder, CeilingHoldsOverEveryOneSecondWindow) {
    TempDir dir;
    // A second pass: the plan's rate and a ceiling of 1.3 times the source's. A still first half and a
    // busy second half: without the limit the encoder would spend the saved bits in the busy half.
    const std::int64_t ceiling = 1560000;
    auto clip = encodeClip(dir, "capped.mp4", 240, 1200000, ceiling, false);
    ASSERT_EQ(clip.packetBytes.size(), 240u);
    auto probe = testing::probeMedia(clip.file);
    ASSERT_TRUE(probe);
    EXPECT_EQ((*probe)["streams"][0]["nb_read_packets"], "240");
    double worst = 0;
    for (std::size_t k = 0; k + 30 <= clip.packetBytes.size(); ++k) {
        std::int64_t window = 0;
        for (std::size_t i = k; i < k + 30; ++i) window += clip.packetBytes[i];
        worst = std::max(worst, static_cast<double>(window));
    }
    EXPECT_LE(worst, ceiling / 8.0 * 1.10) << "worst 1 s window " << worst << " bytes";
}

TEST(ZoomVideoEncoder, AShortClipNeverWaitsForPackets) {
    TempDir dir;
    auto clip = encodeClip(dir, "three.mp4", 3, 1000000, std::nullopt);
    auto probe = testing::probeMedia(clip.file);
    ASSERT_TRUE(probe);
    EXPECT_EQ((*probe)["streams"][0]["nb_read_packets"], "3");

    EXPECT_FALSE(ZoomVideoEncoder::make(1281, 720, 30, 1000000, 2, std::nullopt));
    EXPECT_FALSE(ZoomVideoEncoder::make(0, 720, 30, 1000000, 2, std::nullopt));
    auto encoder = ZoomVideoEncoder::make(640, 360, 30, 1000000, 2, std::nullopt);
    ASSERT_TRUE(encoder);
    EXPECT_FALSE(encoder->encode(media::VideoFrame::allocate(320, 180), 0));
    EXPECT_EQ(encoder->failures(), 1);
    EXPECT_EQ(encoder->submitted(), 0);
}

}  // namespace
}  // namespace korvanto
