#include "platform/media/MovieWriter.h"

#include <chrono>
#include <cmath>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/media/Composition.h"
#include "platform/media/MovieReader.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

using testing::TempDir;

std::shared_ptr<const VideoFrame> movingFrame(int width, int height, int n, PixelFormat format) {
    auto frame = std::make_shared<VideoFrame>(VideoFrame::make(width, height, format));
    auto& plane = frame->planes[0];
    int bytes = format == PixelFormat::bgra ? 4 : 1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int b = 0; b < bytes; ++b)
                plane[static_cast<std::size_t>(y * frame->strides[0] + x * bytes + b)] =
                    static_cast<std::uint8_t>((x + y + n * 4) * (b + 1));
    return frame;
}

SampleBuffer tone(int channels, std::int64_t startSample, int frames) {
    std::vector<float> samples(static_cast<std::size_t>(frames * channels));
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples[static_cast<std::size_t>(i * channels + c)] =
                0.3f * static_cast<float>(std::sin(2 * M_PI * 440 * static_cast<double>(startSample + i) / 48000));
    return SampleBuffer::audio(std::make_shared<const AudioData>(AudioData::fromFloat(samples, channels)),
                               MediaTime(startSample, 48000));
}

MovieWriterConfig smallConfig(const std::filesystem::path& file) {
    MovieWriterConfig config;
    config.file = file;
    config.video.width = 160;
    config.video.height = 120;
    config.video.averageBitRate = 300'000;
    config.video.expectedFrameRate = 30;
    config.video.preset = "ultrafast";
    config.audio = {AudioSettings{2, 48000, 160000, {}}};
    config.fragmentSeconds = 0.5;
    return config;
}

// Appends whenever the input is ready, as the part writer does.
void appendWhenReady(MovieWriter& writer, int input, const SampleBuffer& sample) {
    while (!writer.isReadyForMoreMediaData(input)) std::this_thread::sleep_for(std::chrono::microseconds(200));
    ASSERT_TRUE(writer.append(input, sample)) << (writer.error() ? writer.error()->text : "");
}

