#include "core/session/FragmentedWriter.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "platform/media/MovieReader.h"
#include "platform/media/PacketDecoder.h"
#include "testsupport/TestSupport.h"

extern char** environ;

namespace korvanto {
namespace {

using testing::TempDir;

// Pictures with content that moves from frame to frame: a gradient with a bright block sliding across.
class MovingPictures {
public:
    MovingPictures(int width, int height) : width_(width), height_(height), base_(VideoFrame::make(width, height, PixelFormat::bgra)) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                auto* p = &base_.planes[0][static_cast<std::size_t>(y * base_.strides[0] + x * 4)];
                p[0] = static_cast<std::uint8_t>(x * 255 / width);
                p[1] = static_cast<std::uint8_t>(y * 255 / height);
                p[2] = static_cast<std::uint8_t>((x + y) & 0xff);
                p[3] = 255;
            }
    }
    std::shared_ptr<const VideoFrame> frame(int n) const {
        auto frame = std::make_shared<VideoFrame>(base_);
        int block = height_ / 4, left = (n * 8) % (width_ - block), top = (n * 5) % (height_ - block);
        for (int y = top; y < top + block; ++y)
            std::memset(&frame->planes[0][static_cast<std::size_t>(y * frame->strides[0] + left * 4)], 0xf0,
                        static_cast<std::size_t>(block) * 4);
        return frame;
    }

private:
    int width_, height_;
    VideoFrame base_;
};

SampleBuffer tone(int channels, std::int64_t startSample, int count) {
    std::vector<float> samples(static_cast<std::size_t>(count * channels));
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < channels; ++c)
            samples[static_cast<std::size_t>(i * channels + c)] =
                0.25f * static_cast<float>(std::sin(2 * M_PI * (330 + 110 * c) * static_cast<double>(startSample + i) / 48000));
    return SampleBuffer::audio(std::make_shared<const AudioData>(AudioData::fromFloat(samples, channels)),
                               MediaTime(startSample, 48000));
}

SampleBuffer picture(std::shared_ptr<const VideoFrame> frame, std::int64_t n) {
    return SampleBuffer::video(std::move(frame), MediaTime(n * 3000, 90000), MediaTime(3000, 90000));
}

// Feeds `seconds` of 30 fps video and 10 ms audio buffers per track, in time order, as the session does.
// `inStep`: every sample is taken by its input before the next one is queued, so the movie writer sees
// the same order of appends however busy the machine is (otherwise a track whose encoder is kept waiting
// falls behind the others, and the appends interleave differently).
void feed(FragmentedWriter& writer, const MovingPictures& pictures, int seconds, const std::vector<int>& channels,
          bool inStep = false) {
    auto taken = [&] {
        for (std::size_t t = 0; t <= channels.size(); ++t)
            if (writer.queued(static_cast<int>(t)) > 0) return false;
        return true;
    };
    auto settle = [&] {
        while (inStep && writer.hasOpenPart() && !taken()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            writer.drain();
        }
    };
    std::int64_t audioSent = 0;
    for (std::int64_t n = 0; n < seconds * 30; ++n) {
        writer.enqueue(0, picture(pictures.frame(static_cast<int>(n)), n));
        settle();
        for (; audioSent < (n + 1) * 1600; audioSent += 480)
            for (std::size_t t = 0; t < channels.size(); ++t) {
                writer.enqueue(static_cast<int>(t) + 1, tone(channels[t], audioSent, 480));
                settle();
            }
    }
}

double seconds(const nlohmann::json& stream) { return std::stod(stream["duration"].get<std::string>()); }

