// The camera file recorder with real files: pictures held before the start and anchored at the screen
// session's origin, a late microphone filled with silence, the file's size and rate, an open pause at
// the end, a camera too small to record, the camera's colours kept, and the same file on one core as on
// all. The files are judged by ffprobe and by ffmpeg's decoding.

#include "app/KorvantoApp/takes/CameraFileSession.h"

#include <sched.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "core/session/Manifest.h"
#include "platform/camera/synthetic/SyntheticCamera.h"
#include "platform/exec/Executor.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;

MediaTime at(double seconds) { return MediaTime(std::int64_t(std::llround((100 + seconds) * 1e9)), kHostTimescale); }

// A grey picture in the form cameras hand over (4:2:0).
std::shared_ptr<const VideoFrame> picture(int width, int height, int shade) {
    auto frame = std::make_shared<VideoFrame>(VideoFrame::make(width, height, PixelFormat::yuv420p));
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

    // The synthetic camera's pictures as a camera hands them over (4:2:0, BT.709 video range), every
    // sixth of the pattern's (hues across its turn), each with a stamp of its own: a camera file of 1 s.
    static constexpr int kPictures = 30, kStep = 6;
    static std::int64_t stampOf(int k) { return std::int64_t(0x5A5A'0000'0000'0000LL) + std::int64_t(k) * 0x0101'0101LL; }
    std::optional<fs::path> patternFile(const fs::path& folder) {
        const auto setup = SyntheticCamera::parse("pattern:320x240@30");
        if (!setup) {
            ADD_FAILURE() << "no synthetic camera";
            return std::nullopt;
        }
        CameraFileSession file(folder, 30, std::nullopt, false, false);
        file.start(at(0));
        for (int k = 0; k < kPictures; ++k) {
            auto picture = std::make_shared<VideoFrame>(SyntheticCamera::render(*setup, k * kStep, stampOf(k)));
            EXPECT_EQ(picture->format, PixelFormat::yuv420p);
            file.append(at(k / 30.0), std::move(picture));
        }
        return finish(file, at(1.0));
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
    // Ten pictures before the start, all held; an odd height is rounded down.
    for (int i = 0; i < 10; ++i) file.append(at(0.1 * i), picture(1280, 721, 20 * i));
    file.click(true, at(2.0));
    file.click(false, at(2.5));
    // The microphone's first buffer comes before the start; its first half second is left out.
    for (int i = 0; i < 8; ++i) file.appendAudio(at(0.8 + 0.1 * i), tone(0.8 + 0.1 * i));
    file.start(at(0.65));
    file.start(at(5.0));  // a second origin changes nothing
    for (int i = 10; i < 120; ++i) file.append(at(0.1 * i), picture(1280, 721, i % 250));
    for (int i = 16; i < 120; ++i) file.appendAudio(at(0.1 * i), tone(0.1 * i));
    const auto counts = file.counts();
    // The anchor (0.6 s, written at the origin) and the later held ones (0.7–0.9 s), then 110 more.
    EXPECT_EQ(counts.frames, 4 + 110);
    EXPECT_EQ(counts.anchorTakenAt, at(0.6));
    EXPECT_EQ(counts.size, std::make_pair(1280, 720));
    // The held buffers of 0.8–1.2 s fall in the first half second; those of 1.3–1.5 s are written.
    EXPECT_EQ(counts.micDroppedEarly, 5);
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
    EXPECT_LT(index("camera file microphone: 107 buffers written, 5 left out before the start/opening pop"),
              std::ptrdiff_t(notes.size()));
}

// The screen recording's origin (its first picture, 0.3 s after the record click) is known only once it
// has started, seconds later on a busy machine. Meanwhile the newest six pictures are held, and no more
// bytes than six of the camera's first picture; at the start the one taken at or just before the origin
// (else the oldest held) begins the file and the later ones follow at their own stamps. The pictures after
// the origin let go are counted and noted.
TEST_F(CameraFileSessionTest, BeforeTheScreenStartsSixPicturesAreHeldAndWhatIsLetGoIsCounted) {
    struct Case {
        double startedAfter;       // when the origin is handed over
        int side;                  // the camera's pictures after its first (320 wide, 4:3)
        std::int64_t letGo;        // held pictures let go whose stamps lie after the origin
        double anchor;             // the stamp of the picture written at the origin
        std::int64_t heldBytesMost;
    };
    // A camera of about 28.6 pictures a second, its first picture 0.01 s after the click, 320x240 in 4:2:0
    // (115,200 bytes); one that switches to 640x480 (460,800 bytes) after its first picture.
    const double origin = 0.3, end = 6.0, period = 0.035;
    const auto stamp = [&](int i) { return 0.01 + i * period; };
    for (const Case c : {Case{0.25, 320, 0, stamp(7), 6 * 115'200},       // 8 pictures, all before the origin
                         Case{2.5, 320, 57, stamp(66), 6 * 115'200},      // 72 pictures: 9…65 let go
                         Case{2.5, 640, 62, stamp(71), 115'200 + 460'800}}) {  // one large picture at a time
        SCOPED_TRACE(::testing::Message() << c.startedAfter << " s, " << c.side);
        const fs::path folder = dir.path() / ("S" + std::to_string(c.letGo) + " (kaamera)");
        CameraFileSession file(folder, 30, std::nullopt, false, false);
        const auto shot = [&](int i) { return i == 0 ? picture(320, 240, 100) : picture(c.side, c.side * 3 / 4, 100); };
        std::int64_t afterOrigin = 0;
        int i = 0;
        for (; i * period < c.startedAfter; ++i) {
            file.append(at(stamp(i)), shot(i));
            if (stamp(i) > origin) ++afterOrigin;
        }
        file.start(at(origin));
        for (; stamp(i) < end; ++i, ++afterOrigin) file.append(at(stamp(i)), shot(i));
        const auto counts = file.counts();
        EXPECT_EQ(counts.anchorTakenAt, at(c.anchor));
        EXPECT_EQ(counts.heldDropped, c.letGo);
        EXPECT_EQ(counts.heldBytesMost, c.heldBytesMost);
        // The anchor at the origin, and each picture after the origin that was not let go at its own stamp
        // (an anchor after the origin thus twice).
        EXPECT_EQ(counts.frames, 1 + afterOrigin - c.letGo);
        EXPECT_EQ(counts.size, std::make_pair(320, 240));

        const auto made = finish(file, at(end));
        ASSERT_TRUE(made);
        EXPECT_NEAR(duration(*made, "video"), end - origin, 0.1);
        const auto manifest = Manifest::load(folder);
        ASSERT_TRUE(manifest);
        const bool noted = std::any_of(manifest->notes.begin(), manifest->notes.end(), [&](const std::string& note) {
            return note.find(std::to_string(c.letGo) + " pictures after the origin let go") != std::string::npos;
        });
        EXPECT_EQ(noted, c.letGo > 0);
    }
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

TEST_F(CameraFileSessionTest, TheFileShowsTheCamerasColours) {
    // The file decoded by ffmpeg to RGB must show the pattern's colours.
    const auto made = patternFile(dir.path() / "C (kaamera)");
    ASSERT_TRUE(made);

    const auto probe = testing::probeMedia(*made);
    ASSERT_TRUE(probe);
    for (const auto& stream : (*probe)["streams"]) {
        if (stream.value("codec_type", "") != "video") continue;
        EXPECT_EQ(stream.value("pix_fmt", ""), "yuv420p");
        EXPECT_EQ(stream.value("color_range", ""), "tv");
        EXPECT_EQ(stream.value("color_space", ""), "bt709");
        EXPECT_EQ(stream.value("color_primaries", ""), "bt709");
    }
    const auto decoded = testing::runCommand(
        {"ffmpeg", "-v", "error", "-i", made->string(), "-vsync", "passthrough", "-pix_fmt", "bgra", "-f", "rawvideo", "-"});
    constexpr std::size_t kFrameBytes = 320 * 240 * 4;
    ASSERT_EQ(decoded.output.size(), kFrameBytes * kPictures) << decoded.errors;
    for (int k = 0; k < kPictures; ++k) {
        VideoFrame shown = VideoFrame::make(320, 240, PixelFormat::bgra);
        std::copy_n(decoded.output.data() + kFrameBytes * std::size_t(k), kFrameBytes, shown.planes[0].data());
        auto rgb = [&](int x, int y) {
            const std::uint8_t* p = shown.planes[0].data() + std::size_t(y) * shown.strides[0] + std::size_t(x) * 4;
            return std::array<int, 3>{p[2], p[1], p[0]};
        };
        EXPECT_EQ(SyntheticCamera::readStamp(shown), stampOf(k)) << "picture " << k;
        // The stamp's blocks (5 wide, 15 high): full black and white, not video range read as full range.
        const std::uint64_t bits = std::uint64_t(stampOf(k));
        for (const int bit : {1, 2}) {
            const int level = rgb(5 * bit + 2, 7)[1];
            if ((bits >> (63 - bit)) & 1u) EXPECT_GE(level, 246) << "picture " << k;
            else EXPECT_LE(level, 9) << "picture " << k;
        }
        // The background where the bar is not, and the bar where it lies whole.
        const int barX = (k * kStep * 2) % (320 + 10) - 10;
        const int x = barX > 160 ? 40 : 280;
        const SyntheticCamera::Colour want = SyntheticCamera::patternBackground(k * kStep);
        const auto got = rgb(x, 150);
        EXPECT_NEAR(got[0], want.r, 5) << "picture " << k;
        EXPECT_NEAR(got[1], want.g, 5) << "picture " << k;
        EXPECT_NEAR(got[2], want.b, 5) << "picture " << k;
        if (barX >= 0 && barX + 10 <= 320) {
            for (const int c : rgb(barX + 5, 150)) EXPECT_NEAR(c, 250, 6) << "picture " << k;
        }
    }
}

// The encoder's threads shape the file (each cuts a slice of every picture, and the rate control
// follows them): the camera file made on one core is the same video stream as the one made with every
// core this process may use.
TEST_F(CameraFileSessionTest, TheFileIsTheSameOnOneCoreAndOnEveryCore) {
    const auto allowed = testing::allowedCores();
    ASSERT_TRUE(allowed);
    std::vector<std::string> streams;
    for (const cpu_set_t* cores : {&allowed->first, &allowed->every}) {
        SCOPED_TRACE(CPU_COUNT(cores));
        // The recorder's threads, and the encoder's that they start, take this thread's cores.
        ASSERT_EQ(sched_setaffinity(0, sizeof *cores, cores), 0);
        const auto made = patternFile(dir.path() / ("run " + std::to_string(streams.size()) + " (kaamera)"));
        ASSERT_EQ(sched_setaffinity(0, sizeof allowed->every, &allowed->every), 0);
        ASSERT_TRUE(made);
        const auto digest = testing::videoStreamMd5(*made);
        ASSERT_TRUE(digest) << *made;
        streams.push_back(*digest);
    }
    EXPECT_EQ(streams[0], streams[1]);
}

}  // namespace
}  // namespace korvanto
