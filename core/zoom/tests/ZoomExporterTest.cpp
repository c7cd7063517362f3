#include "core/zoom/ZoomExporter.h"

#include <sys/time.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "platform/media/MovieWriter.h"
#include "platform/system/ExtendedAttributes.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

using testing::TempDir;
using Plan = ZoomExporter::Plan;
using testing::kNaN;

TEST(ZoomExporterPlan, SizesBitratesAndFrameRates) {
    struct Case {
        std::int64_t width, height;
        double fps, bitrate;
        std::int64_t outWidth, outHeight, outFps, outBitrate;
    } cases[] = {
        {2560, 1600, 30, 0, 1728, 1080, 30, 1728LL * 1080 * 30 * 7 / 100},
        {1366, 768, 60, 0, 1366, 768, 60, 2000000 + 0 * 1366},
        {1280, 721, 24, 3000000, 1278, 720, 30, 2000000},
        {1920, 1080, 30, 3000000, 1920, 1080, 30, 3000000},
        {1920, 1080, 30, 150000, 1920, 1080, 30, 200000},
        {1920, 1080, kNaN, kNaN, 1920, 1080, 30, 4354560},
        {640, 1, 0, 0, 1280, 2, 30, 2000000},
    };
    cases[1].outBitrate = static_cast<std::int64_t>(1366.0 * 768 * 60 * 0.07);
    for (const auto& c : cases) {
        auto p = ZoomExporter::plan(c.width, c.height, c.fps, c.bitrate, 100, false, true);
        ASSERT_TRUE(p) << c.width << "x" << c.height;
        EXPECT_EQ(p->outWidth, c.outWidth) << c.width << "x" << c.height;
        EXPECT_EQ(p->outHeight, c.outHeight) << c.width << "x" << c.height;
        EXPECT_EQ(p->fps, c.outFps) << c.width << "x" << c.height;
        EXPECT_EQ(p->videoBitrate, c.outBitrate) << c.width << "x" << c.height;
    }
    // Sizes that are not positive give no plan (no division by zero, no NaN cast to an integer).
    EXPECT_FALSE(ZoomExporter::plan(1920, 0, 30, 0, 10, false, false));
    EXPECT_FALSE(ZoomExporter::plan(0, 1080, 30, 0, 10, false, false));
    EXPECT_FALSE(ZoomExporter::plan(-4, 1080, 30, 0, 10, false, false));
    EXPECT_FALSE(ZoomExporter::outSize(1920, 0, 1080));
    EXPECT_FALSE(ZoomExporter::outSize(kNaN, 1080, 1080));
    EXPECT_FALSE(ZoomExporter::outSize(std::numeric_limits<double>::infinity(), 1080, 1080));
    EXPECT_FALSE(ZoomExporter::outSize(1e300, 1e-300, 1080));
    EXPECT_EQ(ZoomExporter::outSize(1280, 720, 480), (std::make_pair<std::int64_t, std::int64_t>(854, 480)));

    EXPECT_EQ(ZoomExporter::bitrate(3000000, 1920, 1080, 30, true), 3600000);
    auto sound = *ZoomExporter::plan(1920, 1080, 30, 3000000, 100, false, true);
    EXPECT_EQ(sound.neededBytes(), static_cast<std::int64_t>((3000000.0 + 256000) / 8 * 100 * 1.1 * 2) + 500000000);
    auto silent = *ZoomExporter::plan(1920, 1080, 30, 3000000, 100, false, false);
    EXPECT_EQ(silent.neededBytes(), static_cast<std::int64_t>(3000000.0 / 8 * 100 * 1.1 * 2) + 500000000);
    EXPECT_EQ(sound.rateLimit(), std::nullopt);
    EXPECT_TRUE(sound.ownEncoder());
    auto hevc = *ZoomExporter::plan(1920, 1080, 30, 3000000, 100, true, false);
    EXPECT_EQ(hevc.rateLimit(), 5400000);
    EXPECT_EQ(ZoomExporter::plan(3840, 2160, 30, 0, 1, false, false)->sharpLimit(), 2.0);
    EXPECT_EQ(ZoomExporter::plan(1280, 720, 30, 0, 1, false, false)->sharpLimit(), 1.0);

    auto followed = sound.following(5);
    EXPECT_EQ(followed.fps, 10);
    EXPECT_EQ(followed.videoBitrate, 2000000);
    EXPECT_EQ(sound.following(120).fps, 60);
    EXPECT_EQ(sound.following(24).sourceWidth, 1920);
}

