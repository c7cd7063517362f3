#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>

#include <gtest/gtest.h>

#include "core/activity/RecordingLink.h"
#include "core/zoom/RedactCheck.h"
#include "core/zoom/RedactZoom.h"
#include "core/zoom/ZoomExporter.h"
#include "core/zoom/ZoomH264Encoder.h"
#include "platform/media/FrameReader.h"
#include "platform/system/ExtendedAttributes.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

using testing::TempDir;
using Kind = ZoomExporter::Outcome::Kind;

// Sources made once for the whole suite.
class ZoomExport : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dir_ = new TempDir; }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    static std::filesystem::path make(const std::string& name, const std::vector<std::string>& args) {
        auto file = dir_->path() / name;
        if (std::filesystem::exists(file)) return file;
        std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(file.string());
        auto result = testing::runCommand(argv);
        EXPECT_EQ(result.exitCode, 0) << result.errors;
        return file;
    }

    // Uniform frames whose grey level tells their number: Y = 16 + 3 N, lossless.
    // `late`: the first frame comes 0.5 s after the file's start.
    static std::filesystem::path numbered(int fps, int seconds, bool late = false) {
        return make("numbered" + std::to_string(fps) + (late ? "late" : "") + ".mp4",
                    {"-f", "lavfi", "-i",
                     "color=c=black:size=160x120:rate=" + std::to_string(fps) + ":duration=" + std::to_string(seconds) +
                         ",format=yuv420p,geq=lum='16+3*N':cb=128:cr=128",
                     "-vf", late ? "setpts=PTS+0.5/TB" : "null", "-c:v", "libx264", "-qp", "0", "-preset", "ultrafast"});
    }

    // 10 s of moving 160×120 pictures at 30 fps with AAC sound.
    static std::filesystem::path withSound() {
        return make("sound.mp4", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30:duration=10", "-f", "lavfi", "-i",
                                  "sine=frequency=440:duration=10", "-c:v", "libx264", "-preset", "ultrafast", "-c:a",
                                  "aac", "-shortest"});
    }

    // Fine detail everywhere (noise), 2 s of 320×240 at 30 fps.
    static std::filesystem::path detailed() {
        return make("detail.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=2", "-vf",
                                   "noise=alls=80:allf=t", "-c:v", "libx264", "-crf", "12", "-preset", "ultrafast"});
    }

    static ZoomExporter::ExportRequest request(const std::filesystem::path& source, std::filesystem::path dest) {
        ZoomExporter::ExportRequest r;
        r.source = source;
        auto plan = ZoomExporter::plan(source);
        EXPECT_TRUE(plan) << source;
        if (plan) r.plan = *plan;
        r.destination = std::move(dest);
        return r;
    }

    static TempDir* dir_;
};

TempDir* ZoomExport::dir_ = nullptr;

// Y of the centre pixel of every frame of a file, decoded by ffmpeg.
std::vector<int> centreLevels(const std::filesystem::path& file, int width, int height) {
    auto decoded = testing::runCommand({"ffmpeg", "-v", "error", "-i", file.string(), "-f", "rawvideo", "-pix_fmt",
                                        "yuv420p", "-"});
    EXPECT_EQ(decoded.exitCode, 0) << decoded.errors;
    const std::size_t frameBytes = static_cast<std::size_t>(width) * height * 3 / 2;
    std::vector<int> levels;
    for (std::size_t at = 0; at + frameBytes <= decoded.output.size(); at += frameBytes) {
        levels.push_back(static_cast<unsigned char>(decoded.output[at + static_cast<std::size_t>(height / 2) * width + width / 2]));
    }
    return levels;
}

