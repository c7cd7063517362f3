// Whole rescues of damaged corpus files, judged with ffprobe and ffmpeg: packets bit-exact to the source,
// clean decodes, presentation times, audio length, failures, names and temporary files.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "core/repair/RepairRun.h"
#include "testsupport/RepairCorpus.h"
#include "testsupport/TestSupport.h"

namespace korvanto::ForeignRepair {
namespace {

using testing::CorpusAudio;
using testing::CorpusSpec;
namespace fs = std::filesystem;

CorpusSpec settings(const std::string& codec, bool bframes, CorpusAudio audio, double seconds = 4) {
    CorpusSpec s;
    s.codec = codec;
    s.bframes = bframes;
    s.audio = audio;
    s.seconds = seconds;
    return s;
}

// The hashes of one stream's packets (ffmpeg framemd5, stream copy).
std::vector<std::string> packetHashes(const fs::path& file, const std::string& stream) {
    const auto r = testing::runCommand({"ffmpeg", "-v", "error", "-i", file.string(), "-map", stream, "-c", "copy",
                                        "-f", "framemd5", "-"});
    std::vector<std::string> list;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') list.push_back(line.substr(line.rfind(',') + 1));
    return list;
}

bool decodesCleanly(const fs::path& file) {
    const auto r = testing::runCommand({"ffmpeg", "-v", "error", "-i", file.string(), "-f", "null", "-"});
    return r.exitCode == 0 && r.errors.empty();
}

std::string fileBytes(const fs::path& file) { return testing::readText(file); }

bool noTemporaryFiles(const fs::path& folder) {
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind(".lumbrevix-paastmine-", 0) == 0) return false;
    return true;
}

class RepairRunTest : public ::testing::Test {
protected:
    // A source and a reference of the same settings with other content, in a folder of their own.
    void makePair(const CorpusSpec& s) {
        ASSERT_TRUE(testing::makeSource(s, source_)) << s.name();
        CorpusSpec r = s;
        r.pattern = "mandelbrot";
        r.seconds = 2;
        reference_ = dir_ / ("reference" + s.extension());
        ASSERT_TRUE(testing::makeSource(r, reference_)) << s.name();
    }
    fs::path damagedCopy(const std::string& name) {
        const auto folder = dir_ / name;
        fs::create_directories(folder);
        const auto copy = folder / ("clip" + source_.extension().string());
        fs::copy_file(source_, copy, fs::copy_options::overwrite_existing);
        return copy;
    }

