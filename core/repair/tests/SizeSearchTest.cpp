// The picture-size search and the tools it stands on: SPS geometry and rewriting, trial decodes judged on
// real x264 streams, and whole rescues of streams whose size differs from the reference's (ffprobe judges).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <sstream>
#include <thread>
#include <tuple>

#include "core/repair/Reference.h"
#include "core/repair/RepairRun.h"
#include "core/repair/SizeSearch.h"
#include "testsupport/RepairCorpus.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TestSupport.h"

namespace korvanto::ForeignRepair {
namespace {

namespace fs = std::filesystem;
using testing::CorpusAudio;
using testing::CorpusSpec;

CorpusSpec video(int width, int height, double seconds = 2) {
    CorpusSpec s;
    s.width = width;
    s.height = height;
    s.seconds = seconds;
    s.audio = CorpusAudio::none;
    return s;
}

TEST(SizeSearchBits, ExpGolombAndEmulationPrevention) {
    BitWriter w;
    w.ue(0);
    w.ue(1);
    w.ue(2);
    EXPECT_EQ(w.count, 7);
    EXPECT_EQ(w.bytes, (ByteString{0b1010'0110}));
    BitWriter wide;
    wide.ue(119);  // six zeros, then 120 in 7 bits
    EXPECT_EQ(wide.count, 13);
    EXPECT_EQ(wide.bytes, (ByteString{0b0000'0011, 0b1100'0000}));

    struct Case {
        ByteString body, wrapped;
    };
    for (const Case& c : std::vector<Case>{{{0, 0, 1}, {0x67, 0, 0, 3, 1}},
                                           {{0, 0, 4}, {0x67, 0, 0, 4}},
                                           {{0, 0, 0, 0, 1}, {0x67, 0, 0, 3, 0, 0, 3, 1}},
                                           {{0x80, 0, 0}, {0x67, 0x80}},
                                           {{0}, {0x67, 0}}}) {
        BitWriter b;
        for (auto byte : c.body) b.put(byte, 8);
        EXPECT_EQ(b.nal({0x67}), c.wrapped);
    }
}

class SizeSearchTest : public ::testing::Test {
protected:
    // A 854x480 stream (no parameter sets in band) and its frames as ffprobe sees them.
    void makeStream(int width, int height) {
        ASSERT_TRUE(testing::makeSource(video(width, height), source_));
        for (const auto& p : testing::probePackets(source_))
            if (p.kind == "video") frames_.push_back({p.pos, p.size, p.key});
        ASSERT_FALSE(frames_.empty());
        const auto ref = loadReference(source_);
        ASSERT_TRUE(ref);
        own_ = ref->video;
        ASSERT_TRUE(testing::makeSource(video(1280, 720, 1), referenceFile_));
        const auto other = loadReference(referenceFile_);
        ASSERT_TRUE(other);
        reference_ = other->video;
        bytes_ = Bytes::open(source_);
        ASSERT_TRUE(bytes_);
        TrialUnit u;
        u.key = true;
        u.bytes.resize(static_cast<std::size_t>(frames_[0].length));
        ASSERT_TRUE(bytes_->read(frames_[0].offset, frames_[0].length, u.bytes.data()));
        keyFrame_ = {u};
    }
    std::optional<VideoFormat> sized(std::int64_t w, std::int64_t h) {
        const auto sps = resizeSPS(paramSets(reference_).sps.front(), w, h, 0, 0);
        if (!sps) return std::nullopt;
        ParamSets sets = paramSets(reference_);
        sets.sps = {*sps};
        return formatDescription(sets, Codec::h264);
    }

    testing::TempDir dir_;
    fs::path source_ = dir_ / "source.mp4";
    fs::path referenceFile_ = dir_ / "reference.mp4";
    std::vector<VideoFrame> frames_;
    VideoFormat own_, reference_;
    std::shared_ptr<Bytes> bytes_;
    std::vector<TrialUnit> keyFrame_;
};

TEST_F(SizeSearchTest, GeometryAndRewriteOfRealParameterSets) {
    makeStream(854, 480);
    const ByteString sps = paramSets(own_).sps.front();
    const auto g = h264Geometry(sps);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->widthMbs, 54);
    EXPECT_EQ(g->heightMapUnits, 30);
    EXPECT_TRUE(g->frameMbsOnly);
    EXPECT_EQ(g->crop[1], 5);  // 864 − 854 = 10 pixels in units of 2
    EXPECT_EQ(g->crop[3], 0);
    EXPECT_FALSE(h264Geometry(ByteString(sps.begin(), sps.begin() + 4)));

    // The same size and crop gives back the same unit; another size reads back as written.
    EXPECT_EQ(resizeSPS(sps, 54, 30, 5, 0), sps);
    const auto other = resizeSPS(sps, 80, 45, 0, 4);
    ASSERT_TRUE(other);
    const auto og = spsGeometry(*other, Codec::h264);
    ASSERT_TRUE(og);
    EXPECT_EQ(og->width, 1280);
    EXPECT_EQ(og->height, 712);
}

// x265 codes 854x480 in 16-pixel coding blocks under 32-pixel tree blocks, one slice with wavefront entry
// points per row: the geometry, the row count read from the key picture's slice header, and the rewrite.
TEST_F(SizeSearchTest, HEVCGeometryRowsAndRewriteOfRealParameterSets) {
    CorpusSpec spec = video(854, 480);
    spec.codec = "hevc";
    ASSERT_TRUE(testing::makeSource(spec, source_));
    const auto ref = loadReference(source_);
    ASSERT_TRUE(ref);
    const ParamSets sets = paramSets(ref->video);
    ASSERT_FALSE(sets.sps.empty());
    ASSERT_FALSE(sets.pps.empty());
    const ByteString& sps = sets.sps.front();
    const auto g = hevcGeometry(sps);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->width, 864);
    EXPECT_EQ(g->height, 480);
    EXPECT_EQ(g->conf[1], 5);  // 864 − 854 = 10 pixels in chroma samples
    EXPECT_EQ(g->conf[3], 0);
    EXPECT_EQ(g->chromaFormat, 1);
    EXPECT_EQ(g->minCb, 16);
    EXPECT_EQ(g->ctb, 32);
    EXPECT_FALSE(hevcGeometry(ByteString(sps.begin(), sps.begin() + 6)));

    const auto info = hevcHeaderInfo(sps, sets.pps.front());
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->wpp);
    EXPECT_FALSE(info->tiles);
    std::optional<std::int64_t> rows;
    for (const auto& p : testing::probePackets(source_))
        if (p.kind == "video" && p.key) {
            auto bytes = Bytes::open(source_);
            ASSERT_TRUE(bytes);
            ByteString frame(static_cast<std::size_t>(p.size));
            ASSERT_TRUE(bytes->read(p.pos, p.size, frame.data()));
            rows = hevcCTBRows(frame, static_cast<int>(sets.nalLengthSize), *info);
            // A frame cut short, or read with another length size, gives no count.
            EXPECT_FALSE(hevcCTBRows(ByteString(frame.begin(), frame.begin() + 40), 4, *info));
            EXPECT_FALSE(hevcCTBRows(frame, 2, *info));
            break;
        }
    EXPECT_EQ(rows, 15);  // 480 / 32

    // The strict decode refuses every other width, narrower pictures too (one thread reads their rows as
    // one run of bits without a complaint). A height cut inside the last row of tree blocks decodes as well,
    // its missing rows never being read: the search tries the full row count first.
    ByteString keyFrame;
    for (const auto& p : testing::probePackets(source_))
        if (p.kind == "video" && p.key) {
            auto bytes = Bytes::open(source_);
            ASSERT_TRUE(bytes);
            keyFrame.resize(static_cast<std::size_t>(p.size));
            ASSERT_TRUE(bytes->read(p.pos, p.size, keyFrame.data()));
            break;
        }
    auto strict = [&](std::int64_t w, std::int64_t h) {
        ParamSets trialSets = sets;
        const auto resized = resizeHEVCSPS(sps, w, h, 0, 0);
        if (!resized) return false;
        trialSets.sps = {*resized};
        const auto f = formatDescription(trialSets, Codec::hevc);
        return f && decodePictures({TrialUnit{keyFrame, true}}, *f, Decoder::hardware, 30);
    };
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{
             {16, 480}, {432, 480}, {848, 480}, {880, 480}, {1280, 480}, {16, 464}})
        EXPECT_FALSE(strict(w, h)) << w << "x" << h;
    EXPECT_TRUE(strict(864, 480));
    EXPECT_TRUE(strict(864, 464));