TEST(FragmentedWriter, TenSecondsOfVideoAndTwoAudioTracksMakeOneCompletePart) {
    TempDir dir;
    auto session = dir / "session";
    WriterConfig config(1280, 720, 4'000'000, 30, {2, 1}, false);
    auto writer = FragmentedWriter::create(session, config, true);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(Manifest::load(session));
    EXPECT_EQ(Manifest::load(session)->state, "recording");

    MovingPictures pictures(1280, 720);
    feed(*writer, pictures, 10, {2, 1});
    writer->finish(20, MediaTime(10, 1), "finished");

    auto manifest = Manifest::load(session);
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->state, "finished");
    ASSERT_EQ(manifest->parts.size(), 1u);
    EXPECT_EQ(manifest->parts[0].file, "part-0001.mov");
    EXPECT_EQ(manifest->parts[0].status, "ok");
    EXPECT_EQ(manifest->parts[0].startSeconds, 0.0);
    ASSERT_EQ(manifest->stats.size(), 3u);
    EXPECT_EQ(manifest->stats[0].written, 300);
    EXPECT_EQ(manifest->stats[1].written, 1000);
    EXPECT_EQ(manifest->stats[2].written, 1000);
    EXPECT_EQ(manifest->stats[0].missingInFile, 0);
    EXPECT_TRUE(manifest->notes.empty()) << manifest->notes.front();
    EXPECT_EQ(writer->failures, 0);

    auto probe = testing::probeMedia(session / "part-0001.mov");
    ASSERT_TRUE(probe);
    EXPECT_EQ((*probe)["format"]["tags"]["major_brand"], "qt  ");
    auto& streams = (*probe)["streams"];
    ASSERT_EQ(streams.size(), 3u);
    EXPECT_EQ(streams[0]["codec_name"], "h264");
    EXPECT_EQ(streams[0]["width"], 1280);
    EXPECT_EQ(streams[0]["nb_read_packets"], "300");
    EXPECT_NEAR(seconds(streams[0]), 10.0, 0.01);
    EXPECT_EQ(streams[1]["channels"], 2);
    EXPECT_EQ(streams[2]["channels"], 1);
    for (int t : {1, 2}) {
        EXPECT_EQ(streams[t]["codec_name"], "aac");
        EXPECT_EQ(streams[t]["sample_rate"], "48000");
        // The duration FFmpeg reports includes the 1024 priming samples the edit list hides; the first
        // audible sample is at movie time 0 with the first picture.
        EXPECT_NEAR(seconds(streams[t]), 10.0 + 1024.0 / 48000, 0.03);
        EXPECT_NEAR(std::stod(streams[t]["start_time"].get<std::string>()), -1024.0 / 48000, 0.0001);
    }
    EXPECT_NEAR(std::stod(streams[0]["start_time"].get<std::string>()), 0.0, 0.0001);
    EXPECT_EQ(FragmentedWriter::videoSampleCount(session / "part-0001.mov"), 300);
}

// What the part writer helper said had reached its part file: one "fragment" line.
struct Reported {
    std::int64_t fragments = 0, videoSamples = 0;
    double videoEnd = 0;
    std::int64_t picturesDropped = 0;
};

std::vector<Reported> reportedFragments(const std::vector<std::string>& lines) {
    std::vector<Reported> reports;
    for (const auto& line : lines) {
        Reported r;
        long long fragments, samples, dropped;
        if (std::sscanf(line.c_str(), "fragment %lld %lld %lf %lld", &fragments, &samples, &r.videoEnd, &dropped) != 4)
            continue;
        r.fragments = fragments;
        r.videoSamples = samples;
        r.picturesDropped = dropped;
        reports.push_back(r);
    }
    return reports;
}

TEST(FragmentedWriter, AKilledRealTimeWriterLeavesAReadablePartAndItsManifest) {
    // Killed one second into its recording (counted from its first picture, however long it took to
    // start), or five: by then an unhurried machine has written the first, half-second fragment, or three.
    // A machine too busy for that gets its kill once the writer has reported that many: what counts is
    // that the part holds everything the writer had reported on disk before it died.
    struct Case {
        std::chrono::milliseconds killAfter;
        std::int64_t fragments;
    };
    for (const Case c : {Case{std::chrono::milliseconds(1000), 1}, Case{std::chrono::milliseconds(5000), 3}}) {
        SCOPED_TRACE(c.killAfter.count());
        TempDir dir;
        auto session = dir / "session";
        std::string helper = std::string(LUMBREVIX_TEST_BIN_DIR) + "/part_writer_child";
        auto child = testing::killAfterReady({helper, session.string()}, c.killAfter, [&](const auto& lines) {
            auto reports = reportedFragments(lines);
            return !reports.empty() && reports.back().fragments >= c.fragments;
        });
        ASSERT_TRUE(child.spawned);
        ASSERT_TRUE(child.ready);
        ASSERT_TRUE(child.waited);
        ASSERT_TRUE(WIFSIGNALED(child.waitStatus));
        auto reports = reportedFragments(child.lines);
        ASSERT_FALSE(reports.empty());
        const Reported& first = reports.front();
        const Reported& last = reports.back();
        // The first fragment is cut at the first picture at or past half a second, so a recording is on
        // disk within its first second: it ends before one second unless pictures were dropped before it.
        EXPECT_GE(first.videoEnd, 0.5);
        if (first.fragments == 1 && first.picturesDropped == 0) {
            EXPECT_LT(first.videoEnd, 1.0);
        }

        auto manifest = Manifest::load(session);
        ASSERT_TRUE(manifest);
        EXPECT_EQ(manifest->state, "recording");
        ASSERT_EQ(manifest->parts.size(), 1u);
        EXPECT_EQ(manifest->parts[0].status, "writing");

        auto file = session / "part-0001.mov";
        MediaError error;
        auto reader = MovieReader::open(file, &error);
        ASSERT_TRUE(reader) << error.text;
        std::vector<std::unique_ptr<PacketDecoder>> decoders;
        for (const auto& stream : reader->streams()) {
            decoders.push_back(PacketDecoder::open(stream, &error));
            ASSERT_TRUE(decoders.back()) << error.text;
        }
        ASSERT_EQ(decoders.size(), 4u) << "video, system sound, microphone, live mix";
        MediaTime videoEnd = MediaTime::zero(), mixEnd = MediaTime::zero();
        std::int64_t videoPackets = 0, audioPackets = 0;
        while (auto packet = reader->next()) {
            auto failed = decoders[static_cast<std::size_t>(packet->stream)]->decode(*packet);
            ASSERT_FALSE(failed) << failed->text;
            if (packet->stream == 0) {
                ++videoPackets;
                videoEnd = maxTime(videoEnd, packet->presentationTime() + MediaTime(packet->duration, packet->timescale));
            } else {
                ++audioPackets;
                if (packet->stream == 3)
                    mixEnd = maxTime(mixEnd, packet->presentationTime() + MediaTime(packet->duration, packet->timescale));
            }
        }
        EXPECT_FALSE(reader->failed());
        for (auto& decoder : decoders) EXPECT_FALSE(decoder->finish());
        // Every picture reported on disk before the kill reads and decodes.
        EXPECT_GE(videoPackets, last.videoSamples);
        EXPECT_GE(videoEnd.seconds(), last.videoEnd - 1e-6);
        EXPECT_GE(videoEnd.seconds(), 0.5);
        EXPECT_GT(audioPackets, 0);
        // The live mix, though it comes after its sources, loses no more than a second either.
        EXPECT_GE(mixEnd.seconds(), videoEnd.seconds() - 1.0);
        EXPECT_EQ(decoders[0]->framesDecoded(), videoPackets);
    }
}