    testing::TempDir dir_;
    fs::path source_ = dir_ / "source.mp4";
    fs::path reference_;
};

struct Damage {
    std::string name;
    std::function<bool(const fs::path&)> apply;
    double minimumShare;  // of the expected frames
};

// Tail cuts, a killed writer, a zeroed index and garbage in the middle, with a reference of the same
// settings: the rescue holds the frames whose bytes survived, bit-exact, decodes cleanly, keeps the
// source's presentation times and most of the audio.
TEST_F(RepairRunTest, RescuesDamagedFilesWithAReference) {
    for (const auto& s : {settings("h264", true, CorpusAudio::stereo), settings("hevc", false, CorpusAudio::mono)}) {
        makePair(s);
        const auto sourcePackets = testing::probePackets(source_);
        const auto sourceVideo = packetHashes(source_, "0:v");
        const auto sourceAudio = packetHashes(source_, "0:a");
        const std::vector<Damage> damages = {
            {"cut10", [](auto& f) { return testing::cutTail(f, 0.10); }, 0.99},
            {"cut50", [](auto& f) { return testing::cutTail(f, 0.50); }, 0.99},
            {"cut90", [](auto& f) { return testing::cutTail(f, 0.90); }, 0.99},
            {"cut99", [](auto& f) { return testing::cutTail(f, 0.99); }, 0.99},
            {"killed", [](auto& f) { return testing::killWriter(f); }, 0.99},
            {"zeroed", [](auto& f) { return testing::zeroMoov(f); }, 0.99},
        };
        for (const auto& d : damages) {
            const auto damaged = damagedCopy(s.name() + "-" + d.name);
            ASSERT_TRUE(d.apply(damaged)) << d.name;
            const auto before = fileBytes(damaged);
            const std::int64_t survived = static_cast<std::int64_t>(before.size());
            const auto garbage = d.name == "garbage" ? testing::lastGarbageRange() : std::pair<std::int64_t, std::int64_t>{0, 0};
            std::int64_t expectedVideo = 0, expectedAudio = 0;
            for (const auto& p : sourcePackets) {
                if (p.pos + p.size > survived) continue;
                if (p.pos < garbage.second && p.pos + p.size > garbage.first) continue;
                (p.kind == "video" ? expectedVideo : expectedAudio) += 1;
            }
            std::vector<double> progress;
            const auto what = s.name() + " " + d.name;
            Outcome outcome;
            ASSERT_NO_THROW(outcome = repair(damaged, {reference_}, false, "(päästetud)",
                                             [&](double p) { progress.push_back(p); }))
                << what;
            EXPECT_EQ(outcome.output.filename(), "clip (päästetud).mp4") << what;
            EXPECT_EQ(fileBytes(damaged), before) << what;
            EXPECT_TRUE(noTemporaryFiles(damaged.parent_path())) << what;
            EXPECT_TRUE(decodesCleanly(outcome.output)) << what;
            const auto video = packetHashes(outcome.output, "0:v");
            EXPECT_GE(static_cast<double>(video.size()), d.minimumShare * static_cast<double>(expectedVideo)) << what;
            {
                // Bit-exact: the rescued packets are the source's, in order.
                ASSERT_LE(video.size(), sourceVideo.size()) << what;
                EXPECT_TRUE(std::equal(video.begin(), video.end(), sourceVideo.begin())) << what;
                const auto audio = packetHashes(outcome.output, "0:a");
                EXPECT_GE(static_cast<double>(audio.size()), 0.98 * static_cast<double>(expectedAudio)) << what;
                EXPECT_TRUE(std::equal(audio.begin(), audio.end(), sourceAudio.begin())) << what;
                // Presentation times of the source within 1 ms.
                std::vector<double> want, got;
                for (const auto& p : sourcePackets)
                    if (p.kind == "video") want.push_back(p.pts);
                for (const auto& p : testing::probePackets(outcome.output))
                    if (p.kind == "video") got.push_back(p.pts);
                std::sort(want.begin(), want.end());
                std::sort(got.begin(), got.end());
                for (std::size_t i = 0; i < got.size() && i < want.size(); ++i)
                    ASSERT_NEAR(got[i], want[i] - want.front(), 0.001) << what << " frame " << i;
            }
            // Progress rises through the run's marks to 1.
            EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end())) << what;
            for (double mark : {0.02, 0.52, 0.75, 0.9, 1.0})
                EXPECT_NE(std::find(progress.begin(), progress.end(), mark), progress.end()) << what << " " << mark;
        }
    }
}

// 64 KiB of random bytes in the middle of a 20-second file whose writer died: at least 90 % of the frames
// that survived, and a clean decode.
TEST_F(RepairRunTest, GarbageInTheMiddle) {
    for (const auto& s : {settings("h264", true, CorpusAudio::stereo, 20), settings("hevc", false, CorpusAudio::mono, 20)}) {
        makePair(s);
        const auto damaged = damagedCopy(s.name() + "-garbage");
        ASSERT_TRUE(testing::garbageInMdat(damaged, 65536, 7));
        const auto [from, to] = testing::lastGarbageRange();
        ASSERT_TRUE(testing::killWriter(damaged));  // and no index
        std::int64_t expected = 0;
        for (const auto& p : testing::probePackets(source_))
            if (p.kind == "video" && (p.pos + p.size <= from || p.pos >= to)) ++expected;
        Outcome outcome;
        ASSERT_NO_THROW(outcome = repair(damaged, {reference_}, false, "(päästetud)")) << s.name();
        const auto video = packetHashes(outcome.output, "0:v");
        EXPECT_GE(static_cast<double>(video.size()), 0.9 * static_cast<double>(expected)) << s.name();
        EXPECT_TRUE(decodesCleanly(outcome.output)) << s.name();
        EXPECT_TRUE(noTemporaryFiles(damaged.parent_path())) << s.name();
    }
}