    // Damaged input: every cut of the parameter sets reads or gives nothing, and frames whose length
    // prefixes are zero, too short, or point past the end give no row count.
    for (std::size_t n = 0; n < sps.size(); ++n) {
        const ByteString cut(sps.begin(), sps.begin() + static_cast<std::ptrdiff_t>(n));
        hevcGeometry(cut);
        hevcHeaderInfo(cut, sets.pps.front());
        resizeHEVCSPS(cut, 64, 64, 1, 1);
    }
    for (std::size_t n = 0; n < sets.pps.front().size(); ++n)
        hevcHeaderInfo(sps, ByteString(sets.pps.front().begin(),
                                       sets.pps.front().begin() + static_cast<std::ptrdiff_t>(n)));
    EXPECT_FALSE(hevcHeaderInfo(sps, ByteString(sets.pps.front().begin(), sets.pps.front().begin() + 3)));
    for (const ByteString& frame : std::vector<ByteString>{{0, 0, 0, 0, 0x26, 1},
                                                           {0, 0, 0, 2, 0x26, 1},
                                                           {0xFF, 0xFF, 0xFF, 0xFF, 0x26, 1, 0xAF},
                                                           {0, 0, 0, 3, 0x40, 1, 0x0C, 0, 0, 0, 3}})
        EXPECT_FALSE(hevcCTBRows(frame, 4, *info));