TEST(FragmentedWriter, AnAppendFailureRollsOverToANewPartOrStopsForGood) {
    for (bool roll : {true, false}) {
        SCOPED_TRACE(roll);
        TempDir dir;
        auto session = dir / "session";
        WriterConfig config(320, 180, 500'000, 30, {2}, false);
        config.failAppendNumber = 300;  // the picture at 2.3 s: after the first fragments
        auto writer = FragmentedWriter::create(session, config, roll);
        ASSERT_TRUE(writer);
        MovingPictures pictures(320, 180);
        feed(*writer, pictures, 3, {2}, true);
        writer->finish(10, std::nullopt, "finished");
        EXPECT_EQ(writer->failures, 1);

        auto manifest = Manifest::load(session);
        ASSERT_TRUE(manifest);
        EXPECT_EQ(manifest->state, "finished");
        ASSERT_FALSE(manifest->parts.empty());
        const auto& first = manifest->parts[0];
        EXPECT_EQ(first.status, "failed");
        ASSERT_TRUE(first.error);
        EXPECT_EQ(first.error->rfind("track ", 0), 0u) << *first.error;
        EXPECT_NE(first.error->find("Input/output error"), std::string::npos) << *first.error;
        // The failed part keeps what reached the file and still reads.
        EXPECT_TRUE(MovieReader::videoSampleCount(session / "part-0001.mov"));
        if (roll) {
            ASSERT_EQ(manifest->parts.size(), 2u);
            const auto& second = manifest->parts[1];
            EXPECT_EQ(second.file, "part-0002.mov");
            EXPECT_EQ(second.status, "ok");
            // It starts at the earliest sample still queued: a picture or buffer at most a frame after
            // the failed one, or earlier when video was waiting for its encoder.
            // Nothing the first part holds is later than that: the parts follow each other.
            double failedAt = std::stod(first.error->substr(first.error->find(" pts ") + 5));
            double lastInFirst = -1;
            {
                auto reader = MovieReader::open(session / "part-0001.mov");
                ASSERT_TRUE(reader);
                while (auto packet = reader->next())
                    if (packet->stream == 0) lastInFirst = std::max(lastInFirst, packet->presentationTime().seconds());
            }
            EXPECT_GT(second.startSeconds, lastInFirst);
            EXPECT_LE(second.startSeconds, failedAt + 0.034);
            auto probe = testing::probeMedia(session / "part-0002.mov");
            ASSERT_TRUE(probe);
            // Movie time 0 is the part's start: its first picture sits at its own recording time, on the
            // 30 fps grid.
            double videoStart = std::stod((*probe)["streams"][0]["start_time"].get<std::string>());
            EXPECT_GE(videoStart, 0.0);
            double recordingTime = (second.startSeconds + videoStart) * 30;
            EXPECT_NEAR(recordingTime, std::round(recordingTime), 0.001);
            // Everything accepted after the failure is in the second part; the part files together hold
            // what was written save what the failed writer had not yet put in a complete fragment (at
            // most a fragment of 1 s plus the encoder's delay), and the check counts exactly that.
            auto inFirst = MovieReader::videoSampleCount(session / "part-0001.mov");
            auto inSecond = MovieReader::videoSampleCount(session / "part-0002.mov");
            ASSERT_TRUE(inFirst && inSecond);
            auto total = *inFirst + *inSecond;
            EXPECT_EQ(manifest->stats[0].missingInFile, manifest->stats[0].written - total);
            EXPECT_LE(manifest->stats[0].missingInFile, 60);
            EXPECT_GT(manifest->stats[0].written, 50);
        } else {
            // Writing stopped for good: one part, nothing written after the failure.
            EXPECT_EQ(manifest->parts.size(), 1u);
            EXPECT_FALSE(std::filesystem::exists(session / "part-0002.mov"));
            EXPECT_LT(manifest->stats[0].written + manifest->stats[1].written, 300);
            auto before = writer->stats;
            writer->enqueue(0, picture(pictures.frame(0), 100));
            EXPECT_EQ(writer->stats, before);
            EXPECT_FALSE(writer->hasOpenPart());
        }
    }
}

// A disk that fills: writing stops for good with the part written so far, instead of rolling over into
// new parts that could only stay empty.
TEST(FragmentedWriter, AFullDiskStopsWritingWithoutOpeningMoreParts) {
    TempDir dir;
    testing::ScratchMount disk(dir / "disk", "96k");
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    auto session = dir / "disk" / "session";
    WriterConfig config(320, 180, 4'000'000, 30, {2}, false);
    auto writer = FragmentedWriter::create(session, config, true);
    ASSERT_TRUE(writer);
    MovingPictures pictures(320, 180);
    feed(*writer, pictures, 6, {2}, true);
    ASSERT_TRUE(writer->diskFull()) << "96 kB should not hold 6 s of moving pictures";
    EXPECT_EQ(writer->failures, 1);
    EXPECT_FALSE(writer->hasOpenPart());
    // Nothing more is taken, and no part is opened for it.
    const auto before = writer->stats;
    writer->enqueue(0, picture(pictures.frame(0), 1000));
    EXPECT_EQ(writer->stats, before);
    writer->finish(10, std::nullopt, "finished");
    ASSERT_EQ(writer->manifest.parts.size(), 1u);
    EXPECT_EQ(writer->manifest.parts[0].status, "failed");
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(session))
        if (entry.path().extension() == ".mov") files.push_back(entry.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"part-0001.mov"});
    const auto& notes = writer->manifest.notes;
    EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [](const std::string& n) {
        return n.starts_with("disk full (") && n.find("No space left on device") != std::string::npos;
    }));
    // The part keeps what reached the disk before it filled, and ends at a whole box: a box cut by the
    // full disk (the file system takes what fits of a write) is taken off again.
    EXPECT_GT(MovieReader::videoSampleCount(session / "part-0001.mov").value_or(0), 0);
    const std::string bytes = testing::readText(session / "part-0001.mov");
    std::size_t at = 0;
    while (at + 8 <= bytes.size()) {
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        const std::size_t size = (std::size_t{b[0]} << 24) | (std::size_t{b[1]} << 16) | (std::size_t{b[2]} << 8) | b[3];
        if (size < 8) break;
        at += size;
    }
    EXPECT_EQ(at, bytes.size()) << "the part ends inside a box";
}