std::vector<std::string> audioHashes(const std::filesystem::path& file) {
    auto out = testing::runCommand({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:a", "-c", "copy", "-f", "framemd5", "-"});
    std::vector<std::string> hashes;
    std::size_t pos = 0;
    while (pos < out.output.size()) {
        auto end = out.output.find('\n', pos);
        if (end == std::string::npos) end = out.output.size();
        std::string line = out.output.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty() || line[0] == '#') continue;
        hashes.push_back(line.substr(line.rfind(',') + 1));
    }
    return hashes;
}

std::string attribute(const std::filesystem::path& file, const std::string& name) {
    return extendedAttribute(file, name, 65536).value_or("");
}

TEST_F(ZoomExport, OutputFramesShowTheNewestSourceFrameAtTheirTime) {
    struct Case {
        int fps, seconds;
        bool late;
        std::vector<int> expected;  // source frame of each output frame
    } cases[] = {{60, 1, false, {}}, {15, 2, false, {}}, {30, 2, true, {}}};
    for (int k = 0; k < 30; ++k) cases[0].expected.push_back(2 * k);
    for (int k = 0; k < 60; ++k) cases[1].expected.push_back(k / 2);
    for (int k = 0; k < 75; ++k) cases[2].expected.push_back(std::max(k - 15, 0));  // the first frame, repeated
    for (const auto& c : cases) {
        TempDir out;
        auto r = request(numbered(c.fps, c.seconds, c.late), out / "copy.mp4");
        r.plan = r.plan.following(30);
        auto outcome = ZoomExporter::exportCopy(r);
        ASSERT_EQ(outcome.kind, Kind::done) << outcome.failure;
        auto levels = centreLevels(outcome.file, 160, 120);
        ASSERT_EQ(levels.size(), c.expected.size()) << c.fps;
        for (std::size_t k = 0; k < levels.size(); ++k) {
            EXPECT_EQ(static_cast<int>(std::lround((levels[k] - 16) / 3.0)), c.expected[k]) << c.fps << " fps, frame " << k;
        }
        EXPECT_EQ(outcome.result.framesOut, static_cast<std::int64_t>(c.expected.size()));
    }
}

// A region hides every output picture whose time or whose source picture's time it covers, also where the
// source is slower than the copy and a picture is shown past a region's start or end.
TEST_F(ZoomExport, ARegionHidesThePicturesShownWhileItLasts) {
    struct Case {
        double start, end;
    } cases[] = {{0.5 + 1.0 / 60, 1.2}, {0.3, 0.5 + 1.0 / 60}, {0.4, 0.4}, {1.0, 1.0 + 1.0 / 60}};
    const auto source = numbered(15, 2);
    for (const auto& c : cases) {
        TempDir out;
        auto r = request(source, out / "copy.mp4");
        r.plan = r.plan.following(30);
        // A corner hidden throughout, and the region under test over the centre.
        r.redactions = {RedactRegion::make("c", {0, 0, 0.2, 0.2}, 0, 2, RedactStyle::box),
                        RedactRegion::make("b", {0.25, 0.25, 0.5, 0.5}, c.start, c.end, RedactStyle::box)};
        const auto outcome = ZoomExporter::exportCopy(r);
        ASSERT_EQ(outcome.kind, Kind::done) << outcome.failure;
        const auto levels = centreLevels(outcome.file, 160, 120);
        ASSERT_EQ(levels.size(), 60u);
        for (int k = 0; k < 60; ++k) {
            const double t = k / 30.0, p = (k / 2) / 15.0;
            const bool hidden = (c.start <= t + 1e-6 && c.end >= t - 1e-6) || (c.start <= p + 1e-6 && c.end >= p - 1e-6);
            const int shown = static_cast<int>(std::lround((levels[static_cast<std::size_t>(k)] - 16) / 3.0));
            EXPECT_EQ(shown, hidden ? 0 : k / 2) << c.start << "–" << c.end << " s, frame " << k;
        }
    }
}

// The source pictures an export keeps for the check of its copy are the ones the check would read itself:
// at each instant the newest picture shown by then, and none where it would find none (before the first
// picture, after the last).
TEST_F(ZoomExport, SourcePicturesKeptForTheCheckAreTheOnesItWouldRead) {
    struct Case {
        int fps, seconds;
        bool late;
    } cases[] = {{60, 1, false}, {15, 2, false}, {30, 2, true}};
    for (const auto& c : cases) {
        const auto source = numbered(c.fps, c.seconds, c.late);
        const double step = 1.0 / c.fps, first = c.late ? 0.5 : 0;
        RedactSourcePictures keep;
        keep.instants = {0, 0.2, first + 3 * step, first + 3 * step + 0.0000005, first + 3.5 * step, 0.75,
                         first + c.seconds - 2 * step, first + c.seconds - 0.5 * step, first + c.seconds + 1};
        std::sort(keep.instants.begin(), keep.instants.end());
        TempDir out;
        auto options = ZoomExporter::Options::make(120, false, 400000, 30);
        options.ownEncoder = true;
        options.keepSource = &keep;
        const auto result = ZoomExporter::run(source, out / "copy.mp4", ZoomCamera({}, ZoomCamera::defaultRamp), options);
        ASSERT_TRUE(result.ok) << result.error.value_or("");
        auto grabber = media::FrameGrabber::open(source);
        ASSERT_TRUE(grabber);
        auto number = [](const media::VideoFrame& frame) {
            return static_cast<int>(std::lround((frame.data(0)[60 * frame.stride(0) + 80] - 16) / 3.0));
        };
        for (double t : keep.instants) {
            const auto read = grabber->frame(t);
            const auto kept = keep.shown.find(t);
            const std::string what = std::to_string(c.fps) + " fps at " + std::to_string(t) + " s";
            if (kept == keep.shown.end()) {
                // Not kept: the check reads it. Inside the video every instant is kept.
                EXPECT_TRUE(!read || t + 0.5 * step >= first + c.seconds) << what;
                continue;
            }
            ASSERT_TRUE(read) << what << ": kept where the check finds no picture";
            EXPECT_EQ(number(kept->second), number(*read)) << what;
        }
    }
}

TEST_F(ZoomExport, ZoomedCopyWithSoundMarksAndTiming) {
    TempDir out;
    const auto source = out / "Talk.mp4";
    std::filesystem::copy_file(withSound(), source);
    const std::string id = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    ASSERT_TRUE(RecordingLink::writeID(id, source));
    auto r = request(source, out / "Talk (suumiga).mp4");
    r.destination.reset();
    r.blocks = {ZoomBlock::make(std::nullopt, 2, 6, {0.3, 0.3}, 2, true, ZoomBlock::Source::manual, false)};
    std::vector<ZoomExporter::Progress> reports;
    r.progress = [&](const ZoomExporter::Progress& p) { reports.push_back(p); };
    auto outcome = ZoomExporter::exportCopy(r);
    ASSERT_EQ(outcome.kind, Kind::done) << outcome.failure;
    EXPECT_EQ(outcome.file, out / "Talk (suumiga).mp4");
    EXPECT_FALSE(std::filesystem::exists(ZoomExporter::partial(outcome.file)));

    // 300 frames at k/30 s, audio packets copied bit for bit.
    auto packets = testing::runCommand({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                        "packet=pts_time", "-of", "csv=p=0", outcome.file.string()});
    std::vector<double> times;
    for (std::size_t pos = 0; pos < packets.output.size();) {
        auto end = packets.output.find('\n', pos);
        if (end == std::string::npos) end = packets.output.size();
        if (end > pos) times.push_back(std::stod(packets.output.substr(pos, end - pos)));
        pos = end + 1;
    }
    ASSERT_EQ(times.size(), 300u);
    for (std::size_t k = 0; k < times.size(); ++k) EXPECT_NEAR(times[k], static_cast<double>(k) / 30, 0.0006) << k;
    const auto sourceHashes = audioHashes(source);
    ASSERT_FALSE(sourceHashes.empty());
    EXPECT_EQ(audioHashes(outcome.file), sourceHashes);
    EXPECT_EQ(outcome.result.audioTracks, 1);
    EXPECT_NEAR(static_cast<double>(outcome.result.audioSamplesOut), 441000, 441000 * 0.02);  // 10 s at 44.1 kHz

    // Marks of a pure zoom of a plain recording: zoomed, a record, the recording id; not redacted.
    EXPECT_EQ(attribute(outcome.file, ZoomExporter::zoomedXattr), "1");
    EXPECT_EQ(attribute(outcome.file, RedactNames::xattr), "");
    EXPECT_EQ(RecordingLink::readID(outcome.file), id);
    auto record = ZoomRecord::read(outcome.file);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->blocks, r.blocks);
    EXPECT_EQ(record->sourceWidth, 160);
    EXPECT_EQ(record->sourcePath, source.string());
    auto getfattr = testing::runCommand({"getfattr", "-d", outcome.file.string()});
    EXPECT_NE(getfattr.output.find("user.org.lumbrevix.Lumbrevix.zoomed=\"1\""), std::string::npos) << getfattr.output;

    // Progress at most twice a second, then exactly one finishing report.
    ASSERT_GE(reports.size(), 2u);
    EXPECT_TRUE(reports.back().finishing);
    EXPECT_EQ(reports.back().fraction, 1.0);
    EXPECT_FALSE(reports.back().remaining);
    int finishing = 0;
    for (std::size_t i = 0; i < reports.size(); ++i) {
        finishing += reports[i].finishing;
        EXPECT_EQ(reports[i].pass, 1);
        if (i > 0 && !reports[i].finishing) {
            EXPECT_GE(reports[i].elapsed - reports[i - 1].elapsed, 0.49);
        }
    }
    EXPECT_EQ(finishing, 1);
    auto report = toJson(outcome.result);
    EXPECT_EQ(report["framesOut"], 300);
    EXPECT_GT(outcome.result.peakFootprintMB, 0);
}