TEST_F(RepairRunTest, InBandParameterSetsNeedNoReference) {
    CorpusSpec s = settings("h264", false, CorpusAudio::stereo);
    s.inbandParams = true;
    makePair(s);
    const auto damaged = damagedCopy("inband");
    ASSERT_TRUE(testing::killWriter(damaged));
    const auto outcome = repair(damaged, {}, false, "(päästetud)");
    EXPECT_TRUE(outcome.videoFromStream);
    EXPECT_FALSE(outcome.reference);
    const auto packets = testing::probePackets(source_);
    const auto frames = std::count_if(packets.begin(), packets.end(), [](auto& p) { return p.kind == "video"; });
    // Without sound to size, frames stored one by one between audio packets are told from the audio by
    // what follows them; an audio byte now and then passes for a frame and costs the rest of its group.
    EXPECT_GE(static_cast<double>(outcome.videoFrames), 0.9 * static_cast<double>(frames));
    EXPECT_EQ(outcome.audioTracksDelivered, 0);
    EXPECT_NE(outcome.summary().find(", heli taastamiseks on vaja sama rakenduse tervet salvestust (praegu ainult pilt)."),
              std::string::npos);
    EXPECT_TRUE(decodesCleanly(outcome.output));
}

TEST_F(RepairRunTest, FailuresSayWhy) {
    makePair(settings("h264", false, CorpusAudio::stereo));
    CorpusSpec hevc = settings("hevc", false, CorpusAudio::stereo, 2);
    const auto hevcReference = dir_ / "hevc.mp4";
    ASSERT_TRUE(testing::makeSource(hevc, hevcReference));
    struct Case {
        std::string name;
        std::function<bool(const fs::path&)> damage;
        std::vector<fs::path> references;
        Failure::Kind kind;
    };
    const std::vector<Case> cases = {
        {"no parameter sets, no reference", [](auto& f) { return testing::killWriter(f); }, {}, Failure::Kind::needsReference},
        {"HEVC reference for H.264", [](auto& f) { return testing::killWriter(f); }, {hevcReference},
         Failure::Kind::referenceMismatch},
        {"text", [](auto& f) { testing::writeText(f, "just text\n"); return true; }, {}, Failure::Kind::notMediaFile},
        {"healthy", [](auto&) { return true; }, {reference_}, Failure::Kind::hasIndex},
    };
    for (const auto& c : cases) {
        const auto damaged = damagedCopy("fail");
        ASSERT_TRUE(c.damage(damaged)) << c.name;
        const auto before = fileBytes(damaged);
        try {
            repair(damaged, c.references, false, "(päästetud)");
            ADD_FAILURE() << c.name << ": no failure";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.kind, c.kind) << c.name;
        }
        EXPECT_EQ(fileBytes(damaged), before) << c.name;
        EXPECT_TRUE(noTemporaryFiles(damaged.parent_path())) << c.name;
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(damaged.parent_path())) ++files;
        EXPECT_EQ(files, 1u) << c.name;
    }
}

TEST_F(RepairRunTest, BFramesTakenNamesAndMixing) {
    makePair(settings("h264", true, CorpusAudio::twoTracks, 3));
    const auto damaged = damagedCopy("names");
    ASSERT_TRUE(testing::cutTail(damaged, 0.95));
    testing::writeText(damaged.parent_path() / "clip (päästetud).mp4", "taken");
    const auto outcome = repair(damaged, {reference_}, true, "(päästetud)");
    EXPECT_EQ(outcome.output.filename(), "clip (päästetud) 2.mp4");
    EXPECT_TRUE(std::any_of(outcome.notes.begin(), outcome.notes.end(), [](auto& n) {
        return n.rfind("frame reordering (B-frames): display order from picture order count, decode delay 0.0", 0) == 0;
    }));
    EXPECT_TRUE(outcome.audioMixed);
    EXPECT_EQ(outcome.audioTracksFound, 2);
    EXPECT_EQ(outcome.audioTracksDelivered, 2);
    const auto probe = testing::probeMedia(outcome.output);
    ASSERT_TRUE(probe);
    int audio = 0;
    for (const auto& st : (*probe)["streams"])
        if (st["codec_type"] == "audio") ++audio;
    EXPECT_EQ(audio, 1);
}

