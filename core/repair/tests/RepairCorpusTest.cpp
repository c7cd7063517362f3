// The repair's stages on corpus files made by ffmpeg, with ffprobe's packet table as the judge.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>

#include <nlohmann/json.hpp>

#include "core/repair/BoxWalk.h"
#include "core/repair/Bytes.h"
#include "core/repair/FrameTiming.h"
#include "core/repair/LayoutModel.h"
#include "core/repair/ReadBack.h"
#include "core/repair/Reference.h"
#include "core/repair/RepairCommand.h"
#include "core/repair/Scanner.h"
#include "platform/media/TrialDecoding.h"
#include "testsupport/RepairCorpus.h"
#include "testsupport/TestSupport.h"

namespace korvanto::ForeignRepair {
namespace {

using testing::CorpusAudio;
using testing::CorpusSpec;

CorpusSpec spec(const std::string& codec, bool bframes, CorpusAudio audio) {
    CorpusSpec s;
    s.codec = codec;
    s.bframes = bframes;
    s.audio = audio;
    s.seconds = 3;
    return s;
}

class RepairCorpusTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dir_ = new testing::TempDir; }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
        sources_.clear();
    }
    // The source for these settings, made once per run.
    static std::filesystem::path source(const CorpusSpec& s) {
        const std::string name = s.name() + s.extension();
        if (auto it = sources_.find(name); it != sources_.end()) return it->second;
        const auto file = *dir_ / name;
        EXPECT_TRUE(testing::makeSource(s, file)) << name;
        sources_[name] = file;
        return file;
    }
    // A damaged copy of a source.
    static std::filesystem::path copyOf(const std::filesystem::path& file, const std::string& name) {
        const auto copy = *dir_ / name;
        std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
        return copy;
    }

    struct Scan {
        std::optional<Reference> ref;
        std::shared_ptr<Bytes> bytes;
        std::unique_ptr<Scanner> scanner;
        std::optional<LayoutModel> model;
    };
    static Scan scanWithItself(const std::filesystem::path& file) {
        Scan s;
        s.ref = loadReference(file);
        EXPECT_TRUE(s.ref) << file;
        if (!s.ref) return s;
        s.bytes = Bytes::open(file);
        s.model = layoutModel(file);
        s.scanner = std::make_unique<Scanner>(s.bytes, s.ref->codec, s.ref->video.params.nalLengthSize,
                                              s.ref->video.params.ppsIDs(), s.ref->audio, s.model);
        s.scanner->scan(layout(file)->payloads);
        return s;
    }

    static inline testing::TempDir* dir_ = nullptr;
    static inline std::map<std::string, std::filesystem::path> sources_;
};

TEST_F(RepairCorpusTest, ScanMatchesFfprobePacketTable) {
    for (const auto& s : {spec("h264", false, CorpusAudio::stereo), spec("h264", true, CorpusAudio::mono),
                          spec("h264", true, CorpusAudio::twoTracks), spec("hevc", false, CorpusAudio::mono),
                          spec("hevc", true, CorpusAudio::stereo), spec("hevc", false, CorpusAudio::twoTracks),
                          spec("h264", false, CorpusAudio::stereoAndMono)}) {
        const auto file = source(s);
        const auto scan = scanWithItself(file);
        ASSERT_TRUE(scan.scanner) << s.name();
        std::vector<VideoFrame> video;
        std::map<int, std::vector<AudioPacket>> audio;
        for (const auto& p : testing::probePackets(file)) {
            if (p.kind == "video") video.push_back({p.pos, p.size, p.key});
            else audio[p.stream].push_back({p.pos, p.size});
        }
        std::sort(video.begin(), video.end(), [](auto& a, auto& b) { return a.offset < b.offset; });
        EXPECT_EQ(scan.scanner->frames, video) << s.name();
        ASSERT_EQ(scan.scanner->packets.size(), audio.size()) << s.name();
        std::size_t track = 0;
        for (auto& [stream, packets] : audio) {
            std::sort(packets.begin(), packets.end(), [](auto& a, auto& b) { return a.offset < b.offset; });
            EXPECT_EQ(scan.scanner->packets[track++], packets) << s.name() << " stream " << stream;
        }
        EXPECT_EQ(scan.scanner->skipped, 0) << s.name();
    }
}