double lumaPsnr(const std::string& a, const std::string& b, std::size_t lumaBytes) {
    double sum = 0;
    for (std::size_t i = 0; i < lumaBytes; ++i) {
        const double d = static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]);
        sum += d * d;
    }
    const double mse = sum / static_cast<double>(lumaBytes);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST_F(ZoomExport, HeldZoomMatchesFfmpegCropAndLanczosScale) {
    TempDir out;
    const auto source = make("still.mp4", {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30:duration=2", "-c:v",
                                           "libx264", "-qp", "0", "-preset", "ultrafast"});
    auto r = request(source, out / "held.mp4");
    r.plan.videoBitrate = 8000000;
    r.blocks = {ZoomBlock::make(std::nullopt, 0, 2, {0.5, 0.5}, 2, true, ZoomBlock::Source::manual, false)};
    auto outcome = ZoomExporter::exportCopy(r);
    ASSERT_EQ(outcome.kind, Kind::done) << outcome.failure;
    auto frame = [](const std::vector<std::string>& input) {
        std::vector<std::string> argv{"ffmpeg", "-v", "error"};
        argv.insert(argv.end(), input.begin(), input.end());
        for (const char* a : {"-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"}) argv.push_back(a);
        auto result = testing::runCommand(argv);
        EXPECT_EQ(result.exitCode, 0) << result.errors;
        return result.output;
    };
    const auto ours = frame({"-i", outcome.file.string(), "-vf", "select=eq(n\\,30)"});
    const auto theirs = frame({"-i", source.string(), "-vf", "select=eq(n\\,30),crop=320:180:160:90,scale=640:360:flags=lanczos"});
    ASSERT_EQ(ours.size(), 640u * 360 * 3 / 2);
    ASSERT_EQ(theirs.size(), ours.size());
    EXPECT_GE(lumaPsnr(ours, theirs, 640 * 360), 35.0);
}