void finishAndWait(MovieWriter& writer) {
    std::promise<void> done;
    writer.finishWriting([&] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

TEST(MovieWriter, WritesAFragmentedQuickTimeMovieRelativeToItsStart) {
    TempDir dir;
    struct Case {
        PixelFormat format;
        VideoCodec codec;
        MediaTime start;
    } cases[] = {
        {PixelFormat::bgra, VideoCodec::h264, MediaTime::zero()},
        {PixelFormat::nv12, VideoCodec::h264, MediaTime(5, 1)},
        {PixelFormat::bgra, VideoCodec::hevc, MediaTime(1, 2)},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        auto file = dir / ("movie" + std::to_string(n++) + ".mov");
        auto config = smallConfig(file);
        config.video.codec = c.codec;
        config.startTime = c.start;
        MediaError error;
        auto writer = MovieWriter::create(config, &error);
        ASSERT_TRUE(writer) << error.text;
        // 2 s: 60 pictures at 30 fps (3000 ticks of 90 kHz) and 2 s of stereo in 480-sample buffers.
        std::int64_t startTicks = *c.start.valueAt(90000), startSamples = *c.start.valueAt(48000);
        for (int i = 0, a = 0; i < 60; ++i) {
            appendWhenReady(*writer, 0,
                            SampleBuffer::video(movingFrame(160, 120, i, c.format),
                                                MediaTime(startTicks + i * 3000, 90000), MediaTime(3000, 90000)));
            for (; a * 480 < (i + 1) * 1600; ++a) appendWhenReady(*writer, 1, tone(2, startSamples + a * 480, 480));
        }
        writer->markAsFinished(0);
        writer->markAsFinished(1);
        writer->endSession(c.start + MediaTime(3, 1));
        finishAndWait(*writer);
        EXPECT_EQ(writer->status(), MovieWriter::Status::completed);

        auto probe = testing::probeMedia(file);
        ASSERT_TRUE(probe);
        EXPECT_EQ((*probe)["format"]["tags"]["major_brand"], "qt  ");
        auto& video = (*probe)["streams"][0];
        EXPECT_EQ(video["codec_name"], c.codec == VideoCodec::hevc ? "hevc" : "h264");
        EXPECT_EQ(video["nb_read_packets"], "60");
        EXPECT_EQ(video["time_base"], "1/90000");
        EXPECT_EQ(video["color_primaries"], "bt709");
        EXPECT_EQ(video["pix_fmt"], "yuv420p");
        // The last picture lasts until the session's end: 3 s.
        EXPECT_NEAR(std::stod(video["duration"].get<std::string>()), 3.0, 0.01);
        auto& audio = (*probe)["streams"][1];
        EXPECT_EQ(audio["codec_name"], "aac");
        EXPECT_EQ(audio["channels"], 2);
        EXPECT_EQ(audio["sample_rate"], "48000");
        EXPECT_NEAR(std::stod(audio["duration"].get<std::string>()), 2.0, 0.03);
        // The first sample sits at movie time 0. The AAC encoder's 1024 priming samples are hidden by the
        // audio edit list, which FFmpeg reports as a start 1024 samples early.
        EXPECT_NEAR(std::stod(video["start_time"].get<std::string>()), 0.0, 0.001);
        EXPECT_NEAR(std::stod(audio["start_time"].get<std::string>()), -1024.0 / 48000, 0.0001);
        std::string bytes = testing::readText(file);
        auto elst = bytes.find("elst", bytes.find("elst") + 4);  // the audio track's, after the video's
        ASSERT_NE(elst, std::string::npos);
        EXPECT_EQ(bytes.substr(elst + 16, 4), std::string("\0\0\x04\0", 4)) << "audio edit starts at 1024";
    }
}

// A track whose first sample comes after the movie box was written has no edit list: it starts where its
// first sample is (its encoder's priming in front of it), or at 0 when that lies within the priming.
TEST(MovieWriter, ATrackStartingAfterTheMovieBoxStartsAtItsFirstSample) {
    struct Case {
        std::int64_t firstSample;  // of the audio, at 48 kHz
        double start;              // the audio track's start in the file
    };
    for (const Case c : {Case{72000, (72000.0 - 1024) / 48000}, Case{480, 0.0}}) {
        SCOPED_TRACE(c.firstSample);
        TempDir dir;
        auto config = smallConfig(dir / "late.mov");
        config.realtime = true;
        MediaError error;
        auto writer = MovieWriter::create(config, &error);
        ASSERT_TRUE(writer) << error.text;
        for (int i = 0; i < 60; ++i)
            appendWhenReady(*writer, 0, SampleBuffer::video(movingFrame(160, 120, i, PixelFormat::bgra),
                                                            MediaTime(i * 3000, 90000)));
        testing::eventually([&] { return writer->onDisk().fragments >= 1; }, std::chrono::seconds(5));
        ASSERT_GE(writer->onDisk().fragments, 1) << "the movie box went out without the audio";
        for (std::int64_t a = c.firstSample; a < 96000; a += 480) appendWhenReady(*writer, 1, tone(2, a, 480));
        writer->endSession(MediaTime(2, 1));
        finishAndWait(*writer);
        ASSERT_EQ(writer->status(), MovieWriter::Status::completed);

        auto probe = testing::probeMedia(dir / "late.mov");
        ASSERT_TRUE(probe);
        EXPECT_NEAR(std::stod((*probe)["streams"][0]["start_time"].get<std::string>()), 0.0, 0.0001);
        EXPECT_NEAR(std::stod((*probe)["streams"][1]["start_time"].get<std::string>()), c.start, 0.0001);
    }
}

// A still window gives pictures seconds apart: the last one lasts until the recording's stop instant,
// not as long as the gap before it. The part, its copy into a delivered file, our reading of both and
// ffprobe agree on the length within one frame.
TEST(MovieWriter, TheLastPictureOfASparseTrackLastsUntilTheStop) {
    TempDir dir;
    auto config = smallConfig(dir / "still.mov");
    config.audio.clear();
    MediaError error;
    auto writer = MovieWriter::create(config, &error);
    ASSERT_TRUE(writer) << error.text;
    const double stop = 4.39;
    int n = 0;
    for (const double at : {0.0, 0.1, 1.2, 2.0, 3.59})
        appendWhenReady(*writer, 0, SampleBuffer::video(movingFrame(160, 120, n++, PixelFormat::bgra),
                                                        MediaTime::fromSeconds(at, 90000)));
    writer->markAsFinished(0);
    writer->endSession(MediaTime::fromSeconds(stop, 90000));
    finishAndWait(*writer);
    ASSERT_EQ(writer->status(), MovieWriter::Status::completed);

    auto tracks = movieTracks(dir / "still.mov");
    ASSERT_TRUE(tracks);
    ASSERT_EQ(tracks->size(), 1u);
    Composition composition;
    CompositionTrack video;
    video.kind = StreamKind::video;
    video.append({dir / "still.mov", tracks->front().stream, tracks->front().start, tracks->front().duration,
                  MediaTime::zero()});
    composition.tracks.push_back(video);
    ASSERT_FALSE(exportPassthrough(composition, dir / "still.mp4", PassthroughOptions{}));

    const double frame = 1.0 / 30;
    for (const char* name : {"still.mov", "still.mp4"}) {
        SCOPED_TRACE(name);
        EXPECT_NEAR(movieDurationSeconds(dir / name).value_or(0), stop, frame);
        const auto probed = testing::runCommand({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                                 "csv=p=0", (dir / name).string()});
        EXPECT_NEAR(std::atof(probed.output.c_str()), stop, frame) << probed.output;
    }
}

TEST(MovieWriter, InjectedAppendFaultFailsTheWriterWithAnIoError) {
    TempDir dir;
    auto config = smallConfig(dir / "fault.mov");
    config.failAppendNumber = 5;
    MediaError error;
    auto writer = MovieWriter::create(config, &error);
    ASSERT_TRUE(writer) << error.text;
    for (int i = 0; i < 4; ++i)
        appendWhenReady(*writer, 0, SampleBuffer::video(movingFrame(160, 120, i, PixelFormat::bgra),
                                                        MediaTime(i * 3000, 90000)));
    EXPECT_FALSE(writer->append(1, tone(2, 0, 480)));
    EXPECT_EQ(writer->status(), MovieWriter::Status::failed);
    ASSERT_TRUE(writer->error());
    EXPECT_EQ(writer->error()->text, "writing track 1: Input/output error");
    // A failed writer reports ready so the next append shows the failure, and takes nothing more.
    EXPECT_TRUE(writer->isReadyForMoreMediaData(0));
    EXPECT_FALSE(writer->append(0, SampleBuffer::video(movingFrame(160, 120, 9, PixelFormat::bgra),
                                                       MediaTime(30000, 90000))));
}

TEST(MovieWriter, ASlowEncoderShowsAsNotReady) {
    TempDir dir;
    auto config = smallConfig(dir / "slow.mov");
    config.video.width = 1920;
    config.video.height = 1080;
    config.video.preset = "medium";
    config.videoQueueDepth = 2;
    MediaError error;
    auto writer = MovieWriter::create(config, &error);
    ASSERT_TRUE(writer) << error.text;
    auto frame = movingFrame(1920, 1080, 0, PixelFormat::bgra);
    EXPECT_TRUE(writer->isReadyForMoreMediaData(0));
    ASSERT_TRUE(writer->append(0, SampleBuffer::video(frame, MediaTime(0, 90000))));
    ASSERT_TRUE(writer->append(0, SampleBuffer::video(frame, MediaTime(3000, 90000))));
    // Appending only queues: two 1080p pictures are taken, then the input is full while the encoder works
    // (an append that encoded in place would leave the queue empty and the input ready).
    EXPECT_FALSE(writer->isReadyForMoreMediaData(0));
    EXPECT_TRUE(writer->isReadyForMoreMediaData(1));
    writer->markAsFinished(0);
    EXPECT_FALSE(writer->isReadyForMoreMediaData(0));
    EXPECT_FALSE(writer->append(0, SampleBuffer::video(frame, MediaTime(6000, 90000))));
    finishAndWait(*writer);
    EXPECT_EQ(writer->status(), MovieWriter::Status::completed);
    EXPECT_EQ(MovieReader::videoSampleCount(dir / "slow.mov"), 2);
}

TEST(MovieWriter, DroppingAnUnfinishedWriterLeavesItsCompleteFragments) {
    TempDir dir;
    auto config = smallConfig(dir / "dropped.mov");
    MediaError error;
    auto writer = MovieWriter::create(config, &error);
    ASSERT_TRUE(writer) << error.text;
    for (int i = 0; i < 45; ++i) {
        appendWhenReady(*writer, 0, SampleBuffer::video(movingFrame(160, 120, i, PixelFormat::bgra),
                                                        MediaTime(i * 3000, 90000)));
        appendWhenReady(*writer, 1, tone(2, i * 1600, 1600));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    writer.reset();
    auto count = MovieReader::videoSampleCount(dir / "dropped.mov");
    ASSERT_TRUE(count);
    EXPECT_GE(*count, 15);
    EXPECT_LE(*count, 45);
}

// The file holds a readable first fragment from half a second of movie time on (its last picture at 0.5 s
// or later, so what a crash leaves lasts half a second at least), while writing goes on:
// with every track delivering at once, with the sound coming only after the pictures (within the first
// fragment's latest time: its first packet completes the cut that waited for it), with an audio track that stays silent (the movie box waits
// for it only half a second longer), and with an encoder whose threads code whole pictures (held back
// by no more than one picture per further thread).
TEST(MovieWriter, TheFirstHalfSecondReachesTheFileEarly) {
    enum class Audio { withPictures, afterPictures, silent };
    struct Case {
        const char* name;
        Audio audio;
        int picturesBeforeLook;  // at 30 per second
        int readablePictures;
        int frameThreads = 0;  // threads coding whole pictures: each but the first holds one picture back
    };
    const Case cases[] = {{"every track", Audio::withPictures, 18, 16},
                          {"sound after the pictures", Audio::afterPictures, 18, 16},
                          {"silent audio", Audio::silent, 33, 16},
                          {"whole pictures on 4 threads", Audio::withPictures, 18 + 3, 16, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto config = smallConfig(dir / "early.mov");
        config.fragmentSeconds = 1.0;
        config.realtime = true;  // pictures leave the encoder at once, as in a recording
        if (c.frameThreads > 0) {
            config.video.threads = c.frameThreads;
            config.video.frameThreads = true;
        }
        MediaError error;
        auto writer = MovieWriter::create(config, &error);
        ASSERT_TRUE(writer) << error.text;
        for (int i = 0; i < c.picturesBeforeLook; ++i) {
            appendWhenReady(*writer, 0, SampleBuffer::video(movingFrame(160, 120, i, PixelFormat::bgra),
                                                            MediaTime(i * 3000, 90000)));
            if (c.audio == Audio::withPictures) appendWhenReady(*writer, 1, tone(2, i * 1600, 1600));
        }
        if (c.audio == Audio::afterPictures) {
            // The pictures are written first (all but the last, whose length is known only from the next);
            // a sound packet arriving earlier after all would take the usual way to the cut.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            for (int i = 0; i < c.picturesBeforeLook; ++i) appendWhenReady(*writer, 1, tone(2, i * 1600, 1600));
        }
        // The writer is still open: what the file holds now is what a crash would leave.
        std::optional<std::int64_t> count;
        testing::eventually([&] {
            count = MovieReader::videoSampleCount(dir / "early.mov");
            return count.value_or(0) >= c.readablePictures;
        }, std::chrono::seconds(5));
        ASSERT_TRUE(count) << (writer->error() ? writer->error()->text : "no error");
        EXPECT_GE(*count, c.readablePictures);
        EXPECT_LT(*count, c.picturesBeforeLook);  // not the whole file: a fragment, cut early
        // The writer tells what its fragments put in the file: the one fragment, which no later picture
        // completes.
        auto reported = writer->onDisk();
        EXPECT_EQ(reported.fragments, 1);
        EXPECT_EQ(reported.videoSamples, *count);
        EXPECT_NEAR(reported.videoEndSeconds, static_cast<double>(*count) / 30, 1e-6);
        finishAndWait(*writer);
        EXPECT_EQ(writer->status(), MovieWriter::Status::completed);
        EXPECT_EQ(MovieReader::videoSampleCount(dir / "early.mov"), c.picturesBeforeLook);
        EXPECT_EQ(writer->onDisk().videoSamples, c.picturesBeforeLook);
    }
}

// A live recording of a still screen gets one picture and the next only a second later, and on a busy
// machine its sound may come later still: the part is readable with its first picture (movie box and
// first fragment) while the writer still waits for either, within its latest time for the first fragment.
// The pictures and sound that come after it keep their own times in the finished file.
TEST(MovieWriter, AStillScreensFirstPictureReachesTheFileBeforeASecondPictureOrAnySound) {
    struct Case {
        const char* name;
        bool soundBeforeTheCut;  // sound appended right away, its packets still to come at the cut
    };
    for (const Case c : {Case{"sound later", false}, Case{"sound at once", true}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto file = dir / "still.mov";
        auto config = smallConfig(file);
        config.fragmentSeconds = 1.0;
        config.realtime = true;
        MediaError error;
        auto writer = MovieWriter::create(config, &error);
        ASSERT_TRUE(writer) << error.text;
        appendWhenReady(*writer, 0, SampleBuffer::video(movingFrame(160, 120, 0, PixelFormat::bgra),
                                                        MediaTime(3000, 90000), MediaTime(3000, 90000)));
        // Less than one AAC frame: no packet comes of it until more sound does.
        if (c.soundBeforeTheCut) appendWhenReady(*writer, 1, tone(2, 4800, 480));
        std::optional<std::int64_t> count;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (count.value_or(0) < 1 && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            count = MovieReader::videoSampleCount(file);
        }
        EXPECT_EQ(count, 1) << "the first picture did not reach the file while the writer waited";
        EXPECT_EQ(writer->onDisk().fragments, 1);
        EXPECT_EQ(writer->onDisk().videoSamples, 1);

        // The next picture two seconds on, and the sound from one second on.
        appendWhenReady(*writer, 0, SampleBuffer::video(movingFrame(160, 120, 1, PixelFormat::bgra),
                                                        MediaTime(183000, 90000), MediaTime(3000, 90000)));
        for (std::int64_t a = c.soundBeforeTheCut ? 5280 : 48000; a < 96000; a += 480)
            appendWhenReady(*writer, 1, tone(2, a, 480));
        writer->endSession(MediaTime(3, 1));
        finishAndWait(*writer);
        ASSERT_EQ(writer->status(), MovieWriter::Status::completed);

        auto packetTimes = [&](const char* stream) {
            const auto packets = testing::runCommand({"ffprobe", "-v", "error", "-select_streams", stream,
                                                      "-show_entries", "packet=pts_time", "-of", "csv=p=0",
                                                      file.string()});
            EXPECT_EQ(packets.exitCode, 0) << packets.errors;
            std::vector<double> times;
            std::istringstream lines(packets.output);
            for (std::string line; std::getline(lines, line);)
                if (!line.empty()) times.push_back(std::stod(line));
            return times;
        };
        const auto times = packetTimes("v:0");
        ASSERT_EQ(times.size(), 2u);
        EXPECT_NEAR(times[0], 3000.0 / 90000, 1e-4);
        EXPECT_NEAR(times[1], 183000.0 / 90000, 1e-4);
        // The sound's packets follow one another a frame apart, across the early cut and the later ones.
        const auto sound = packetTimes("a:0");
        ASSERT_GT(sound.size(), 2u);
        for (std::size_t i = 1; i < sound.size(); ++i)
            EXPECT_NEAR(sound[i] - sound[i - 1], 1024.0 / 48000, 1e-4) << "packet " << i << " at " << sound[i];
        auto probe = testing::probeMedia(file);
        ASSERT_TRUE(probe);
        // The sound starts where its first sample is (its encoder's priming in front of it).
        const double soundStart = std::stod((*probe)["streams"][1]["start_time"].get<std::string>());
        EXPECT_NEAR(soundStart, ((c.soundBeforeTheCut ? 4800.0 : 48000.0) - 1024) / 48000, 1e-3);
        // The last picture lasts until the session's end.
        const auto& video = (*probe)["streams"][0];
        EXPECT_NEAR(std::stod(video["start_time"].get<std::string>()) + std::stod(video["duration"].get<std::string>()),
                    3.0, 0.04);
    }
}

// Growing a live encoder's threads mid-file: the grown encoder opens while pictures keep coming, the old
// one's pictures all reach the file, the new one starts with a key frame at the next picture, in the same
// track under the same description, and a decoder reads every picture. Slices of every picture and whole
// pictures per thread grow alike. Fewer threads than it has, or an encoder whose threads are its own
// choice, leave it as it is.
TEST(MovieWriter, GrowingTheVideoThreadsKeepsEveryPictureInOneTrack) {
    struct Case {
        const char* name;
        bool frameThreads;
        int askedAt10, askedAt20;  // threads asked for after 10 pictures and 10 pictures after the first
        int threadsAtEnd;
        int threads = 1;  // at the start
    };
    const Case cases[] = {{"grown once, then fewer asked", true, 3, 2, 3},
                          {"grown twice", true, 2, 4, 4},
                          {"slices grown twice", false, 3, 4, 4},
                          {"the encoder's own choice of threads", false, 3, 4, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto config = smallConfig(dir / "grown.mov");
        config.audio.clear();
        config.realtime = true;
        config.video.threads = c.threads;
        config.video.frameThreads = c.frameThreads;
        MediaError error;
        auto writer = MovieWriter::create(config, &error);
        ASSERT_TRUE(writer) << error.text;
        EXPECT_EQ(writer->videoThreads(), c.threads);
        int n = 0;
        auto append = [&] {
            appendWhenReady(*writer, 0, SampleBuffer::video(movingFrame(160, 120, n, PixelFormat::bgra),
                                                            MediaTime(n * 3000, 90000)));
            ++n;
        };
        while (n < 10) append();
        for (int asked : {c.askedAt10, c.askedAt20}) {
            writer->growVideoThreads(asked);
            // Pictures keep coming while the grown encoder opens; it takes over at the next one after that.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (writer->videoEncoderPending() && std::chrono::steady_clock::now() < deadline) {
                append();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            ASSERT_FALSE(writer->videoEncoderPending());
            for (int k = 0; k < 10; ++k) append();
        }
        EXPECT_EQ(writer->videoThreads(), c.threadsAtEnd);
        finishAndWait(*writer);
        ASSERT_EQ(writer->status(), MovieWriter::Status::completed) << (writer->error() ? writer->error()->text : "");
        EXPECT_EQ(MovieReader::videoSampleCount(dir / "grown.mov"), n);
        // Decoded: every picture, no decoder complaint.
        auto decoded = testing::runCommand({"ffmpeg", "-v", "error", "-i", (dir / "grown.mov").string(), "-f",
                                            "framemd5", "-"});
        EXPECT_EQ(decoded.errors, "");
        std::size_t frames = 0;
        for (std::size_t at = decoded.output.find("\n0,"); at != std::string::npos; at = decoded.output.find("\n0,", at + 1))
            ++frames;
        EXPECT_EQ(frames, static_cast<std::size_t>(n));
        // Key frames: the first picture and each picture a new encoder began with.
        auto flags = testing::runCommand({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                          "packet=flags", "-of", "csv=p=0", (dir / "grown.mov").string()});
        int keys = 0;
        for (std::size_t at = 0; (at = flags.output.find('K', at)) != std::string::npos; ++at) ++keys;
        const int grows = c.threads == 0 ? 0 : 1 + (c.askedAt20 > c.askedAt10 ? 1 : 0);
        EXPECT_EQ(keys, 1 + grows);
    }
}

// At its most threads a live encoder may go one preset faster: veryfast and superfast write the same
// parameter sets, so the faster one takes over at a key frame in the same track; ultrafast writes others
// (no CABAC), so it is refused, the file goes on as it was, and later calls are refused at once.
TEST(MovieWriter, AFasterPresetTakesOverOnlyWithTheSameParameterSets) {
    struct Case {
        const char* name;
        const char* preset;
        std::optional<std::string> asked;  // what speedUpVideo answers
        const char* presetAtEnd;
        int keys;
    };
    const Case cases[] = {{"veryfast to superfast", "veryfast", "superfast", "superfast", 2},
                          {"superfast to ultrafast writes other parameter sets", "superfast", "ultrafast", "superfast", 1},
                          {"nothing faster than ultrafast", "ultrafast", std::nullopt, "ultrafast", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto config = smallConfig(dir / "faster.mov");
        config.audio.clear();
        config.realtime = true;
        config.video.threads = 2;  // slices of every picture, as a live recording's
        config.video.preset = c.preset;
        MediaError error;
        auto writer = MovieWriter::create(config, &error);
        ASSERT_TRUE(writer) << error.text;
        int n = 0;
        auto append = [&] {
            appendWhenReady(*writer, 0, SampleBuffer::video(movingFrame(160, 120, n, PixelFormat::bgra),
                                                            MediaTime(n * 3000, 90000)));
            ++n;
        };
        while (n < 10) append();
        EXPECT_EQ(writer->speedUpVideo(), c.asked);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (writer->videoEncoderPending() && std::chrono::steady_clock::now() < deadline) {
            append();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_FALSE(writer->videoEncoderPending());
        for (int k = 0; k < 10; ++k) append();
        EXPECT_EQ(writer->videoPreset(), c.presetAtEnd);
        EXPECT_EQ(writer->videoThreads(), 2);
        if (c.keys == 1 && c.asked) {
            EXPECT_EQ(writer->speedUpVideo(), std::nullopt) << "a refused preset is not tried again";
        }
        finishAndWait(*writer);
        ASSERT_EQ(writer->status(), MovieWriter::Status::completed) << (writer->error() ? writer->error()->text : "");
        EXPECT_EQ(MovieReader::videoSampleCount(dir / "faster.mov"), n);
        auto decoded = testing::runCommand({"ffmpeg", "-v", "error", "-i", (dir / "faster.mov").string(), "-f",
                                            "framemd5", "-"});
        EXPECT_EQ(decoded.errors, "");
        auto flags = testing::runCommand({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                          "packet=flags", "-of", "csv=p=0", (dir / "faster.mov").string()});
        int keys = 0;
        for (std::size_t at = 0; (at = flags.output.find('K', at)) != std::string::npos; ++at) ++keys;
        EXPECT_EQ(keys, c.keys);
    }
}

}  // namespace
}  // namespace korvanto