// A file cut at any byte around the ends of packets in its middle: the scan finds exactly the frames and
// AAC packets wholly before the cut, each in its own track, and PCM over exactly the bytes of whole sound
// frames before it; nothing cut is taken for whole.
TEST_F(RepairCorpusTest, ScanOfAFileCutAnywhereKeepsWholePacketsOnly) {
    for (const auto& s : {spec("h264", false, CorpusAudio::stereoAndMono), spec("h264", false, CorpusAudio::pcmS16le)}) {
        const auto file = source(s);
        const auto ref = loadReference(file);
        const auto model = layoutModel(file);
        ASSERT_TRUE(ref && model) << s.name();
        auto packets = testing::probePackets(file);
        std::sort(packets.begin(), packets.end(), [](auto& a, auto& b) { return a.pos < b.pos; });
        const auto size = static_cast<std::int64_t>(std::filesystem::file_size(file));
        // The ends of the first packets after the middle: of a frame, and of sound after it.
        std::vector<std::int64_t> ends;
        for (const auto& p : packets)
            if (p.pos > size / 2 && ends.size() < 4) ends.push_back(p.pos + p.size);
        for (const std::int64_t end : ends)
            for (std::int64_t delta = -5; delta <= 5; ++delta) {
                const std::int64_t cut = end + delta;
                const auto copy = copyOf(file, "cut-anywhere" + s.extension());
                std::filesystem::resize_file(copy, static_cast<std::uintmax_t>(cut));
                auto bytes = Bytes::open(copy);
                Scanner scanner(bytes, ref->codec, ref->video.params.nalLengthSize, ref->video.params.ppsIDs(),
                                ref->audio, model);
                scanner.scan(layout(copy)->payloads);
                std::vector<VideoFrame> video;
                std::map<int, std::vector<AudioPacket>> audio;
                std::int64_t pcmBytes = 0, soundSince = 0;  // where the sound before the cut begins
                for (std::size_t i = 0; i < packets.size(); ++i) {
                    const auto& p = packets[i];
                    if (p.kind == "audio" && (i == 0 || packets[i - 1].kind != "audio")) soundSince = p.pos;
                    if (p.pos + p.size > cut) {
                        // The sound cut short, in whole frames, when all sound since the last frame is
                        // long enough to be told from noise.
                        if (p.kind == "audio" && s.pcm() && p.pos < cut && (cut - soundSince) / 4 * 4 >= 256)
                            pcmBytes += (cut - p.pos) / 4 * 4;
                        continue;
                    }
                    if (p.kind == "video") video.push_back({p.pos, p.size, p.key});
                    else if (s.pcm()) pcmBytes += p.size;
                    else audio[p.stream].push_back({p.pos, p.size});
                }
                const std::string at = s.name() + " cut at " + std::to_string(cut);
                EXPECT_EQ(scanner.frames, video) << at;
                if (s.pcm()) {
                    std::int64_t found = 0;
                    for (const auto& [kind, chunks] : scanner.pcm)
                        for (const auto& c : chunks) found += c.length;
                    EXPECT_EQ(found, pcmBytes) << at;
                } else {
                    ASSERT_EQ(scanner.packets.size(), 2u) << at;
                    std::size_t track = 0;
                    for (const auto& [stream, list] : audio) EXPECT_EQ(scanner.packets[track++], list) << at << " stream " << stream;
                }
            }
    }
}

// The halving search stands on one behaviour of the AAC decoder: a span shorter than the packet fails and
// any longer span succeeds. Checked here packet by packet, with the priming trim of ffmpeg's files.
TEST_F(RepairCorpusTest, AacSizerCutsAtThePacketLength) {
    for (const auto& s : {spec("h264", false, CorpusAudio::stereo), spec("h264", false, CorpusAudio::mono)}) {
        const auto file = source(s);
        const auto ref = loadReference(file);
        ASSERT_TRUE(ref);
        ASSERT_EQ(ref->audio.size(), 1u);
        const auto& track = ref->audio[0];
        ASSERT_TRUE(track.trimAtStart);
        EXPECT_EQ(*track.trimAtStart, (MediaTime{1024, 48000}));
        const auto packets = testing::probePackets(file);
        const auto firstAudio = std::find_if(packets.begin(), packets.end(), [](auto& p) { return p.kind == "audio"; });
        ASSERT_NE(firstAudio, packets.end());
        EXPECT_NEAR(track.firstPTS.seconds(), firstAudio->pts, 1e-6);
        auto sizer = AACSizer::create(track);
        ASSERT_TRUE(sizer);
        EXPECT_EQ(sizer->maxLen, track.channels == 2 ? 1600 : 832);
        auto bytes = Bytes::open(file);
        int checked = 0;
        for (const auto& p : packets) {
            if (p.kind != "audio" || checked >= 40) continue;
            ++checked;
            const auto span = bytes->copy(p.pos, std::min<std::int64_t>(p.size + 300, bytes->size() - p.pos));
            ASSERT_TRUE(span);
            EXPECT_TRUE(sizer->decodes(span->data(), p.size)) << p.pos;
            EXPECT_FALSE(sizer->decodes(span->data(), p.size - 1)) << p.pos;
            EXPECT_TRUE(sizer->decodes(span->data(), static_cast<std::int64_t>(span->size()))) << p.pos;
        }
        EXPECT_FALSE(sizer->decodes(nullptr, 0));
    }
}