TEST(FragmentedWriter, RefusesAFolderThatAlreadyHoldsARecording) {
    struct Case {
        const char* existing;  // file placed in the folder first, or nullptr for an empty folder
        bool refused;
    } cases[] = {{"manifest.json", true}, {"part-0001.mov", true}, {"manifest.json.tmp.x1", true},
                 {nullptr, false}, {"notes.txt", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.existing ? c.existing : "(empty)");
        TempDir dir;
        if (c.existing) testing::writeText(dir / c.existing, "old");
        FragmentedWriter::CreateError error{};
        auto writer = FragmentedWriter::create(dir.path(), WriterConfig(64, 64, 100'000, 30, {}, false), true, &error);
        EXPECT_EQ(!writer, c.refused);
        if (c.refused) {
            EXPECT_EQ(error, FragmentedWriter::CreateError::folderInUse);
            EXPECT_EQ(testing::readText(dir / c.existing), "old");
        } else {
            EXPECT_TRUE(Manifest::load(dir.path()));
        }
    }
    // A folder that does not exist yet is created with its parents.
    TempDir dir;
    EXPECT_TRUE(FragmentedWriter::create(dir / "a" / "b", WriterConfig(64, 64, 100'000, 30, {}, false), true));
    EXPECT_TRUE(Manifest::load(dir / "a" / "b"));
}

TEST(FragmentedWriter, ByteCeilingDecisions) {
    // Each case: frames admitted (forced) while the part file was empty, the bytes the file then holds,
    // and one frame judged 0.6 s later (so no admission counts as recent): per-frame estimate = bytes /
    // frames, projected = estimate + bytes, allowed = ceiling × (frame time + 4 s headroom).
    struct Case {
        const char* name;
        std::optional<double> ceiling;
        int admittedBefore;
        std::uint64_t diskBytes;
        double frameSeconds;
        bool force;
        bool admitted;
    } cases[] = {
        {"no ceiling admits everything", std::nullopt, 10, 50'000'000, 0, false, true},
        {"first frame whatever the disk holds", 1'000'000, 0, 50'000'000, 0, false, true},
        {"forced frame over the ceiling", 1'000'000, 10, 50'000'000, 2, true, true},
        {"at 2 s: 5,500,000 projected within 6,000,000", 1'000'000, 10, 5'000'000, 2, false, true},
        {"at 2 s: 6,050,000 projected beyond 6,000,000", 1'000'000, 10, 5'500'000, 2, false, false},
        {"negative time judged at 0: 3,850,000 within 4,000,000", 1'000'000, 10, 3'500'000, -5, false, true},
        {"negative time judged at 0: 4,070,000 beyond 4,000,000", 1'000'000, 10, 3'700'000, -5, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriterConfig config(64, 64, 100'000, 30, {}, false);
        config.byteCeiling = c.ceiling;
        auto writer = FragmentedWriter::create(dir.path(), config, true);
        ASSERT_TRUE(writer);
        writer->manifest.parts.push_back({"part-0001.mov", 0, "writing", std::nullopt});
        testing::writeText(dir / "part-0001.mov", "");
        double now = 1000;
        for (int i = 0; i < c.admittedBefore; ++i)
            ASSERT_TRUE(writer->ceilingAdmits(MediaTime::zero(), true, now + 0.001 * i));
        std::filesystem::resize_file(dir / "part-0001.mov", c.diskBytes);
        EXPECT_EQ(writer->ceilingAdmits(MediaTime::fromSeconds(c.frameSeconds, 90000), c.force, now + 0.6), c.admitted);
    }
}

TEST(FragmentedWriter, ByteCeilingSmoothsItsPerFrameEstimate) {
    TempDir dir;
    WriterConfig config(64, 64, 100'000, 30, {}, false);
    config.byteCeiling = 10'000;
    auto writer = FragmentedWriter::create(dir.path(), config, true);
    writer->manifest.parts.push_back({"part-0001.mov", 0, "writing", std::nullopt});
    testing::writeText(dir / "part-0001.mov", "");
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(writer->ceilingAdmits(MediaTime::zero(), i > 0, 10 + 0.001 * i));
    // 10 frames made 100,000 bytes: 10,000 per frame.
    std::filesystem::resize_file(dir / "part-0001.mov", 100'000);
    EXPECT_TRUE(writer->ceilingAdmits(MediaTime(10, 1), false, 11));
    // One more frame made 20,000 bytes: the estimate becomes 0.3 × 20,000 + 0.7 × 10,000 = 13,000, so
    // 133,000 bytes are projected; allowed is 10,000 × (t + 4).
    std::filesystem::resize_file(dir / "part-0001.mov", 120'000);
    EXPECT_FALSE(writer->ceilingAdmits(MediaTime::fromSeconds(9.25, 90000), false, 11.7));
    EXPECT_TRUE(writer->ceilingAdmits(MediaTime::fromSeconds(9.35, 90000), false, 11.71));
}

TEST(FragmentedWriter, DrainPicksTheEarliestHeadAndVideoOnEqualTimes) {
    using Heads = std::vector<std::optional<MediaTime>>;
    struct Case {
        Heads heads;
        std::optional<std::size_t> next;
    } cases[] = {
        {{MediaTime(3000, 90000), MediaTime(1600, 48000)}, 0},            // equal times: video first
        {{MediaTime(3000, 90000), MediaTime(1599, 48000)}, 1},
        {{std::nullopt, MediaTime(5, 1), MediaTime(4, 1)}, 2},            // video empty or not ready
        {{MediaTime(1, 1), MediaTime(1, 1), MediaTime(1, 1)}, 0},
        {{std::nullopt, std::nullopt}, std::nullopt},
        {{std::nullopt, MediaTime(2, 1), MediaTime(2, 1)}, 1},            // the lower audio track wins
    };
    for (const auto& c : cases) EXPECT_EQ(FragmentedWriter::nextTrack(c.heads), c.next);
}

TEST(FragmentedWriter, RealTimeModeBoundsQueuedVideoByDroppingTheOldest) {
    // By count, and by the time the queued frames span (half a second = 15 frames at 30 fps).
    struct Case {
        bool realtime;
        std::int64_t maxFrames;
        std::optional<double> maxSeconds;
        std::int64_t mostWritten;  // the bound, plus what the encoder took while the loop ran
    };
    for (const Case c : {Case{true, 20, std::nullopt, 120 - 1}, Case{false, 20, 0.5, 120},
                         Case{true, 1000, 0.5, 16 + 20}}) {
        SCOPED_TRACE(::testing::Message() << c.realtime << " " << c.maxFrames << " " << c.maxSeconds.value_or(0));
        TempDir dir;
        WriterConfig config(1280, 720, 2'000'000, 30, {}, c.realtime);
        config.maxQueuedVideo = c.maxFrames;
        config.maxQueuedVideoSeconds = c.maxSeconds;
        auto writer = FragmentedWriter::create(dir.path(), config, true);
        MovingPictures pictures(1280, 720);
        auto frame = pictures.frame(0);
        // Far faster than any encoder: the queue fills at once.
        for (int n = 0; n < 120; ++n) writer->enqueue(0, picture(frame, n));
        if (c.realtime) {
            EXPECT_GT(writer->stats[0].queueDropped, 0);
            EXPECT_LE(writer->stats[0].queueDropped, 120 - std::min<std::int64_t>(c.maxFrames, 15));
        } else {
            EXPECT_EQ(writer->stats[0].queueDropped, 0);
        }
        writer->finish(20, std::nullopt, "finished");
        EXPECT_EQ(writer->stats[0].written + writer->stats[0].queueDropped, 120);
        EXPECT_LE(writer->stats[0].written, c.mostWritten);
        EXPECT_EQ(MovieReader::videoSampleCount(dir / "part-0001.mov"), writer->stats[0].written);
        // The oldest were dropped: the newest picture is always written.
        auto manifest = Manifest::load(dir.path());
        ASSERT_TRUE(manifest);
        EXPECT_EQ(manifest->parts[0].status, "ok");
        EXPECT_EQ(manifest->stats[0].queueDropped, writer->stats[0].queueDropped);
    }
}

// `count` moving pictures made beforehand (so none waits for the next to be drawn), enqueued at once and
// finished with `state`: far faster than a live encoder takes them.
std::unique_ptr<FragmentedWriter> writeBurst(const std::filesystem::path& dir, const WriterConfig& config, int count,
                                             const std::string& state) {
    auto writer = FragmentedWriter::create(dir, config, true);
    MovingPictures pictures(int(config.width), int(config.height));
    std::vector<SampleBuffer> burst;
    for (int n = 0; n < count; ++n) burst.push_back(picture(pictures.frame(n), n));
    for (const auto& sample : burst) writer->enqueue(0, sample);
    writer->finish(20, std::nullopt, state);
    return writer;
}

// A live encoder slower than its pictures: once a third of the half second the video queue may hold is
// waiting, the encoder gets eight threads (at most one and a half per core) before any picture is
// dropped, and
// the file holds every picture (the key frame a grown encoder begins with: MovieWriterTest). Offline
// writing and x265 keep their encoder.
TEST(FragmentedWriter, AVideoBacklogGrowsTheLiveEncoderBeforeAnyPictureIsDropped) {
    struct Case {
        bool realtime;
        bool hevc;
        bool grows;
    } cases[] = {{true, false, true}, {false, false, false}, {true, true, false}};
    const bool twoCores = liveEncoderMostThreads(usableCores()) >= 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "realtime " << c.realtime << " hevc " << c.hevc);
        TempDir dir;
        WriterConfig config(640, 360, 1'000'000, 30, {}, c.realtime);
        config.hevc = c.hevc;
        config.maxQueuedVideo = 60;
        config.maxQueuedVideoSeconds = 0.5;  // 15 pictures: a backlog of 5 grows the encoder
        ASSERT_EQ(FragmentedWriter::videoSettings(config).threads, c.realtime && !c.hevc ? 1 : 0);
        // Twelve pictures at once: fewer than the queue drops.
        auto writer = writeBurst(dir.path(), config, 12, "finished");
        EXPECT_EQ(writer->stats[0].queueDropped, 0);
        EXPECT_EQ(writer->stats[0].written, 12);
        EXPECT_EQ(MovieReader::videoSampleCount(dir / "part-0001.mov"), 12);
        auto manifest = Manifest::load(dir.path());
        ASSERT_TRUE(manifest);
        const bool grown = std::any_of(manifest->notes.begin(), manifest->notes.end(), [&](const std::string& note) {
            return note.rfind("video encoder grown from 1 to " + std::to_string(std::min(8, liveEncoderMostThreads(usableCores()))) + " threads", 0) == 0;
        });
        EXPECT_EQ(grown, c.grows && twoCores) << ::testing::PrintToString(manifest->notes);
    }
}

// Pictures still waiting when the recording finishes (too few to have grown the encoder while it ran)
// are coded with the most threads and the next faster preset at once: the recording is over only once
// they are written, and none is dropped.
TEST(FragmentedWriter, ABacklogAtTheFinishGetsTheMostThreadsAndAFasterPresetAtOnce) {
    TempDir dir;
    WriterConfig config(640, 360, 1'000'000, 30, {}, true);
    config.maxQueuedVideo = 60;
    config.maxQueuedVideoSeconds = 2;  // 60 pictures: a backlog of 20 would grow the encoder while recording
    auto writer = writeBurst(dir.path(), config, 18, "recording");
    EXPECT_EQ(writer->stats[0].queueDropped, 0);
    EXPECT_EQ(MovieReader::videoSampleCount(dir / "part-0001.mov"), 18);
    auto manifest = Manifest::load(dir.path());
    ASSERT_TRUE(manifest);
    const int most = std::min(8, liveEncoderMostThreads(usableCores()));
    const std::string expected = (most > 1 ? "video encoder grown from 1 to " + std::to_string(most) + " threads"
                                           : std::string("video encoder kept at 1 threads")) +
                                 " for the finish, at superfast (was veryfast): ";
    const auto changed = std::count_if(manifest->notes.begin(), manifest->notes.end(),
                                       [&](const std::string& note) { return note.rfind(expected, 0) == 0; });
    EXPECT_EQ(changed, 1) << expected << ::testing::PrintToString(manifest->notes);
}

// On one core the live encoder cannot grow: a backlog then takes the next faster preset, with no picture
// dropped and every picture in the file.
TEST(FragmentedWriter, AVideoBacklogAtTheMostThreadsTakesAFasterPreset) {
    const auto allowed = testing::allowedCores();
    ASSERT_TRUE(allowed);
    // Every core back for the tests after this one, however this one ends.
    struct EveryCoreAfter {
        const cpu_set_t& every;
        ~EveryCoreAfter() { sched_setaffinity(0, sizeof every, &every); }
    } everyCoreAfter{allowed->every};
    ASSERT_EQ(sched_setaffinity(0, sizeof allowed->first, &allowed->first), 0);
    ASSERT_EQ(usableCores(), 1u);
    {
        TempDir dir;
        WriterConfig config(640, 360, 1'000'000, 30, {}, true);
        config.maxQueuedVideo = 60;
        config.maxQueuedVideoSeconds = 0.5;
        auto writer = writeBurst(dir.path(), config, 12, "finished");
        EXPECT_EQ(writer->stats[0].queueDropped, 0);
        EXPECT_EQ(MovieReader::videoSampleCount(dir / "part-0001.mov"), 12);
        auto manifest = Manifest::load(dir.path());
        ASSERT_TRUE(manifest);
        EXPECT_TRUE(std::any_of(manifest->notes.begin(), manifest->notes.end(), [](const std::string& note) {
            return note.rfind("video encoder sped up from veryfast to superfast at 1 threads", 0) == 0;
        })) << ::testing::PrintToString(manifest->notes);
    }
}

TEST(FragmentedWriter, FinishEndsTheLastPictureAtEndAtOnlyWhenItIsNotEarlier) {
    struct Case {
        std::optional<double> endAt;
        double expectedVideoSeconds;
    } cases[] = {{3.0, 3.0}, {0.5, 1.0}, {std::nullopt, 1.0}};
    for (const auto& c : cases) {
        TempDir dir;
        auto writer = FragmentedWriter::create(dir.path(), WriterConfig(160, 90, 200'000, 30, {1}, false), true);
        MovingPictures pictures(160, 90);
        feed(*writer, pictures, 1, {1});
        std::optional<MediaTime> endAt;
        if (c.endAt) endAt = MediaTime::fromSeconds(*c.endAt, 90000);
        writer->finish(10, endAt, "recording");
        auto manifest = Manifest::load(dir.path());
        ASSERT_TRUE(manifest);
        EXPECT_EQ(manifest->state, "recording");
        EXPECT_EQ(manifest->parts[0].status, "ok");
        auto probe = testing::probeMedia(dir / "part-0001.mov");
        ASSERT_TRUE(probe);
        EXPECT_NEAR(seconds((*probe)["streams"][0]), c.expectedVideoSeconds, 0.01);
    }
}

TEST(FragmentedWriter, AFinishThatTimesOutLeavesThePartUncountedAndAlive) {
    TempDir dir;
    auto writer = FragmentedWriter::create(dir.path(), WriterConfig(1280, 720, 2'000'000, 30, {2}, false), true);
    MovingPictures pictures(1280, 720);
    feed(*writer, pictures, 1, {2});
    // No time at all: what is still queued is dropped, and the writer cannot complete in time.
    writer->finish(0, std::nullopt, "finished");
    auto manifest = Manifest::load(dir.path());
    ASSERT_TRUE(manifest);
    auto has = [&](const std::string& prefix) {
        for (const auto& note : manifest->notes)
            if (note.rfind(prefix, 0) == 0) return true;
        return false;
    };
    EXPECT_TRUE(has("finishWriting timed out"));
    EXPECT_TRUE(has("part-0001.mov: still being written when finishing timed out"));
    EXPECT_FALSE(has("video frames: "));
    EXPECT_EQ(manifest->parts[0].status, "failed");
    EXPECT_EQ(manifest->stats[0].missingInFile, 0);
    EXPECT_EQ(manifest->stats[0].written + manifest->stats[0].queueDropped, 30);
    EXPECT_EQ(manifest->state, "finished");
    // The muxer outlives the writer and completes the file on its own.
    writer.reset();
    std::optional<std::int64_t> count;
    testing::eventually([&] {
        count = MovieReader::videoSampleCount(dir / "part-0001.mov");
        return count == manifest->stats[0].written;
    }, std::chrono::seconds(5));
    EXPECT_EQ(count, manifest->stats[0].written);
}

TEST(FragmentedWriter, VideoSettingsFollowTheConfiguration) {
    struct Case {
        bool hevc, strict;
        double window;
        VideoCodec codec;
        double limitBytes, limitSeconds;
        bool lowLatency;
    } cases[] = {
        {false, false, 1.0, VideoCodec::h264, 0, 0, false},
        {false, true, 1.0, VideoCodec::h264, 1'000'000, 1.0, true},   // 8 Mb/s over 1 s = 1,000,000 bytes
        {false, true, 2.5, VideoCodec::h264, 2'500'000, 2.5, true},
        {false, true, 0.0, VideoCodec::h264, 0, 0, true},             // no window: no hard limit
        {true, true, 1.0, VideoCodec::hevc, 1'000'000, 1.0, false},   // low-latency rate control is H.264's
    };
    for (const auto& c : cases) {
        WriterConfig config(1920, 1080, 8'000'000, 60, {2, 1}, true);
        config.hevc = c.hevc;
        config.strictRateControl = c.strict;
        config.rateLimitWindowSeconds = c.window;
        config.keyframeSeconds = 2;
        VideoSettings settings = FragmentedWriter::videoSettings(config);
        EXPECT_EQ(settings.codec, c.codec);
        EXPECT_EQ(settings.width, 1920);
        EXPECT_EQ(settings.height, 1080);
        EXPECT_EQ(settings.averageBitRate, 8'000'000);
        EXPECT_EQ(settings.expectedFrameRate, 60);
        EXPECT_EQ(settings.maxKeyFrameIntervalSeconds, 2);
        EXPECT_FALSE(settings.allowFrameReordering);
        EXPECT_EQ(settings.dataRateLimitBytes, c.limitBytes);
        EXPECT_EQ(settings.dataRateLimitSeconds, c.limitSeconds);
        EXPECT_EQ(settings.lowLatencyRateControl, c.lowLatency);
        // A live H.264 recording sizes its encoder threads to its picture rate, each coding a slice of
        // every picture (whole pictures per thread hold memory and delay); x265 keeps its own choice.
        if (c.hevc) EXPECT_EQ(settings.threads, 0);
        else EXPECT_EQ(settings.threads, liveEncoderThreads(1920, 1080, 60, usableCores()));
        EXPECT_FALSE(settings.frameThreads);
    }
    WriterConfig offline(1920, 1080, 8'000'000, 60, {2}, false);
    EXPECT_EQ(FragmentedWriter::videoSettings(offline).threads, 0);
    EXPECT_FALSE(FragmentedWriter::videoSettings(offline).frameThreads);
    // A file that must look the same on every machine takes its threads from the picture alone (14 for
    // 1440p60, more than most machines' cores), live or not, as slices.
    for (const bool realtime : {true, false}) {
        WriterConfig fixed(2560, 1440, 8'000'000, 60, {2}, realtime);
        fixed.threadsFromPicture = true;
        EXPECT_EQ(FragmentedWriter::videoSettings(fixed).threads, 14) << realtime;
        EXPECT_FALSE(FragmentedWriter::videoSettings(fixed).frameThreads) << realtime;
    }

    struct Threads {
        std::int64_t width, height, fps;
        unsigned cores;
        int expected;
    } threads[] = {
        {1920, 1080, 30, 8, 4}, {2560, 1440, 30, 8, 7}, {2560, 1440, 60, 8, 8}, {2560, 1440, 60, 4, 4},
        {1280, 720, 30, 8, 2}, {640, 360, 30, 8, 1},
        {3840, 2160, 60, 0, 1},  // core count unknown
        {0, 0, 30, 8, 1},
    };
    for (const auto& t : threads)
        EXPECT_EQ(liveEncoderThreads(t.width, t.height, t.fps, t.cores), t.expected)
            << t.width << "x" << t.height << "@" << t.fps << " on " << t.cores;
    // Grown at most to one and a half threads per core.
    for (const auto& [cores, most] : {std::pair{0u, 1}, {1u, 1}, {2u, 3}, {8u, 12}})
        EXPECT_EQ(liveEncoderMostThreads(cores), most) << cores;
}

}  // namespace
}  // namespace korvanto