TEST_F(ZoomExport, SoundLeftOutWhenDroppedOrWhenTheContainerCannotTakeIt) {
    TempDir out;
    auto dropped = request(withSound(), out / "silent.mp4");
    dropped.dropAudio = true;
    auto outcome = ZoomExporter::exportCopy(dropped);
    ASSERT_EQ(outcome.kind, Kind::done) << outcome.failure;
    EXPECT_EQ(outcome.result.audioTracks, 0);
    auto probe = testing::probeMedia(outcome.file);
    ASSERT_TRUE(probe);
    EXPECT_EQ((*probe)["streams"].size(), 1u);

    const auto lpcm = make("lpcm.mov", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30:duration=2", "-f", "lavfi",
                                        "-i", "sine=duration=2", "-c:v", "libx264", "-preset", "ultrafast", "-c:a",
                                        "pcm_s16le", "-shortest"});
    outcome = ZoomExporter::exportCopy(request(lpcm, out / "from-lpcm.mp4"));
    ASSERT_EQ(outcome.kind, Kind::done) << outcome.failure;
    probe = testing::probeMedia(outcome.file);
    ASSERT_TRUE(probe);
    EXPECT_EQ((*probe)["streams"].size(), 1u);

    outcome = ZoomExporter::exportCopy(request(withSound(), out / "Talk.MOV"));
    ASSERT_EQ(outcome.kind, Kind::done) << outcome.failure;
    probe = testing::probeMedia(outcome.file);
    ASSERT_TRUE(probe);
    EXPECT_EQ((*probe)["format"]["tags"]["major_brand"], "qt  ");
    EXPECT_EQ((*probe)["streams"].size(), 2u);
}