TEST(ZoomExporterPlan, RecordedFrameRateFromTheCaptureNote) {
    struct Case {
        std::vector<std::string> notes;
        std::optional<std::int64_t> fps;
    } cases[] = {
        {{"video 1920x1080 h264 60 fps, bitrate 8000000, ceiling none bit/s"}, 60},
        {{"video 1920x1080 h264 29.97 fps, bitrate 1", "video 1280x720 hevc 25 fps, bitrate 2"}, 25},
        {{"Video 1920x1080 h264 60 fps, bitrate 1"}, std::nullopt},
        {{"video1920x1080 h264 60 fps, bitrate 1"}, std::nullopt},
        {{"video fps 60"}, std::nullopt},
        {{"video 1920x1080 h264 0 fps"}, std::nullopt},
        {{"video 1920x1080 h264 +48 fps"}, 48},
        {{"video 1920x1080 h264 99999999999999999999999 fps, bitrate 1"}, std::nullopt},
        {{"video  1920x1080   h264  50   fpsx"}, 50},
        {{"audio 48000 Hz", "mic lost"}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ZoomExporter::recordedFps(c.notes), c.fps) << c.notes[0];
}

// A 2 s fragmented part file of 320×240 video at 30 fps written by the part writer: its container
// declares no video bit rate.
std::filesystem::path writePartFile(const TempDir& dir) {
    MovieWriterConfig config;
    config.file = dir / "part-0001.mov";
    config.video.width = 320;
    config.video.height = 240;
    config.video.averageBitRate = 800000;
    config.video.expectedFrameRate = 30;
    config.video.preset = "ultrafast";
    config.fragmentSeconds = 0.5;
    MediaError error;
    auto writer = MovieWriter::create(config, &error);
    EXPECT_TRUE(writer) << error.text;
    if (!writer) return config.file;
    for (int n = 0; n < 60; ++n) {
        auto frame = std::make_shared<VideoFrame>(VideoFrame::make(320, 240, PixelFormat::bgra));
        for (std::size_t i = 0; i < frame->planes[0].size(); ++i) {
            frame->planes[0][i] = static_cast<std::uint8_t>((i * 7 + static_cast<std::size_t>(n) * 13) >> 3);
        }
        while (!writer->isReadyForMoreMediaData(0)) std::this_thread::sleep_for(std::chrono::microseconds(200));
        EXPECT_TRUE(writer->append(0, SampleBuffer::video(frame, MediaTime(n, 30), MediaTime(1, 30))));
    }
    writer->endSession(MediaTime(2, 1));
    std::atomic<bool> done{false};
    writer->finishWriting([&] { done = true; });
    EXPECT_TRUE(testing::eventually([&] { return done.load(); }, std::chrono::seconds(20)));
    return config.file;
}

std::int64_t ffprobeVideoBytes(const std::filesystem::path& file, const std::string& format = {}) {
    std::vector<std::string> args{"ffprobe", "-v", "error"};
    if (!format.empty()) args.insert(args.end(), {"-f", format});
    args.insert(args.end(), {"-select_streams", "v:0", "-show_entries", "packet=size", "-of", "csv=p=0", file.string()});
    auto out = testing::runCommand(args);
    EXPECT_EQ(out.exitCode, 0) << out.errors;
    std::int64_t total = 0;
    std::size_t pos = 0;
    while (pos < out.output.size()) {
        auto end = out.output.find('\n', pos);
        if (end == std::string::npos) end = out.output.size();
        if (end > pos) total += std::stoll(out.output.substr(pos, end - pos));
        pos = end + 1;
    }
    return total;
}

std::filesystem::path ffmpegClip(const TempDir& dir, const std::string& name, const std::vector<std::string>& encode,
                                  const std::string& video = "testsrc2=size=320x240:rate=30:duration=2",
                                  bool audio = true) {
    auto file = dir / name;
    std::vector<std::string> args{"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", video};
    if (audio) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:duration=2"});
    args.insert(args.end(), encode.begin(), encode.end());
    if (audio) args.insert(args.end(), {"-c:a", "aac"});
    args.push_back(file.string());
    auto result = testing::runCommand(args);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    return file;
}

TEST(ZoomExporterPlan, PlansFromRealFiles) {
    TempDir dir;
    auto part = writePartFile(dir);
    auto p = ZoomExporter::plan(part);
    ASSERT_TRUE(p);
    const std::int64_t bytes = ffprobeVideoBytes(part);
    EXPECT_NEAR(p->sourceVideoBitrate, static_cast<double>(bytes) * 8 / 2.0, static_cast<double>(bytes) * 8 / 2.0 * 0.05);
    EXPECT_NEAR(p->sourceSeconds, 2.0, 0.05);
    EXPECT_EQ(p->sourceWidth, 320);
    EXPECT_EQ(p->outHeight, 240);
    EXPECT_FALSE(p->hasAudio);
    EXPECT_FALSE(p->hevc);
    EXPECT_EQ(p->neededBytes(),
              static_cast<std::int64_t>(static_cast<double>(p->videoBitrate) / 8 * p->sourceSeconds * 1.1 * 2) + 500000000);

    // Matroska declares no bit rate per stream: the plan takes it from the video bytes.
    auto mkv = ffmpegClip(dir, "clip.mkv", {"-c:v", "libx264", "-preset", "ultrafast"});
    auto mkvProbe = testing::probeMedia(mkv);
    ASSERT_TRUE(mkvProbe);
    EXPECT_FALSE((*mkvProbe)["streams"][0].contains("bit_rate"));
    auto fromBytes = ZoomExporter::plan(mkv);
    ASSERT_TRUE(fromBytes);
    const double mkvSeconds = std::stod((*mkvProbe)["format"]["duration"].get<std::string>());
    const double mkvRate = static_cast<double>(ffprobeVideoBytes(mkv)) * 8 / mkvSeconds;
    EXPECT_NEAR(fromBytes->sourceVideoBitrate, mkvRate, mkvRate * 0.02);
    EXPECT_TRUE(fromBytes->hasAudio);

    auto hevc = ZoomExporter::plan(ffmpegClip(dir, "hevc.mp4", {"-c:v", "libx265", "-preset", "ultrafast", "-tag:v", "hvc1",
                                                                "-x265-params", "log-level=error"}));
    ASSERT_TRUE(hevc);
    EXPECT_TRUE(hevc->hevc);
    EXPECT_TRUE(hevc->hasAudio);
    EXPECT_TRUE(hevc->rateLimit());

    auto sixty = ZoomExporter::plan(ffmpegClip(dir, "sixty.mp4", {"-c:v", "libx264", "-preset", "ultrafast"},
                                               "testsrc2=size=320x240:rate=60:duration=2"));
    ASSERT_TRUE(sixty);
    EXPECT_EQ(sixty->fps, 60);
    EXPECT_EQ(sixty->sourceFps, 60);
    auto noted = p->following(*ZoomExporter::recordedFps({"video 320x240 h264 60 fps, bitrate 800000"}));
    EXPECT_EQ(noted.fps, 60);

    EXPECT_FALSE(ZoomExporter::plan(ffmpegClip(dir, "sound.m4a", {"-vn"}, "testsrc2=duration=1")));
    testing::writeText(dir / "garbage.mp4", "not a movie at all");
    EXPECT_FALSE(ZoomExporter::plan(dir / "garbage.mp4"));
    EXPECT_FALSE(ZoomExporter::plan(dir / "missing.mp4"));

    // A finished file under its hidden partial name is still read as mp4.
    auto named = ffmpegClip(dir, "clip.mp4", {"-c:v", "libx264", "-preset", "ultrafast"});
    auto hidden = ZoomExporter::partial(dir / "Clip (suumiga).mp4");
    std::filesystem::rename(named, hidden);
    EXPECT_EQ(ZoomExporter::videoBytes(hidden), ffprobeVideoBytes(hidden, "mp4"));
    EXPECT_GT(ZoomExporter::videoBytes(hidden), 0);
    EXPECT_EQ(ZoomExporter::videoBytes(dir / "garbage.mp4"), 0);
}

void touchAged(const std::filesystem::path& file, double ageSeconds) {
    testing::writeText(file, "x");
    struct timeval times[2];
    gettimeofday(&times[0], nullptr);
    times[0].tv_sec -= static_cast<time_t>(ageSeconds);
    times[1] = times[0];
    ASSERT_EQ(::utimes(file.c_str(), times), 0);
}

TEST(ZoomExporterNames, FreeNamesPartialsAndSweeping) {
    TempDir dir;
    const auto source = dir / "Demo (suumiga).mov";
    EXPECT_EQ(ZoomExporter::destination(source, " (zoomed)", "mp4"), dir / "Demo (zoomed).mp4");
    EXPECT_EQ(ZoomExporter::partial(dir / "Demo (zoomed).mp4"), dir / ".Demo (zoomed).mp4.partial");
    testing::writeText(dir / ".Demo (zoomed).mp4.partial", "");
    EXPECT_EQ(ZoomExporter::destination(source, " (zoomed)", "mp4"), dir / "Demo (zoomed) 2.mp4");
    testing::writeText(dir / "Demo (zoomed) 2.mp4", "");
    EXPECT_EQ(ZoomExporter::destination(source, " (zoomed)", "mp4"), dir / "Demo (zoomed) 3.mp4");
    EXPECT_EQ(ZoomExporter::destination(dir / "Demo (zoomed) (suumiga).mov", " (suumiga)", "mp4"),
              dir / "Demo (zoomed) (suumiga).mp4");
    EXPECT_EQ(ZoomExporter::destination(dir / "-rf \"x\" \xff.mov", " (suumiga)", "mov"),
              dir / "-rf \"x\" \xff (suumiga).mov");

    TempDir sweep;
    touchAged(sweep / ".Talk (suumiga).mp4.partial", 3600);
    touchAged(sweep / ".Talk (udustatud).mp4.partial", 3600);
    touchAged(sweep / ".Talk (zoomed).mp4.partial.sb-1234", 3600);
    touchAged(sweep / ".Talk (blurred).mp4.partial", 10);
    touchAged(sweep / "Talk (suumiga).mp4.partial", 3600);
    touchAged(sweep / ".Talk.mp4.partial", 3600);
    touchAged(sweep / ".Talk (suumiga).mp4", 3600);
    EXPECT_EQ(ZoomExporter::sweepPartials(sweep.path(), 600), 3);
    EXPECT_FALSE(std::filesystem::exists(sweep / ".Talk (suumiga).mp4.partial"));
    EXPECT_TRUE(std::filesystem::exists(sweep / ".Talk (blurred).mp4.partial"));
    EXPECT_TRUE(std::filesystem::exists(sweep / "Talk (suumiga).mp4.partial"));
    EXPECT_TRUE(std::filesystem::exists(sweep / ".Talk.mp4.partial"));
    EXPECT_TRUE(std::filesystem::exists(sweep / ".Talk (suumiga).mp4"));
    EXPECT_EQ(ZoomExporter::sweepPartials(sweep / "missing", 0), 0);

    testing::writeText(dir / "a.mp4.sb-99", "");
    testing::writeText(dir / "a.mp4", "");
    ZoomExporter::removeFastStartLeftovers(dir / "a.mp4");
    EXPECT_FALSE(std::filesystem::exists(dir / "a.mp4.sb-99"));
    EXPECT_TRUE(std::filesystem::exists(dir / "a.mp4"));
}

TEST(ZoomExporterNames, ZoomedMark) {
    TempDir dir;
    const auto file = dir / "a.mp4";
    testing::writeText(file, "");
    EXPECT_FALSE(ZoomExporter::isZoomed(file));
    ASSERT_EQ(setExtendedAttribute(file, ZoomExporter::zoomedXattr, ""), 0);
    EXPECT_FALSE(ZoomExporter::isZoomed(file));
    ASSERT_EQ(setExtendedAttribute(file, ZoomExporter::zoomedXattr, "1"), 0);
    EXPECT_TRUE(ZoomExporter::isZoomed(file));
    auto got = testing::runCommand({"getfattr", "--only-values", "-n", ZoomExporter::zoomedXattr, file.string()});
    EXPECT_EQ(got.output, "1");
    EXPECT_FALSE(ZoomExporter::isZoomed(dir / "missing.mp4"));
}

TEST(ZoomETA, EstimatesFromOneSampleAndFromRecentSpeed) {
    EXPECT_EQ(ZoomETA::remaining(20, 0.25), 60);
    EXPECT_EQ(ZoomETA::remaining(9.9, 0.25), std::nullopt);
    EXPECT_EQ(ZoomETA::remaining(20, 0.005), std::nullopt);
    EXPECT_EQ(ZoomETA::remaining(1, 1), 0);
    EXPECT_EQ(ZoomETA::remaining(kNaN, 1.5), 0);
    EXPECT_EQ(ZoomETA::remaining(kNaN, 0.5), std::nullopt);
    auto recent = ZoomETA::remaining({{0, 0}, {5, 0.05}, {12, 0.1}, {25, 0.3}});
    ASSERT_TRUE(recent);
    EXPECT_NEAR(*recent, 0.7 / (0.2 / 13), 1e-9);
    EXPECT_EQ(ZoomETA::remaining({{8, 0.1}, {12, 0.2}}), std::nullopt);
    EXPECT_EQ(ZoomETA::remaining({{0, 0.5}, {20, 0.5}}), std::nullopt);
    EXPECT_EQ(ZoomETA::remaining(std::vector<std::pair<double, double>>{}), std::nullopt);
    EXPECT_EQ(ZoomETA::remaining({{3, 1.0}}), 0);

    ZoomCancel cancel;
    EXPECT_FALSE(cancel.isCancelled());
    std::thread([&] { cancel.cancel(); }).join();
    EXPECT_TRUE(cancel.isCancelled());
}

TEST(ZoomExporterReport, JsonHasExactlyTheReportKeys) {
    ZoomExporter::Result result;
    result.pngs.push_back({1.5, "/z.png", "/s.png", {0.25, 0.25, 0.5, 0.5}, 2});
    result.memTrace = {{0.5, 120}};
    result.etaTrace = {{10, 0.1, 90}};
    result.sourceFps = kNaN;
    auto json = toJson(result);
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
    std::vector<std::string> expected{
        "audioSamplesOut", "audioTracks", "cancelled", "ceiling", "codec", "encoderFailures", "etaTrace",
        "exportedSeconds", "firstPassVideoBytes", "firstPassWallSeconds", "footprintAtEndMB", "framesOut",
        "lifetimePeakBeforeFinishMB", "loopPeakAt", "loopPeakMB", "memTrace", "ok", "outBytes", "outFps",
        "outHeight", "outWidth", "passes", "peakFootprintMB", "pngs", "realTimeFactor", "sourceBytes",
        "sourceFps", "sourceFramesRead", "sourceHeight", "sourceSeconds", "sourceVideoBitrate", "sourceWidth",
        "videoBitrate", "wallSeconds"};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(json["sourceFps"], 0);
    EXPECT_EQ(json["pngs"][0], parseJson(R"({"t":1.5,"zoomed":"/z.png","source":"/s.png","rect":[0.25,0.25,0.5,0.5],"z":2.0})"));
    EXPECT_EQ(json["memTrace"], parseJson("[[0.5,120.0]]"));
    result.error = "boom";
    EXPECT_EQ(toJson(result)["error"], "boom");
}

}  // namespace
}  // namespace korvanto