TEST_F(RepairCorpusTest, PictureOrderAndFrameClocksFollowTheSource) {
    for (const auto& s : {spec("h264", true, CorpusAudio::stereo), spec("hevc", true, CorpusAudio::stereo),
                          spec("h264", false, CorpusAudio::mono)}) {
        const auto file = source(s);
        const auto scan = scanWithItself(file);
        ASSERT_TRUE(scan.scanner);
        std::vector<double> pts;
        for (const auto& p : testing::probePackets(file))
            if (p.kind == "video") pts.push_back(p.pts);
        ASSERT_EQ(pts.size(), scan.scanner->frames.size());
        const auto order = pictureOrder(*scan.bytes, scan.scanner->frames, scan.ref->video, scan.ref->codec);
        auto ranks = [](const auto& values) {
            std::vector<std::size_t> index(values.size());
            std::iota(index.begin(), index.end(), 0);
            std::stable_sort(index.begin(), index.end(), [&](auto a, auto b) { return values[a] < values[b]; });
            return index;
        };
        if (s.bframes) {
            ASSERT_TRUE(order) << s.name();
            EXPECT_EQ(ranks(*order), ranks(pts)) << s.name();
        } else {
            EXPECT_FALSE(order) << s.name();
        }
        // The constant clock, handed out in display order, gives the source's presentation times.
        ASSERT_TRUE(scan.model && scan.model->constantFrameDuration);
        const auto times = frameTimes(*scan.scanner, scan.ref->fps, scan.model->constantFrameDuration, std::nullopt);
        std::vector<double> sortedPts = pts;
        std::sort(sortedPts.begin(), sortedPts.end());
        const auto display = order ? ranks(*order) : ranks(pts);
        for (std::size_t k = 0; k < display.size(); ++k)
            EXPECT_NEAR(times[k], pts[display[k]] - sortedPts.front(), 0.001) << s.name() << " frame " << k;
        // Without a constant, the audio between the chunks paces them: ffmpeg interleaves by decode time
        // in steps of one AAC packet, and the clock ignores the priming, so it is good to about two packets.
        const auto paced = frameTimes(*scan.scanner, scan.ref->fps, std::nullopt, std::nullopt);
        for (std::size_t i = 0; i < paced.size(); ++i)
            EXPECT_NEAR(paced[i], times[i], 2 * 1024.0 / 48000 + 0.005) << s.name() << " audio-paced frame " << i;
    }
}

TEST_F(RepairCorpusTest, DecodeCheckAcceptsTheRightFormatOnly) {
    const auto h264 = scanWithItself(source(spec("h264", true, CorpusAudio::none)));
    const auto hevc = scanWithItself(source(spec("hevc", false, CorpusAudio::none)));
    ASSERT_TRUE(h264.scanner && hevc.scanner);
    for (const auto* scan : {&h264, &hevc}) {
        std::vector<double> progress;
        const auto ok = decode(*scan->bytes, scan->scanner->frames, scan->ref->video,
                               [&](double p) { progress.push_back(p); });
        EXPECT_EQ(std::count(ok.begin(), ok.end(), true), static_cast<long>(ok.size()));
        EXPECT_EQ(progress, std::vector<double>{0.0});
        EXPECT_TRUE(decodeOK(*scan->bytes, scan->scanner->frames, scan->ref->video));
    }
    EXPECT_FALSE(decodeOK(*h264.bytes, h264.scanner->frames, hevc.ref->video));
    EXPECT_FALSE(decodeOK(*h264.bytes, {}, h264.ref->video));
}

