// The camera file recorder with real files: pictures held before the start and anchored at the screen
// session's origin, a late microphone filled with silence, the file's size and rate, an open pause at
// the end, and a camera too small to record. The files are judged by ffprobe.

#include "app/KorvantoApp/takes/CameraFileSession.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "core/session/Manifest.h"
#include "platform/exec/Executor.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;

MediaTime at(double seconds) { return MediaTime(std::int64_t(std::llround((100 + seconds) * 1e9)), kHostTimescale); }

std::shared_ptr<const VideoFrame> picture(int width, int height, int shade) {
    auto frame = std::make_shared<VideoFrame>(VideoFrame::make(width, height, PixelFormat::bgra));
    std::fill(frame->planes[0].begin(), frame->planes[0].end(), std::uint8_t(shade));
    return frame;
}

SampleBuffer tone(double seconds, double length = 0.1) {
    std::vector<float> samples(std::size_t(48000 * length));
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * float(std::sin(double(i) * 0.06));
    return SampleBuffer::audio(std::make_shared<const AudioData>(AudioData::fromFloat(samples, 1)), at(seconds));
}

class CameraFileSessionTest : public ::testing::Test {
protected:
    std::optional<fs::path> finish(CameraFileSession& file, MediaTime end) {
        std::optional<fs::path> result;
        bool done = false;
        auto task = [&]() -> Task<void> {
            result = co_await file.finish(end);
            done = true;
        };
        auto handle = spawn(task());
        EXPECT_TRUE(main->runUntil([&] { return done; }, std::chrono::seconds(60)));
        return result;
    }
    double duration(const fs::path& file, const char* kind) {
        const auto probe = testing::probeMedia(file);
        if (!probe) return -1;
        for (const auto& stream : (*probe)["streams"])
            if (stream.value("codec_type", "") == kind) return std::stod(stream.value("duration", "-1"));
        return -1;
    }

    testing::TempDir dir;
    std::shared_ptr<ManualExecutor> main = ManualExecutor::make();
    MainExecutor::Scope scope{main};
};

TEST_F(CameraFileSessionTest, RatesAndBitrates) {
    struct Case {
        int fps, clamped;
    };
    for (const Case c : {Case{0, 1}, Case{1, 1}, Case{30, 30}, Case{60, 60}, Case{120, 60}})
        EXPECT_EQ(CameraFileSession::clampedFps(c.fps), c.clamped) << c.fps;
    EXPECT_EQ(CameraFileSession::bitrateFor(1280, 720, 30), 2'764'800);
    EXPECT_EQ(CameraFileSession::bitrateFor(320, 240, 15), 1'000'000);
    EXPECT_EQ(CameraFileSession(dir.path() / "c", 0, std::nullopt, false, false).fps(), 1);
}

