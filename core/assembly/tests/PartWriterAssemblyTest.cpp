#include <chrono>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "core/assembly/Assembler.h"
#include "core/assembly/ManifestRebuild.h"
#include "core/session/FragmentedWriter.h"
#include "core/session/tests/SessionFixture.h"

namespace korvanto {
namespace {

using namespace korvanto::testing;

SampleBuffer sine(int channels, double hz, std::int64_t startSample, int count) {
    std::vector<float> samples(static_cast<std::size_t>(count * channels));
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < channels; ++c)
            samples[static_cast<std::size_t>(i * channels + c)] =
                0.25f * static_cast<float>(std::sin(2 * M_PI * hz * static_cast<double>(startSample + i) / 48000));
    return SampleBuffer::audio(std::make_shared<const AudioData>(AudioData::fromFloat(samples, channels)),
                               MediaTime(startSample, 48000));
}

std::shared_ptr<const VideoFrame> picture(int n) {
    auto frame = std::make_shared<VideoFrame>(VideoFrame::make(160, 96, PixelFormat::bgra));
    for (std::size_t i = 0; i < frame->planes[0].size(); ++i)
        frame->planes[0][i] = static_cast<std::uint8_t>((i / 4 + static_cast<std::size_t>(n) * 7) & 0xff);
    return frame;
}

// Writes one part of `seconds` starting at recording time `from` with the project's part writer, with
// system audio (stereo) and a microphone (mono); returns the part's manifest entry.
Manifest::Part writePart(const std::filesystem::path& scratch, double from, double seconds) {
    WriterConfig config(160, 96, 300'000, 30, {2, 1}, false);
    auto writer = FragmentedWriter::create(scratch, config, true);
    EXPECT_TRUE(writer);
    if (!writer) return {};
    const std::int64_t first = std::llround(from * 30), count = std::llround(seconds * 30);
    std::int64_t audioSent = first * 1600;
    for (std::int64_t n = first; n < first + count; ++n) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        writer->enqueue(0, SampleBuffer::video(picture(static_cast<int>(n)), MediaTime(n * 3000, 90000),
                                               MediaTime(3000, 90000)));
        for (; audioSent < (n + 1) * 1600; audioSent += 480) {
            writer->enqueue(1, sine(2, 440, audioSent, 480));
            writer->enqueue(2, sine(1, 1000, audioSent, 480));
        }
    }
    writer->finish(10, MediaTime((first + count) * 3000, 90000), "finished");
    auto manifest = Manifest::load(scratch);
    EXPECT_TRUE(manifest && manifest->parts.size() == 1);
    return manifest ? manifest->parts.at(0) : Manifest::Part{};
}

// A session of three parts written by the project's part writer (as after two roll-overs).
TEST(PartWriterAssembly, ThreeWrittenPartsAssemble) {
    TempDir root;
    auto dir = root / "2026-03-14 09.30.05";
    std::filesystem::create_directory(dir);
    Manifest manifest;
    manifest.state = "finished";
    for (int i = 0; i < 3; ++i) {
        auto scratch = root / ("writer-" + std::to_string(i));
        Manifest::Part part = writePart(scratch, i * 1.5, 1.5);
        part.file = Manifest::partFileName(i + 1);
        std::filesystem::rename(scratch / "part-0001.mov", dir / part.file);
        manifest.parts.push_back(part);
    }
    ASSERT_TRUE(manifest.save(dir));

    auto final = Assembler::assemble(dir, "final.mp4");
    ASSERT_TRUE(final);
    EXPECT_EQ(decodeErrors(*final), "");
    auto probe = probeMedia(*final);
    ASSERT_TRUE(probe);
    ASSERT_EQ((*probe)["streams"].size(), 3u);
    EXPECT_EQ((*probe)["streams"][1]["channels"], 2);
    EXPECT_EQ((*probe)["streams"][2]["channels"], 1);
    std::vector<std::string> partPackets;
    for (const auto& part : manifest.parts) {
        auto packets = videoPackets(dir / part.file);
        partPackets.insert(partPackets.end(), packets.begin(), packets.end());
    }
    EXPECT_EQ(videoPackets(*final), partPackets);
    EXPECT_NEAR(*Assembler::timelineSeconds(dir), 4.5, 1.0 / 30);
    EXPECT_NEAR(probeDuration(*final), 4.5, 1.0 / 30 + 0.03);

    auto mix = Assembler::assembleMixed(dir, "mix.mp4", Assembler::FastStart::undecided, 0);
    ASSERT_TRUE(mix);
    EXPECT_EQ(decodeErrors(*mix), "");
    probe = probeMedia(*mix);
    ASSERT_TRUE(probe);
    ASSERT_EQ((*probe)["streams"].size(), 2u);
    EXPECT_EQ((*probe)["streams"][1]["channels"], 2);
    EXPECT_EQ(videoPackets(*mix), partPackets);
}

// Parts carry their own start: a part the manifest misses (the saves after it was opened failed, as on a
// full disk) is placed where it was recorded, not merely after the part before it.
TEST(PartWriterAssembly, PartsTheManifestMissesArePlacedByTheirOwnStart) {
    TempDir root;
    auto dir = root / "2026-03-14 09.30.05";
    std::filesystem::create_directory(dir);
    Manifest manifest;
    manifest.state = "recording";
    const double starts[] = {0, 1.5, 4.5};  // 3 … 4.5 s went unrecorded
    for (int i = 0; i < 3; ++i) {
        auto scratch = root / ("writer-" + std::to_string(i));
        Manifest::Part part = writePart(scratch, starts[i], 1.5);
        EXPECT_EQ(ManifestRebuild::partStartOnDisk(scratch / "part-0001.mov"), starts[i]);
        part.file = Manifest::partFileName(i + 1);
        std::filesystem::rename(scratch / "part-0001.mov", dir / part.file);
        if (i == 0) manifest.parts.push_back(part);
    }
    ASSERT_TRUE(manifest.save(dir));
    EXPECT_NEAR(*Assembler::timelineSeconds(dir), 6.0, 1.0 / 30);

    auto mix = Assembler::recover(dir, true, true);
    ASSERT_TRUE(mix);
    EXPECT_EQ(decodeErrors(*mix), "");
    EXPECT_NEAR(probeDuration(*mix), 6.0, 1.0 / 30 + 0.03);
    auto recovered = Manifest::load(dir);
    ASSERT_TRUE(recovered);
    ASSERT_EQ(recovered->parts.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(recovered->parts[i].file, Manifest::partFileName(i + 1));
        EXPECT_NEAR(recovered->parts[i].startSeconds, starts[i], 1e-6);
    }
}

// A recording stopped within a frame period of its start holds one picture whose end lies before the
// next frame would have: both deliverable files are still made, each with that picture, shown for at
// most one frame period. Also a picture alone without an end.
TEST(PartWriterAssembly, ALonePictureAssembles) {
    struct Case {
        const char* what;
        std::optional<MediaTime> endAt;
        double seconds;
    } cases[] = {
        {"stopped 7 ms after the start", MediaTime(630, 90000), 0.007},
        {"no end given: one frame period", std::nullopt, 1.0 / 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        const auto dir = root / "2026-03-14 09.30.05";
        WriterConfig config(160, 96, 300'000, 30, {}, true);
        auto writer = FragmentedWriter::create(dir, config, true);
        ASSERT_TRUE(writer);
        writer->enqueue(0, SampleBuffer::video(picture(1), MediaTime::zero(), MediaTime(3000, 90000)));
        writer->finish(10, c.endAt, "finished");
        writer.reset();

        for (const std::string name : {"final.mp4", "mix.mp4"}) {
            auto made = name == "final.mp4" ? Assembler::assemble(dir, name)
                                            : Assembler::assembleMixed(dir, name, Assembler::FastStart::undecided, 0);
            ASSERT_TRUE(made) << name;
            EXPECT_EQ(decodeErrors(*made), "") << name;
            auto r = runCommand({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                 "stream=nb_read_frames", "-of", "csv=p=0", made->string()});
            EXPECT_EQ(r.output, "1\n") << name;
            EXPECT_GE(probeDuration(*made), c.seconds - 0.002) << name;
            EXPECT_LE(probeDuration(*made), 1.0 / 30 + 0.002) << name;
        }
    }
}

}  // namespace
}  // namespace korvanto