TEST_F(RepairRunTest, PcmInMovIsMixedToAac) {
    makePair(settings("h264", false, CorpusAudio::pcmS16be, 3));
    const auto damaged = damagedCopy("pcm");
    ASSERT_TRUE(testing::killWriter(damaged));
    const auto outcome = repair(damaged, {reference_}, false, "(päästetud)");
    EXPECT_EQ(outcome.output.extension(), ".mp4");
    const auto probe = testing::probeMedia(outcome.output);
    ASSERT_TRUE(probe);
    bool aac = false;
    for (const auto& st : (*probe)["streams"])
        if (st["codec_type"] == "audio") aac = st["codec_name"] == "aac";
    EXPECT_TRUE(aac);
    EXPECT_NEAR(outcome.audioSeconds, 3.0, 0.1);
    EXPECT_TRUE(decodesCleanly(outcome.output));
}

// The rescued picture lasts as long as its frames: the last frame one frame period, also when the sound
// is mixed into a new track (the mix copies the video) and when pictures are reordered.
TEST_F(RepairRunTest, TheRescuedVideoLastsAsLongAsItsFrames) {
    struct Case {
        CorpusSpec spec;
        bool mix;
    };
    const std::vector<Case> cases = {
        {settings("h264", true, CorpusAudio::stereo, 3), true},
        {settings("h264", true, CorpusAudio::pcmS16le, 3), false},
        {settings("h264", false, CorpusAudio::twoTracks, 3), true},
        {settings("h264", true, CorpusAudio::stereo, 3), false},
    };
    for (const auto& c : cases) {
        makePair(c.spec);
        const auto what = c.spec.name() + (c.mix ? " mixed" : "");
        const auto damaged = damagedCopy(c.spec.name() + (c.mix ? "-mix" : "-copy"));
        ASSERT_TRUE(testing::cutTail(damaged, 0.40)) << what;
        Outcome outcome;
        ASSERT_NO_THROW(outcome = repair(damaged, {reference_}, c.mix, "(päästetud)")) << what;
        const auto probe = testing::probeMedia(outcome.output);
        ASSERT_TRUE(probe) << what;
        for (const auto& st : (*probe)["streams"]) {
            if (st["codec_type"] != "video") continue;
            const double frames = std::stod(st["nb_frames"].get<std::string>());
            const double seconds = std::stod(st["duration"].get<std::string>());
            EXPECT_NEAR(seconds, frames / c.spec.fps, 1.0 / c.spec.fps + 1e-3) << what;
        }
        EXPECT_NEAR(outcome.seconds, static_cast<double>(outcome.videoFrames) / c.spec.fps, 1.0 / c.spec.fps + 1e-3)
            << what;
    }
}

// A damaged file that shrinks during the rescue (a sync client, a writer still at work) gives a failure
// text and no leftovers, never a crash.
TEST_F(RepairRunTest, FileShrinkingDuringTheRescueFails) {
    CorpusSpec s = settings("h264", false, CorpusAudio::stereo, 8);
    s.lossless = true;  // larger than one reading window
    s.width = 1280;
    s.height = 720;
    makePair(s);
    ASSERT_GT(fs::file_size(source_), 10u * 1024 * 1024);
    const auto damaged = damagedCopy("shrink");
    ASSERT_TRUE(testing::killWriter(damaged));
    bool cut = false;
    try {
        repair(damaged, {reference_}, false, "(päästetud)", [&](double p) {
            if (!cut && p >= 0.02) {
                cut = true;
                fs::resize_file(damaged, 4096);
            }
        });
        ADD_FAILURE() << "no failure";
    } catch (const Failure& failure) {
        EXPECT_FALSE(failure.description().empty());
    }
    EXPECT_TRUE(cut);
    EXPECT_TRUE(noTemporaryFiles(damaged.parent_path()));
}

}  // namespace
}  // namespace korvanto::ForeignRepair