// Long streams are checked in stretches side by side; the flags must be those of one decoder over all
// frames, also across HEVC's open groups and after damage.
TEST_F(RepairCorpusTest, DecodeCheckInStretchesMatchesOnePass) {
    for (const auto& [codec, damage] : {std::pair{"hevc", false}, std::pair{"h264", true}}) {
        CorpusSpec s = spec(codec, std::string(codec) == "hevc", CorpusAudio::none);
        s.width = 160;
        s.height = 96;
        s.seconds = 24;
        auto file = source(s);
        if (damage) {
            file = copyOf(file, s.name() + "-damaged.mp4");
            ASSERT_TRUE(testing::garbageInMdat(file, 3000, 5));
        }
        const auto scan = scanWithItself(file);
        ASSERT_TRUE(scan.scanner);
        const auto& frames = scan.scanner->frames;
        ASSERT_GE(frames.size(), 600u) << s.name();
        std::vector<bool> keys;
        for (const auto& f : frames) keys.push_back(f.key);
        const auto& format = scan.ref->video;
        const auto onePass = decodeAccessUnits(
            format.codec == Codec::h264 ? CompressedVideo::h264 : CompressedVideo::hevc, format.decoderRecord(),
            static_cast<std::int64_t>(frames.size()), keys, [&](std::int64_t i, std::vector<std::uint8_t>& out) {
                const auto bytes = scan.bytes->copy(frames[static_cast<size_t>(i)].offset, frames[static_cast<size_t>(i)].length);
                if (bytes) out = *bytes;
                return bytes.has_value();
            });
        const auto stretches = decode(*scan.bytes, frames, format);
        EXPECT_EQ(stretches, onePass) << s.name();
        EXPECT_EQ(std::count(onePass.begin(), onePass.end(), false) > 0, damage) << s.name();
    }
}

TEST_F(RepairCorpusTest, VerifyReadsEveryFrameOrSaysWhy) {
    const auto file = source(spec("h264", true, CorpusAudio::stereo));
    const auto packets = testing::probePackets(file);
    const auto frames = std::count_if(packets.begin(), packets.end(), [](auto& p) { return p.kind == "video"; });
    const auto v = verify(file);
    EXPECT_EQ(v.videoFrames, frames);
    EXPECT_FALSE(v.videoError);
    EXPECT_FALSE(v.audioError);
    EXPECT_EQ(v.audioTracks, 1);
    EXPECT_NEAR(v.audioSeconds, 3.0, 0.05);
    EXPECT_NEAR(v.videoSeconds, 3.0, 0.04);

    const auto cut = copyOf(file, "verify-cut.mp4");
    ASSERT_TRUE(testing::cutTail(cut, 0.5));
    EXPECT_EQ(verify(cut).videoError, ReadBackError{ReadBackError::Kind::noDuration});

    auto fast = spec("h264", false, CorpusAudio::stereo);
    fast.fastStart = true;
    const auto cutFast = copyOf(source(fast), "verify-faststart-cut.mp4");
    ASSERT_TRUE(testing::cutMidMdat(cutFast));
    const auto partial = verify(cutFast);
    EXPECT_TRUE(partial.videoError.has_value());
    EXPECT_LT(partial.videoFrames, frames);

    ::testing::internal::CaptureStdout();
    const char* argv[] = {"lumbrevix", "--verify", file.c_str()};
    EXPECT_EQ(runCommandLine(3, argv), 0);
    const auto json = nlohmann::json::parse(::testing::internal::GetCapturedStdout());
    EXPECT_EQ(json["videoFrames"], frames);
    EXPECT_TRUE(json["videoError"].is_null());
}

TEST_F(RepairCorpusTest, MixdownGivesOneStereoAacTrackAndTheSameVideo) {
    const auto file = source(spec("h264", false, CorpusAudio::twoTracks));
    const auto mixed = *dir_ / "mixed.mp4";
    const char* argv[] = {"lumbrevix", "--mixdown", file.c_str(), mixed.c_str()};
    EXPECT_EQ(runCommandLine(4, argv), 0);
    const auto probe = testing::probeMedia(mixed);
    ASSERT_TRUE(probe);
    int audioStreams = 0;
    for (const auto& st : (*probe)["streams"]) {
        if (st["codec_type"] != "audio") continue;
        ++audioStreams;
        EXPECT_EQ(st["codec_name"], "aac");
        EXPECT_EQ(st["sample_rate"], "48000");
        EXPECT_EQ(st["channels"], 2);
        EXPECT_NEAR(std::stod(st["bit_rate"].get<std::string>()), 192000, 20000);
    }
    EXPECT_EQ(audioStreams, 1);
    auto hashes = [](const std::filesystem::path& f) {
        const auto r = testing::runCommand({"ffmpeg", "-v", "error", "-i", f.string(), "-map", "0:v", "-c", "copy", "-f",
                                            "framemd5", "-"});
        std::vector<std::string> list;
        std::istringstream in(r.output);
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line[0] != '#') list.push_back(line.substr(line.rfind(',') + 1));
        return list;
    };
    const auto source = hashes(file);
    EXPECT_FALSE(source.empty());
    EXPECT_EQ(hashes(mixed), source);
    const auto noAudio = RepairCorpusTest::source(spec("h264", false, CorpusAudio::none));
    EXPECT_FALSE(mixDown(noAudio, *dir_ / "never.mp4"));
    EXPECT_FALSE(std::filesystem::exists(*dir_ / "never.mp4"));
}