class CountingInhibitor : public IdleInhibitor {
public:
    bool inhibit(const std::string& reason) override {
        ++held;
        ++taken;
        lastReason = reason;
        return true;
    }
    void release() override { --held; }
    int held = 0, taken = 0;
    std::string lastReason;
};

TEST_F(ZoomExport, CancelLeavesNothingAndTheInhibitIsReleasedOnEveryWayOut) {
    TempDir out;
    CountingInhibitor inhibitor;
    auto before = request(withSound(), out / "a.mp4");
    before.cancel = std::make_shared<ZoomCancel>();
    before.cancel->cancel();
    before.inhibitor = &inhibitor;
    auto outcome = ZoomExporter::exportCopy(before);
    EXPECT_EQ(outcome.kind, Kind::cancelled);
    EXPECT_TRUE(outcome.result.cancelled);
    EXPECT_EQ(outcome.result.error, "cancelled");
    EXPECT_EQ(outcome.result.framesOut, 0);
    EXPECT_GT(outcome.result.wallSeconds, 0);

    auto middle = request(withSound(), out / "a.mp4");
    middle.cancel = std::make_shared<ZoomCancel>();
    middle.progress = [cancel = middle.cancel](const ZoomExporter::Progress&) { cancel->cancel(); };
    middle.inhibitor = &inhibitor;
    outcome = ZoomExporter::exportCopy(middle);
    EXPECT_EQ(outcome.kind, Kind::cancelled);
    EXPECT_FALSE(std::filesystem::exists(out / "a.mp4"));
    EXPECT_FALSE(std::filesystem::exists(ZoomExporter::partial(out / "a.mp4")));

    auto broken = request(withSound(), out / "b.mp4");
    broken.redactions = {RedactRegion::make("r", {0, 0, 0.5, 0.5}, 5, 2, RedactStyle::box)};
    broken.inhibitor = &inhibitor;
    outcome = ZoomExporter::exportCopy(broken);
    EXPECT_EQ(outcome.kind, Kind::failed);
    EXPECT_EQ(outcome.failure, "region 1: start after end");

    auto fine = request(withSound(), out / "c.mp4");
    fine.inhibitor = &inhibitor;
    EXPECT_EQ(ZoomExporter::exportCopy(fine).kind, Kind::done);
    EXPECT_EQ(inhibitor.held, 0);
    EXPECT_EQ(inhibitor.taken, 3);  // the invalid regions were refused before anything began
    EXPECT_EQ(inhibitor.lastReason, "Lumbrevix zoom export");
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(out.path())) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"c.mp4"});
}

TEST_F(ZoomExport, SecondPassOnlyForAnH264CopyOverTheAllowedBytes) {
    TempDir out;
    const auto cheap = make("cheap.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=3", "-vf",
                                          "noise=alls=60:allf=t", "-c:v", "libx264", "-b:v", "150k", "-preset", "ultrafast"});
    auto r = request(cheap, out / "big.mp4");
    r.plan.videoBitrate = 3000000;
    std::vector<int> passes;
    r.progress = [&](const ZoomExporter::Progress& p) { passes.push_back(p.pass); };
    auto outcome = ZoomExporter::exportCopy(r);
    ASSERT_EQ(outcome.kind, Kind::done) << outcome.failure;
    EXPECT_EQ(outcome.result.passes, 2);
    EXPECT_GT(outcome.result.firstPassVideoBytes, ZoomSizeGuard::allowedVideoBytes(ZoomExporter::videoBytes(cheap), 3, 3));
    EXPECT_EQ(outcome.result.ceiling, ZoomSizeGuard::ceiling(r.plan.sourceVideoBitrate));
    EXPECT_GE(outcome.result.ceiling, 200000);
    EXPECT_GT(outcome.result.wallSeconds, outcome.result.firstPassWallSeconds);
    EXPECT_NE(std::find(passes.begin(), passes.end(), 2), passes.end());
    EXPECT_LT(ZoomExporter::videoBytes(outcome.file), outcome.result.firstPassVideoBytes);

    auto hevc = request(cheap, out / "big-hevc.mp4");
    hevc.plan.videoBitrate = 3000000;
    hevc.plan.hevc = true;
    outcome = ZoomExporter::exportCopy(hevc);
    ASSERT_EQ(outcome.kind, Kind::done) << outcome.failure;
    EXPECT_EQ(outcome.result.passes, 1);
    auto probe = testing::probeMedia(outcome.file);
    ASSERT_TRUE(probe);
    EXPECT_EQ((*probe)["streams"][0]["codec_tag_string"], "hvc1");
}

