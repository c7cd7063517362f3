// The picture-size search and the tools it stands on: SPS geometry and rewriting, trial decodes judged on
// real x264 streams, and whole rescues of streams whose size differs from the reference's (ffprobe judges).

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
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

TEST(SizeSearchBlocks, DecodedBlocksCountsUpToTheFlatRun) {
    std::vector<std::uint8_t> y(64 * 32, 0x5A), c(32 * 16, 0x80);
    Planes p{y.data(), 64, 64, 32, c.data(), c.data(), 32, 32, 16};
    EXPECT_EQ(decodedBlocks(p, 16), 0);
    y[16 * 64 + 20] = 1;  // block 5 of 4×2
    EXPECT_EQ(decodedBlocks(p, 16), 6);
    Planes tiny{y.data(), 64, 15, 15, c.data(), c.data(), 32, 8, 8};
    EXPECT_EQ(decodedBlocks(tiny, 16), 0);
}

class SizeSearchRepairTest : public ::testing::TestWithParam<std::pair<int, int>> {};

// A damaged stream without parameter sets of its own and a reference at 1280x720: the search finds the
// size and the rescued copy plays at it. x264 pads a picture to whole macroblocks by repeating its edge,
// which the padding measure does not take for padding (it looks for near-zero chroma): the size found is
// the whole-block size, and the note says so.
TEST_P(SizeSearchRepairTest, RescuesAStreamOfAnotherSize) {
    const auto [width, height] = GetParam();
    testing::TempDir dir;
    CorpusSpec s = video(width, height, 3);
    s.audio = CorpusAudio::stereo;
    const auto damaged = dir.path() / "clip.mp4";
    ASSERT_TRUE(testing::makeSource(s, damaged));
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
    EXPECT_NE(errors.find("size search: alive ["), std::string::npos);
    EXPECT_NE(errors.find("size search: hit Optional((cols: "), std::string::npos);
    EXPECT_NE(errors.find("edge: clean "), std::string::npos);
    const int codedWidth = (width + 15) / 16 * 16, codedHeight = (height + 15) / 16 * 16;
    const std::string wanted = "picture size " + std::to_string(codedWidth) + "x" + std::to_string(codedHeight) +
                               " found by search in ";
    const auto note = std::find_if(outcome.notes.begin(), outcome.notes.end(),
                                   [&](auto& n) { return n.find("picture size ") == 0; });
    ASSERT_NE(note, outcome.notes.end());
    EXPECT_EQ(note->find(wanted), 0u) << *note;
    EXPECT_NE(note->find(" decodes (reference 1280x720), no encoder padding recognised at the edges"),
              std::string::npos)
        << *note;
    const auto probe = testing::runCommand({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                            "stream=width,height", "-of", "csv=p=0", outcome.output.string()});
    EXPECT_EQ(probe.output, std::to_string(codedWidth) + "," + std::to_string(codedHeight) + "\n");
    const auto play = testing::runCommand({"ffmpeg", "-v", "error", "-i", outcome.output.string(), "-f", "null", "-"});
    EXPECT_EQ(play.exitCode, 0);
    EXPECT_TRUE(play.errors.empty()) << play.errors;
}

INSTANTIATE_TEST_SUITE_P(Sizes, SizeSearchRepairTest,
                         ::testing::Values(std::make_pair(854, 480), std::make_pair(640, 360)),
                         [](const auto& info) {
                             return std::to_string(info.param.first) + "x" + std::to_string(info.param.second);
                         });

}  // namespace
}  // namespace korvanto::ForeignRepair