    EXPECT_EQ(resizeHEVCSPS(sps, 864, 480, 5, 0), sps);
    const auto other = resizeHEVCSPS(sps, 1280, 720, 0, 4);
    ASSERT_TRUE(other);
    const auto og = spsGeometry(*other, Codec::hevc);
    ASSERT_TRUE(og);
    EXPECT_EQ(og->width, 1280);
    EXPECT_EQ(og->height, 712);
    const auto oi = hevcHeaderInfo(*other, sets.pps.front());
    ASSERT_TRUE(oi);
    EXPECT_TRUE(oi->wpp);
}

// Only the true width reaches all 8 macroblock rows of a 128-pixel-high trial picture, and the strict
// decode refuses every size but the true one: the search stands on these two behaviours.
TEST_F(SizeSearchTest, OnlyTheTrueWidthScoresEightAndStrictDecodesRefuseWrongSizes) {
    for (const auto& [width, height, mbW, mbH] : std::vector<std::tuple<int, int, int, int>>{{854, 480, 54, 30},
                                                                                            {640, 360, 40, 23}}) {
        SCOPED_TRACE(width);
        frames_.clear();
        makeStream(width, height);
        std::mutex lock;
        std::vector<double> scores(511, 0);
        parallel(scores.size(), {}, [&](std::size_t i) {
            const auto w = static_cast<std::int64_t>(i) + 2;
            const auto f = sized(w, 8);
            if (!f) return;
            std::int64_t blocks = 0;
            decodePictures(keyFrame_, *f, Decoder::software, 30,
                           [&](std::size_t, const Planes& p) { blocks = decodedBlocks(p, 16, kTrialFill); });
            std::lock_guard guard(lock);
            scores[i] = static_cast<double>(blocks) / static_cast<double>(w);
        });
        // The true width decodes all 8 rows; its neighbours do not. A few far widths also run through 8
        // rows of garbage without an error the decoder notices: the strict decode rules them out.
        EXPECT_EQ(scores[static_cast<std::size_t>(mbW - 2)], 8.0);
        EXPECT_LT(scores[static_cast<std::size_t>(mbW - 3)], 8.0);
        EXPECT_LT(scores[static_cast<std::size_t>(mbW - 1)], 8.0);
        struct Size {
            int w, h;
        };
        std::vector<Size> wrong{{mbW, mbH + 1}, {mbW - 1, mbH}, {mbW + 1, mbH}, {mbW * 2, (mbH + 1) / 2},
                                {mbW / 2, mbH * 2}, {80, 45}};
        for (std::size_t i = 0; i < scores.size(); ++i) {
            const int w = static_cast<int>(i) + 2;
            if (scores[i] < 8 || w == mbW) continue;
            const int rows = (mbW * mbH + w - 1) / w;
            for (int h : {rows - 1, rows, rows + 1}) wrong.push_back({w, h});
        }
        for (const Size s : wrong) {
            const auto f = sized(s.w, s.h);
            ASSERT_TRUE(f);
            EXPECT_FALSE(decodePictures(keyFrame_, *f, Decoder::hardware, 30)) << s.w << "x" << s.h;
        }
        const auto right = sized(mbW, mbH);
        ASSERT_TRUE(right);
        EXPECT_TRUE(decodePictures(keyFrame_, *right, Decoder::hardware, 30));
    }
}

// A trial's limit is the processor time its decoding thread uses: a thread kept off the processor (a busy
// machine; here a picture's receiver that sleeps) past the limit is not refused, while a decode that
// needs more processor time than the limit is ended and refused. Both report their processor time.
TEST_F(SizeSearchTest, TrialLimitIsTheDecodersProcessorTime) {
    makeStream(854, 480);
    const auto own = sized(54, 30);
    ASSERT_TRUE(own);

    TrialCost slept;
    int pictures = 0;
    EXPECT_TRUE(decodePictures(
        keyFrame_, *own, Decoder::software, 0.25,
        [&](std::size_t, const Planes&) {
            ++pictures;
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
        },
        &slept));
    EXPECT_EQ(pictures, 1);
    EXPECT_GT(slept.seconds(), 0);
    EXPECT_LT(slept.seconds(), 0.25);

    // 400 key pictures take far more than 20 ms of processor time.
    const std::vector<TrialUnit> many(400, keyFrame_.front());
    TrialCost ended;
    EXPECT_FALSE(decodePictures(many, *own, Decoder::software, 0.02, {}, &ended));
    EXPECT_GE(ended.seconds(), 0.02);
    TrialCost whole;
    EXPECT_TRUE(decodePictures(many, *own, Decoder::software, 60, {}, &whole));
    EXPECT_GT(whole.seconds(), 0.02);
}

TEST(SizeSearchBlocks, DecodedBlocksCountsUpToTheFlatRun) {
    std::vector<std::uint8_t> y(64 * 32, 0x5A), c(32 * 16, 0x80);
    Planes p{y.data(), 64, 64, 32, c.data(), c.data(), 32, 32, 16};
    EXPECT_EQ(decodedBlocks(p, 16), 0);
    y[16 * 64 + 20] = 1;  // block 5 of 4×2
    EXPECT_EQ(decodedBlocks(p, 16), 6);
    Planes tiny{y.data(), 64, 15, 15, c.data(), c.data(), 32, 8, 8};
    EXPECT_EQ(decodedBlocks(tiny, 16), 0);
}

// Decoded pictures of a file's first video stream, one MD5 each (ffmpeg's framemd5, the picture's own size).
std::vector<std::string> pictureHashes(const fs::path& file) {
    const auto run = testing::runCommand({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:v:0", "-f",
                                          "framemd5", "-"});
    std::vector<std::string> hashes;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] != '#') hashes.push_back(line.substr(line.rfind(',') + 1));
    return hashes;
}