TEST_F(ZoomExport, RedactedCopiesPassTheCheckAndUnredactedOnesFail) {
    TempDir out;
    const Rect area{0.3, 0.3, 0.35, 0.35};
    for (RedactStyle style : allRedactStyles) {
        auto r = request(detailed(), out / (std::string(redactStyleName(style)) + ".mp4"));
        r.redactions = {RedactRegion::make("r", area, 0, 2, style)};
        auto outcome = ZoomExporter::exportCopy(r);
        EXPECT_EQ(outcome.kind, Kind::done) << redactStyleName(style) << ": " << outcome.failure;
    }
    const auto regions = std::vector<RedactRegion>{RedactRegion::make("r", area, 0, 2, RedactStyle::blur)};
    auto message = RedactCheck::verifyVideo(detailed(), detailed(), regions, 2, nullptr);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->rfind("region 1 at 0.05 s: blur kept detail ", 0), 0u) << *message;

    // Out of the camera's view at every instant: unseen, and so passed.
    ZoomCamera camera({ZoomBlock::make(std::nullopt, -1, 3, {0.25, 0.25}, 2, true, ZoomBlock::Source::manual, false)});
    const auto outside = std::vector<RedactRegion>{RedactRegion::make("o", {0.8, 0.8, 0.15, 0.15}, 0, 2, RedactStyle::blur)};
    EXPECT_EQ(RedactCheck::verifyVideo(detailed(), detailed(), outside, 2, &camera), std::nullopt);
}

// One plain straight edge through the region: a blur spreads it into a ramp (its summed differences stay
// as they were, its fine detail goes) and a mosaic keeps it where it lies along the grid. Both pass; the
// same region left as it was is refused.
TEST_F(ZoomExport, ARedactionOverAStraightEdgePassesAndAnUnchangedOneFails) {
    TempDir out;
    struct Case {
        std::string name, box;
    };
    const std::vector<Case> edges = {
        {"vertical", "drawbox=x=160:y=0:w=160:h=240:color=white:t=fill"},
        {"horizontal", "drawbox=x=0:y=128:w=320:h=112:color=white:t=fill"},
    };
    const Rect area{0.3, 0.3, 0.4, 0.4};
    for (const auto& edge : edges) {
        const auto source = make("edge-" + edge.name + ".mp4",
                                 {"-f", "lavfi", "-i", "color=c=black:size=320x240:rate=30:duration=2," + edge.box,
                                  "-pix_fmt", "yuv420p", "-c:v", "libx264", "-crf", "12", "-preset", "ultrafast"});
        for (RedactStyle style : {RedactStyle::blur, RedactStyle::pixelate}) {
            const auto what = edge.name + " " + std::string(redactStyleName(style));
            auto r = request(source, out / (edge.name + "-" + std::string(redactStyleName(style)) + ".mp4"));
            r.redactions = {RedactRegion::make("r", area, 0, 2, style)};
            const auto outcome = ZoomExporter::exportCopy(r);
            EXPECT_EQ(outcome.kind, Kind::done) << what << ": " << outcome.failure;
        }
        const auto blurred = std::vector<RedactRegion>{RedactRegion::make("r", area, 0, 2, RedactStyle::blur)};
        const auto message = RedactCheck::verifyVideo(source, source, blurred, 2, nullptr);
        ASSERT_TRUE(message) << edge.name;
        EXPECT_EQ(message->rfind("region 1 at 0.05 s: blur kept detail ", 0), 0u) << *message;
    }
}