TEST_F(RepairCorpusTest, RepairCommandRescuesOrSaysWhy) {
    const auto file = source(spec("h264", false, CorpusAudio::stereo));
    struct Case {
        std::string name;
        std::function<bool(const std::filesystem::path&)> damage;
        int status;
        std::string output;
    };
    const std::vector<Case> cases = {
        {"healthy", [](auto&) { return true; }, 1,
         "Failil on sisukord olemas, viga on mujal – seda tüüpi viga ei oska Lumbrevix parandada.\n"},
        {"tail cut 99 %", [](auto& f) { return testing::cutTail(f, 0.99); }, 0, "Päästetud: check (päästetud).mp4 – "},
        {"killed writer", [](auto& f) { return testing::killWriter(f); }, 0, "Päästetud: check (päästetud).mp4 – "},
        {"zeroed moov", [](auto& f) { return testing::zeroMoov(f); }, 0, "Päästetud: check (päästetud).mp4 – "},
        {"moov renamed free", [](auto& f) { return testing::renameMoov(f, "free"); }, 0,
         "Päästetud: check (päästetud).mp4 – "},
        {"text", [](auto& f) { testing::writeText(f, "plain text\n"); return true; }, 1,
         "See ei ole MP4/MOV-video – seda ei saa siin parandada.\n"},
    };
    for (const auto& c : cases) {
        const auto copy = copyOf(file, "check.mp4");
        ASSERT_TRUE(c.damage(copy)) << c.name;
        ::testing::internal::CaptureStdout();
        const char* argv[] = {"lumbrevix", "--repair", copy.c_str(), "--reference", file.c_str()};
        EXPECT_EQ(runCommandLine(5, argv), c.status) << c.name;
        const auto out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.substr(0, c.output.size()), c.output) << c.name;
        std::filesystem::remove(*dir_ / "check (päästetud).mp4");
    }
    const char* other[] = {"lumbrevix", "--self-check"};
    EXPECT_FALSE(runCommandLine(2, other));
    const char* wrong[] = {"lumbrevix", "--repair", "a.mp4", "--bogus"};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(runCommandLine(4, wrong), 2);
    ::testing::internal::GetCapturedStderr();
}

TEST_F(RepairCorpusTest, LayoutModelOfFfmpegFiles) {
    const auto mp4 = layoutModel(source(spec("h264", false, CorpusAudio::stereo)));
    ASSERT_TRUE(mp4);
    EXPECT_TRUE(mp4->blocks.empty());
    EXPECT_TRUE(mp4->contiguous);
    ASSERT_TRUE(mp4->constantFrameDuration);
    EXPECT_NEAR(*mp4->constantFrameDuration, 1.0 / 30, 1e-9);
    EXPECT_EQ(mp4->describe(), "reference layout:  contiguous true chunk - cfr 0.03333");
    struct Pcm {
        CorpusAudio audio;
        std::string format;
        std::int64_t bytesPerFrame;
    };
    for (const Pcm& p : {Pcm{CorpusAudio::pcmS16le, "sowt", 4}, Pcm{CorpusAudio::pcmS16be, "twos", 4},
                         Pcm{CorpusAudio::pcmS24le, "in24", 6}}) {
        const auto file = source(spec("h264", false, p.audio));
        const auto model = layoutModel(file);
        ASSERT_TRUE(model);
        ASSERT_EQ(model->blocks.size(), 1u);
        EXPECT_EQ(model->blocks[0].format, p.format);
        ASSERT_TRUE(model->blocks[0].pcmTrack);
        EXPECT_EQ(model->tracks[static_cast<size_t>(*model->blocks[0].pcmTrack)].pcmBytesPerFrame, p.bytesPerFrame);
        const auto formats = pcmFormats(file);
        ASSERT_EQ(formats.size(), 1u);
        EXPECT_EQ(formats[0].channels, 2);
    }
}

}  // namespace
}  // namespace korvanto::ForeignRepair