struct SizeCase {
    std::string codec;
    int width, height;
    std::string pattern;
    int foundWidth, foundHeight;  // what the rescued copy must show
    bool paddingRecognised;
};

class SizeSearchRepairTest : public ::testing::TestWithParam<SizeCase> {};

// A damaged stream without parameter sets of its own and a reference at 1280x720: the search finds the
// size, recognises the encoder's padding to whole blocks (x264 and x265 repeat the picture's edge into it)
// and the rescued copy decodes to the source's pictures. Where the content is flat at the edge the padding
// cannot be told from the picture: the whole-block size is kept, and the note says so.
TEST_P(SizeSearchRepairTest, RescuesAStreamOfAnotherSize) {
    const SizeCase c = GetParam();
    testing::TempDir dir;
    CorpusSpec s = video(c.width, c.height, 2);
    s.codec = c.codec;
    s.pattern = c.pattern;
    s.audio = CorpusAudio::stereo;
    const auto damaged = dir.path() / "clip.mp4";
    ASSERT_TRUE(testing::makeSource(s, damaged));
    const auto healthy = dir.path() / "healthy.mp4";
    fs::copy_file(damaged, healthy);
    CorpusSpec r = s;
    r.width = 1280;
    r.height = 720;
    r.seconds = 1;
    r.pattern = "mandelbrot";
    const auto reference = dir.path() / "reference.mp4";
    ASSERT_TRUE(testing::makeSource(r, reference));
    ASSERT_TRUE(testing::killWriter(damaged));

    testing::ScopedEnvironment debug;
    debug.set("KORVANTO_RESCUE_DEBUG", "1");
    ::testing::internal::CaptureStderr();
    Outcome outcome;
    try {
        outcome = repair(damaged, {reference}, false, "(päästetud)");
    } catch (const Failure& failure) {
        const std::string errors = ::testing::internal::GetCapturedStderr();
        FAIL() << failure.description() << "\n" << errors;
    }
    const std::string errors = ::testing::internal::GetCapturedStderr();
    if (c.codec == "h264") {
        EXPECT_NE(errors.find("size search: alive ["), std::string::npos);
    }
    EXPECT_NE(errors.find("size search: hit Optional((cols: "), std::string::npos) << errors;
    EXPECT_NE(errors.find("edge: clean "), std::string::npos);
    const std::string wanted = "picture size " + std::to_string(c.foundWidth) + "x" + std::to_string(c.foundHeight) +
                               " found by search in ";
    const auto note = std::find_if(outcome.notes.begin(), outcome.notes.end(),
                                   [&](auto& n) { return n.find("picture size ") == 0; });
    ASSERT_NE(note, outcome.notes.end());
    EXPECT_EQ(note->find(wanted), 0u) << *note << "\n" << errors;
    const bool unrecognised = note->find(" decodes (reference 1280x720), no encoder padding recognised at the edges") !=
                              std::string::npos;
    EXPECT_NE(note->find(" decodes (reference 1280x720)"), std::string::npos) << *note;
    EXPECT_EQ(unrecognised, !c.paddingRecognised) << *note;
    const auto probe = testing::runCommand({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                            "stream=width,height", "-of", "csv=p=0", outcome.output.string()});
    EXPECT_EQ(probe.output, std::to_string(c.foundWidth) + "," + std::to_string(c.foundHeight) + "\n");
    const auto play = testing::runCommand({"ffmpeg", "-v", "error", "-i", outcome.output.string(), "-f", "null", "-"});
    EXPECT_EQ(play.exitCode, 0);
    EXPECT_TRUE(play.errors.empty()) << play.errors;
    if (c.paddingRecognised) {
        // Same pictures as the healthy source, pixel for pixel.
        const auto want = pictureHashes(healthy), got = pictureHashes(outcome.output);
        ASSERT_GE(got.size() + 1, want.size());
        ASSERT_LE(got.size(), want.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin()));
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, SizeSearchRepairTest,
                         ::testing::Values(SizeCase{"h264", 854, 480, "cellauto", 854, 480, true},
                                           SizeCase{"h264", 1366, 768, "cellauto", 1366, 768, true},
                                           SizeCase{"h264", 1918, 1078, "cellauto", 1918, 1078, true},
                                           SizeCase{"h264", 640, 360, "cellauto", 640, 360, true},
                                           SizeCase{"h264", 854, 480, "testsrc2", 864, 480, false},
                                           SizeCase{"hevc", 854, 480, "cellauto", 854, 480, true}),
                         [](const auto& info) {
                             const SizeCase& c = info.param;
                             return c.codec + "_" + std::to_string(c.width) + "x" + std::to_string(c.height) + "_" +
                                    c.pattern;
                         });

}  // namespace
}  // namespace korvanto::ForeignRepair