TEST_F(CameraFileSessionTest, HeldPicturesAnchorAtTheOriginAndALateMicrophoneIsFilledWithSilence) {
    const fs::path folder = dir.path() / "S (kaamera)";
    CameraFileSession file(folder, 30, std::nullopt, false, true);
    file.note("made before the first picture");
    // Ten pictures before the start: the newest six are held; an odd height is rounded down.
    for (int i = 0; i < 10; ++i) file.append(at(0.1 * i), picture(1280, 721, 20 * i));
    file.click(true, at(2.0));
    file.click(false, at(2.5));
    // The microphone's first buffer comes before the start; its first half second is left out.
    for (int i = 0; i < 8; ++i) file.appendAudio(at(0.8 + 0.1 * i), tone(0.8 + 0.1 * i));
    file.start(at(0.65));
    file.start(at(5.0));  // a second origin changes nothing
    for (int i = 0; i < 8; ++i) file.appendAudio(at(0.8 + 0.1 * i), tone(0.8 + 0.1 * i));
    for (int i = 10; i < 120; ++i) file.append(at(0.1 * i), picture(1280, 721, i % 250));
    for (int i = 16; i < 120; ++i) file.appendAudio(at(0.1 * i), tone(0.1 * i));
    const auto counts = file.counts();
    // The anchor (0.6 s, written at the origin) and the later held ones (0.7–0.9 s), then 110 more.
    EXPECT_EQ(counts.frames, 4 + 110);
    EXPECT_EQ(counts.size, std::make_pair(1280, 720));
    EXPECT_EQ(counts.micDroppedEarly, 8 + 5);
    EXPECT_EQ(counts.micBuffers, 3 + 104);

    const auto made = finish(file, at(12.0));
    ASSERT_TRUE(made);
    EXPECT_EQ(*made, folder / "final.mp4");
    const auto probe = testing::probeMedia(*made);
    ASSERT_TRUE(probe);
    bool video = false, audio = false;
    for (const auto& stream : (*probe)["streams"]) {
        if (stream.value("codec_type", "") == "video") {
            video = true;
            EXPECT_EQ(stream.value("width", 0), 1280);
            EXPECT_EQ(stream.value("height", 0), 720);
        }
        if (stream.value("codec_type", "") == "audio") {
            audio = true;
            EXPECT_EQ(stream.value("channels", 0), 1);
            EXPECT_EQ(stream.value("sample_rate", ""), "48000");
        }
    }
    EXPECT_TRUE(video && audio);
    // From the origin (0.65 s) to the end (12 s) less the pause of 0.5 s.
    EXPECT_NEAR(duration(*made, "video"), 12.0 - 0.65 - 0.5, 0.1);
    EXPECT_NEAR(duration(*made, "audio"), 12.0 - 0.65 - 0.5, 0.1);

    const auto manifest = Manifest::load(folder);
    ASSERT_TRUE(manifest);
    const auto& notes = manifest->notes;
    auto index = [&](const std::string& text) {
        return std::find(notes.begin(), notes.end(), text) - notes.begin();
    };
    const auto first = index("camera file: 1280x720 @ 30 fps, 2764 kbit/s, microphone track; origin = the screen "
                             "session's origin");
    ASSERT_LT(first, std::ptrdiff_t(notes.size()));
    EXPECT_LT(first, index("made before the first picture"));
    EXPECT_LT(index("camera file microphone opened 0.65 s after the start: 0.65 s of silence put before its first "
                    "sound"),
              std::ptrdiff_t(notes.size()));
    EXPECT_LT(index("camera file microphone: 107 buffers written, 13 left out before the start/opening pop"),
              std::ptrdiff_t(notes.size()));
}

TEST_F(CameraFileSessionTest, AnOpenPauseEndsTheFileAndATinyCameraLeavesNothing) {
    const fs::path folder = dir.path() / "P (kaamera)";
    CameraFileSession file(folder, 10, std::nullopt, false, false);
    file.start(at(0));
    for (int i = 0; i < 20; ++i) file.append(at(0.1 * i), picture(320, 240, i));
    file.click(true, at(2.0));
    for (int i = 20; i < 40; ++i) file.append(at(0.1 * i), picture(320, 240, i));
    const auto made = finish(file, at(4.0));
    ASSERT_TRUE(made);
    EXPECT_NEAR(duration(*made, "video"), 2.0, 0.15);
    // After the finish nothing more is taken.
    file.append(at(4.5), picture(320, 240, 9));
    EXPECT_EQ(file.counts().frames, 40);

    for (const int side : {15, 14}) {
        const fs::path tiny = dir.path() / ("tiny " + std::to_string(side));
        CameraFileSession small(tiny, 30, std::nullopt, false, false);
        small.start(at(0));
        for (int i = 0; i < 5; ++i) small.append(at(0.1 * i), picture(side, side, 0));
        EXPECT_EQ(small.counts().size, std::nullopt);
        EXPECT_FALSE(finish(small, at(1.0)));
        EXPECT_FALSE(fs::exists(tiny));
    }
}

}  // namespace
}  // namespace korvanto
