// The clip player against the test sound server: a restart replaces the playing stream, never adds one.
#include "platform/sound/ClipPlayer.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/sound/tests/SoundTestSupport.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

int streamsNamed(const std::string& name) {
    const auto listing = testing::runCommand({"pactl", "list", "sink-inputs"});
    int count = 0;
    for (std::size_t at = listing.output.find("media.name = \"" + name + "\""); at != std::string::npos;
         at = listing.output.find("media.name = \"" + name + "\"", at + 1)) {
        ++count;
    }
    return count;
}

TEST(ClipPlayer, ReadsOnlyWellFormedPcmWaves) {
    testing::TempDir dir;
    const auto tone = testing::makeTone(dir, 440, 0.5);
    auto clip = PcmClip::readWav(tone);
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->sampleRate, 48000u);
    EXPECT_EQ(clip->channels, 2);
    EXPECT_EQ(clip->samples.size(), 48000u);  // 0.5 s of two channels

    const std::string good = testing::readText(tone);
    std::string bigChunk = good;
    bigChunk[16] = '\xff';  // the format chunk claims more than the file holds
    bigChunk[17] = '\xff';
    std::string eightBit = good;
    eightBit[34] = 8;
    const std::pair<const char*, std::string> bad[] = {
        {"empty", ""}, {"not riff", "RIFX" + good.substr(4)}, {"cut header", good.substr(0, 30)},
        {"chunk larger than the file", bigChunk}, {"8-bit", eightBit}, {"no data", good.substr(0, 44 - 8)},
    };
    for (const auto& [what, bytes] : bad) {
        testing::writeText(dir / "bad.wav", bytes);
        EXPECT_FALSE(PcmClip::readWav(dir / "bad.wav")) << what;
    }
    EXPECT_FALSE(PcmClip::readWav(dir / "missing.wav"));
}

TEST(ClipPlayer, ARestartNeverOverlaps) {
    testing::TempDir dir;
    auto clip = PcmClip::readWav(testing::makeTone(dir, 440, 1.5));
    ASSERT_TRUE(clip);
    ClipPlayer player(std::move(*clip), "Lumbrevix test clip");
    EXPECT_EQ(streamsNamed("Lumbrevix test clip"), 0);
    player.play();
    player.play();
    player.play();
    int streams = 0;
    const auto count = [&] {
        streams = streamsNamed("Lumbrevix test clip");
        return streams;
    };
    testing::eventually([&] { return count() != 0; }, std::chrono::seconds(5));
    EXPECT_EQ(streams, 1);
    // Once played, the stream goes away (no idle stream keeps the output awake); a new play comes back.
    testing::eventually([&] { return count() == 0; }, std::chrono::seconds(10));
    EXPECT_EQ(streams, 0);
    player.play();
    testing::eventually([&] { return count() != 0; }, std::chrono::seconds(5));
    EXPECT_EQ(streams, 1);
}

}  // namespace
}  // namespace korvanto
