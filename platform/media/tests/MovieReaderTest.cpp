#include "platform/media/MovieReader.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/media/PacketDecoder.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

using testing::TempDir;

// A 3 s fragmented QuickTime movie (0.5 s fragments) with 25 fps video and mono AAC, made by ffmpeg.
std::filesystem::path makeFragmentedMovie(const TempDir& dir, bool withVideo = true) {
    auto file = dir / (withVideo ? "movie.mov" : "audio.mov");
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y"};
    if (withVideo) args.insert(args.end(), {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=3"});
    args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=3"});
    if (withVideo) args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "0", "-g", "250"});
    args.insert(args.end(), {"-c:a", "aac", "-f", "mov", "-frag_duration", "500000", "-movflags",
                             "empty_moov+default_base_moof+delay_moov", file.string()});
    auto result = testing::runCommand(args);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    return file;
}

TEST(MovieReader, ListsStreamsAndReadsEveryPacket) {
    TempDir dir;
    auto file = makeFragmentedMovie(dir);
    MediaError error;
    auto reader = MovieReader::open(file, &error);
    ASSERT_TRUE(reader) << error.text;
    ASSERT_EQ(reader->streams().size(), 2u);
    const StreamInfo* video = reader->firstStream(StreamKind::video);
    const StreamInfo* audio = reader->firstStream(StreamKind::audio);
    ASSERT_TRUE(video && audio);
    EXPECT_EQ(video->codecName, "h264");
    EXPECT_EQ(video->width, 160);
    EXPECT_EQ(audio->codecName, "aac");
    EXPECT_EQ(audio->sampleRate, 48000);
    EXPECT_TRUE(video->parameters);

    int videoPackets = 0, audioPackets = 0;
    while (auto packet = reader->next()) {
        EXPECT_FALSE(packet->bytes().empty());
        (packet->stream == video->index ? videoPackets : audioPackets)++;
    }
    EXPECT_FALSE(reader->failed());
    EXPECT_EQ(videoPackets, 75);
    EXPECT_GT(audioPackets, 130);
    EXPECT_EQ(MovieReader::videoSampleCount(file), 75);
}

TEST(MovieReader, NeverHandsOutBytesBeyondACutFile) {
    TempDir dir;
    auto file = makeFragmentedMovie(dir);
    std::string whole = testing::readText(file);
    int lastCount = 0;
    // Cut at many points, including inside fragments: every packet handed out lies inside the file, and
    // the count of video samples never exceeds what the whole file holds.
    for (std::size_t cut = whole.size() / 8; cut < whole.size(); cut += whole.size() / 13) {
        auto cutFile = dir / "cut.mov";
        testing::writeText(cutFile, whole.substr(0, cut));
        auto reader = MovieReader::open(cutFile);
        if (!reader) continue;  // cut inside the header
        int count = 0;
        std::vector<std::unique_ptr<PacketDecoder>> decoders;
        for (const auto& stream : reader->streams()) decoders.push_back(PacketDecoder::open(stream));
        while (auto packet = reader->next()) {
            EXPECT_LE(packet->filePosition + static_cast<std::int64_t>(packet->bytes().size()),
                      static_cast<std::int64_t>(cut));
            if (packet->stream == reader->firstStream(StreamKind::video)->index) ++count;
            // What the reader hands out decodes without error.
            auto& decoder = decoders[static_cast<std::size_t>(packet->stream)];
            ASSERT_TRUE(decoder);
            auto error = decoder->decode(*packet);
            EXPECT_FALSE(error) << "cut " << cut << ": " << error->text;
        }
        for (auto& decoder : decoders) EXPECT_FALSE(decoder->finish());
        EXPECT_LE(count, 75);
        EXPECT_GE(count, lastCount);
        lastCount = count;
    }
    EXPECT_GT(lastCount, 50);
}

TEST(MovieReader, VideoSampleCountOfFilesWithoutVideoOrUnreadable) {
    TempDir dir;
    EXPECT_EQ(MovieReader::videoSampleCount(makeFragmentedMovie(dir, false)), 0);
    testing::writeText(dir / "junk.mov", "this is not a movie");
    EXPECT_EQ(MovieReader::videoSampleCount(dir / "junk.mov"), std::nullopt);
    EXPECT_EQ(MovieReader::videoSampleCount(dir / "missing.mov"), std::nullopt);
    MediaError error;
    EXPECT_FALSE(MovieReader::open(dir / "missing.mov", &error));
    EXPECT_EQ(error.code, MediaError::Code::open);
    EXPECT_NE(error.text.find("No such file"), std::string::npos) << error.text;
}

}  // namespace
}  // namespace korvanto