TEST_F(ZoomExport, MarksFollowTheTruthTableAndNothingIsReplaced) {
    TempDir out;
    struct Case {
        std::string name;
        bool sourceZoomed, sourceRedacted, blocks, regions;
        bool zoomed, redacted, record;
    } cases[] = {
        {"pure zoom of a redacted source", false, true, true, false, true, true, true},
        {"redaction with zoom", false, false, true, true, true, true, true},
        {"redaction of a plain source", false, false, false, true, false, true, false},
        {"redaction of a zoomed source", true, false, false, true, true, true, false},
    };
    for (const auto& c : cases) {
        const auto source = out / (c.name + ".mp4");
        std::filesystem::copy_file(detailed(), source);
        if (c.sourceZoomed) setExtendedAttribute(source, ZoomExporter::zoomedXattr, "1");
        if (c.sourceRedacted) RedactNames::mark(source);
        auto r = request(source, out / (c.name + " copy.mp4"));
        if (c.blocks) r.blocks = {ZoomBlock::make(std::nullopt, 0, 2, {0.5, 0.5}, 1.5, true, ZoomBlock::Source::manual, false)};
        if (c.regions) r.redactions = {RedactRegion::make("r", {0.4, 0.4, 0.2, 0.2}, 0, 2, RedactStyle::box)};
        auto outcome = ZoomExporter::exportCopy(r);
        ASSERT_EQ(outcome.kind, Kind::done) << c.name << ": " << outcome.failure;
        EXPECT_EQ(ZoomExporter::isZoomed(outcome.file), c.zoomed) << c.name;
        EXPECT_EQ(RedactNames::isRedacted(outcome.file), c.redacted) << c.name;
        EXPECT_EQ(ZoomRecord::read(outcome.file).has_value(), c.record) << c.name;
    }

    // A file that appears at the destination while the export runs stays; the copy takes the next name.
    const auto dest = out / "Demo (suumiga).mp4";
    auto r = request(detailed(), dest);
    r.source = out / "Demo.mp4";
    std::filesystem::copy_file(detailed(), r.source);
    r.progress = [&](const ZoomExporter::Progress&) {
        if (!std::filesystem::exists(dest)) testing::writeText(dest, "someone else's");
    };
    auto outcome = ZoomExporter::exportCopy(r);
    ASSERT_EQ(outcome.kind, Kind::done) << outcome.failure;
    EXPECT_EQ(outcome.file, out / "Demo (suumiga) 2.mp4");
    EXPECT_EQ(testing::readText(dest), "someone else's");
}

TEST_F(ZoomExport, OddSizesAndCutSourcesGiveACopyOrATextNeverACrash) {
    TempDir out;
    const auto odd = make("odd.mkv", {"-f", "lavfi", "-i", "testsrc2=size=321x241:rate=30:duration=1", "-c:v", "ffv1"});
    auto outcome = ZoomExporter::exportCopy(request(odd, out / "odd.mp4"));
    ASSERT_EQ(outcome.kind, Kind::done) << outcome.failure;
    auto probe = testing::probeMedia(outcome.file);
    ASSERT_TRUE(probe);
    EXPECT_EQ((*probe)["streams"][0]["width"], 320);
    EXPECT_EQ((*probe)["streams"][0]["height"], 240);

    // The plan was made while the file was whole; then the file was cut.
    const auto cut = out / "cut.mp4";
    std::filesystem::copy_file(withSound(), cut);
    auto r = request(cut, out / "cut copy.mp4");
    std::filesystem::resize_file(cut, std::filesystem::file_size(cut) / 2);
    outcome = ZoomExporter::exportCopy(r);
    EXPECT_EQ(outcome.kind, Kind::failed);
    EXPECT_FALSE(outcome.failure.empty());
    EXPECT_FALSE(std::filesystem::exists(out / "cut copy.mp4"));
    EXPECT_FALSE(std::filesystem::exists(ZoomExporter::partial(out / "cut copy.mp4")));
}

}  // namespace
}  // namespace korvanto
