#include "core/session/RecordingSession.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <future>
#include <numbers>
#include <sstream>

#include <gtest/gtest.h>

#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

using testing::TempDir;
using testing::runCommand;

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr double kOrigin = 100;

MediaTime host(double seconds) { return hostTimeFromSeconds(seconds); }
// The host instant of a sample position on a 48 kHz grid that starts at the origin.
MediaTime hostAtSample(std::int64_t position) {
    return host(kOrigin) + MediaTime(position, 48000).convertedTo(kHostTimescale);
}

std::shared_ptr<const VideoFrame> solidFrame(std::uint8_t value) {
    auto frame = std::make_shared<VideoFrame>(VideoFrame::make(kWidth, kHeight, PixelFormat::bgra));
    for (std::size_t i = 0; i < frame->planes[0].size(); i += 4) {
        frame->planes[0][i] = frame->planes[0][i + 1] = frame->planes[0][i + 2] = value;
        frame->planes[0][i + 3] = 255;
    }
    return frame;
}

SampleBuffer frameAt(const MediaTime& time, const std::shared_ptr<const VideoFrame>& frame) {
    return SampleBuffer::video(frame, time);
}

// Stereo float PCM; `tone` gives the value of sample i (silence without it).
SampleBuffer audioAt(const MediaTime& time, std::int64_t count, int channels = 2,
                     const std::function<float(std::int64_t)>& tone = {}) {
    std::vector<float> samples(static_cast<std::size_t>(count * channels), 0.0f);
    if (tone) {
        for (std::int64_t i = 0; i < count; ++i)
            for (int c = 0; c < channels; ++c) samples[static_cast<std::size_t>(i * channels + c)] = tone(i);
    }
    return SampleBuffer::audio(std::make_shared<const AudioData>(AudioData::fromFloat(samples, channels)), time);
}

WriterConfig smallConfig(std::vector<std::int64_t> audioChannels = {2}) {
    return WriterConfig(kWidth, kHeight, 300000, 30, std::move(audioChannels), false);
}

struct Packet {
    double pts = 0;
    double duration = 0;
};

// Packets of one stream ("v:0", "a:0") in file order, read by ffprobe.
std::vector<Packet> packetsOf(const std::filesystem::path& file, const std::string& stream) {
    auto result = runCommand({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                              "packet=pts_time,duration_time", "-of", "csv=p=0", file.string()});
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    std::vector<Packet> packets;
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
        Packet packet;
        if (std::sscanf(line.c_str(), "%lf,%lf", &packet.pts, &packet.duration) >= 1) packets.push_back(packet);
    }
    return packets;
}

double formatDuration(const std::filesystem::path& file) {
    auto probe = testing::probeMedia(file);
    if (!probe) return -1;
    return std::stod((*probe)["format"]["duration"].get<std::string>());
}

// From the first packet at or after time 0 (the encoder's priming before it is hidden by the edit list).
void expectContinuousAudio(const std::vector<Packet>& audio) {
    std::size_t first = 0;
    while (first < audio.size() && audio[first].pts < 0) ++first;
    ASSERT_LT(first, audio.size());
    for (std::size_t i = first + 1; i < audio.size(); ++i)
        ASSERT_NEAR(audio[i].pts, audio[i - 1].pts + audio[i - 1].duration, 1e-4) << "hole before packet " << i;
}

void expectStrictlyIncreasing(const std::vector<Packet>& video) {
    for (std::size_t i = 1; i < video.size(); ++i) ASSERT_GT(video[i].pts, video[i - 1].pts) << "frame " << i;
}

class SessionTest : public ::testing::Test {
protected:
    std::filesystem::path dir() const { return temp / "2026-12-16 04.00.00"; }
    std::filesystem::path part(int number = 1) const { return dir() / Manifest::partFileName(number); }

    std::unique_ptr<RecordingSession> makeSession(RecordingSession::Mode mode = RecordingSession::Mode::safe,
                                                  std::vector<std::int64_t> audioChannels = {2}) {
        auto session = RecordingSession::create(dir(), smallConfig(std::move(audioChannels)), mode);
        EXPECT_TRUE(session);
        return session;
    }

    static void prepareAndStart(RecordingSession& session, double origin = kOrigin) {
        std::promise<double> prepared;
        session.prepare([&](double seconds) { prepared.set_value(seconds); });
        prepared.get_future().wait();
        session.start(host(origin));
    }

    TempDir temp;
};

TEST_F(SessionTest, JitterGapOverlapAndLateFrameGiveContinuousAudioAndIncreasingVideo) {
    auto session = makeSession();
    prepareAndStart(*session);
    auto gray = solidFrame(90);

    // Video: 30 fps for 2 s with ±0.8 ms of jitter, one frame 3 ms behind its predecessor (late) and
    // one 1 ms behind (bumped).
    std::vector<SampleBuffer> video;
    for (int i = 0; i < 60; ++i) {
        double jitter = i == 0 ? 0 : ((i * 7) % 5 - 2) * 0.0004;  // the first frame not before the origin
        video.push_back(frameAt(host(kOrigin + i / 30.0 + jitter), gray));
    }
    // Audio: 4096-frame buffers with ±3 ms of jitter; buffer 10 comes after a 300 ms gap and buffer 18
    // overlaps the previous one by 50 ms.
    constexpr std::int64_t kBuffer = 4096;
    constexpr int kBuffers = 30;
    std::vector<std::pair<std::int64_t, SampleBuffer>> audio;
    std::int64_t nominal = 0;
    for (int k = 0; k < kBuffers; ++k) {
        if (k == 10) nominal += 14400;
        if (k == 18) nominal -= 2400;
        std::int64_t jitter = (k == 0 || k == 10 || k == 18) ? 0 : ((k * 5) % 7 - 3) * 48;
        audio.emplace_back(nominal, audioAt(hostAtSample(nominal + jitter), kBuffer, 2,
                                            [](std::int64_t) { return 0.25f; }));
        nominal += kBuffer;
    }
    std::size_t a = 0;
    for (int i = 0; i < 60; ++i) {
        double until = i / 30.0;
        while (a < audio.size() && audio[a].first / 48000.0 <= until) session->deliver(1, audio[a++].second);
        session->deliver(0, video[i]);
        if (i == 30) session->deliver(0, frameAt(video[i].presentationTime() - host(0.003), gray));
        if (i == 45) session->deliver(0, frameAt(video[i].presentationTime() - host(0.001), gray));
    }
    while (a < audio.size()) session->deliver(1, audio[a++].second);

    session->finishWriting(false);
    auto manifest = Manifest::load(dir());
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->state, Manifest::kFinished);
    ASSERT_EQ(manifest->stats.size(), 2u);
    const TrackStats& v = manifest->stats[0];
    const TrackStats& s = manifest->stats[1];
    EXPECT_EQ(v.droppedLate, 1);
    EXPECT_EQ(v.bumped, 1);
    EXPECT_EQ(v.written, 61);
    EXPECT_EQ(s.gapFilledSamples, 14400);
    EXPECT_EQ(s.trimmedSamples, 2400);
    EXPECT_EQ(s.droppedLate, 0);

    auto videoPackets = packetsOf(part(), "v:0");
    EXPECT_EQ(videoPackets.size(), 61u);
    expectStrictlyIncreasing(videoPackets);
    auto audioPackets = packetsOf(part(), "a:0");
    expectContinuousAudio(audioPackets);
    // The audio ends where the last buffer was placed: every buffer plus the gap minus the overlap.
    double audioEnd = audioPackets.back().pts + audioPackets.back().duration;
    EXPECT_NEAR(audioEnd, (kBuffers * kBuffer + 14400 - 2400) / 48000.0, 1024 / 48000.0 + 0.001);
}

TEST_F(SessionTest, PauseInTheMiddleLeavesNoHoleAndIsKeptInTheManifest) {
    auto session = makeSession();
    prepareAndStart(*session);
    auto gray = solidFrame(60);
    const double fps = 10;
    bool paused = false, resumed = false;
    std::int64_t position = 0;
    for (int i = 0; i < 60; ++i) {
        double t = i / fps;
        if (!paused && t >= 2.0) {
            session->pause(host(kOrigin + 2.0));
            paused = true;
        }
        if (!resumed && t >= 4.0) {
            session->resume(host(kOrigin + 4.0));
            resumed = true;
        }
        // Audio up to the frame's time, so the buffers around the pause's ends straddle them.
        while (position / 48000.0 < t) {
            session->deliver(1, audioAt(hostAtSample(position), 1024, 2, [](std::int64_t) { return 0.1f; }));
            position += 1024;
        }
        session->deliver(0, frameAt(host(kOrigin + t), gray));
    }
    while (position / 48000.0 < 6.0) {
        session->deliver(1, audioAt(hostAtSample(position), 1024, 2, [](std::int64_t) { return 0.1f; }));
        position += 1024;
    }
    auto stats = session->trackStats();
    EXPECT_EQ(stats[0].droppedPaused, 20);  // 2.0 s … 3.9 s
    EXPECT_GT(stats[1].droppedPaused, 0);
    EXPECT_GT(stats[1].trimmedSamples, 0);  // the buffers straddling the pause's ends
    session->finishWriting(false);

    auto manifest = Manifest::load(dir());
    ASSERT_TRUE(manifest);
    ASSERT_TRUE(manifest->hostOrigin);
    EXPECT_EQ(*manifest->hostOrigin, Manifest::HostTime(host(kOrigin)));
    ASSERT_TRUE(manifest->pauses);
    ASSERT_EQ(manifest->pauses->size(), 1u);
    EXPECT_EQ((*manifest->pauses)[0].start, Manifest::HostTime(host(kOrigin + 2)));
    EXPECT_EQ((*manifest->pauses)[0].end, Manifest::HostTime(host(kOrigin + 4)));
    EXPECT_FALSE(manifest->hostEnd);

    EXPECT_NEAR(formatDuration(part()), 4.0, 0.15);
    auto video = packetsOf(part(), "v:0");
    ASSERT_EQ(video.size(), 40u);
    expectStrictlyIncreasing(video);
    for (std::size_t i = 1; i < video.size(); ++i) EXPECT_NEAR(video[i].pts - video[i - 1].pts, 0.1, 0.001);
    auto audio = packetsOf(part(), "a:0");
    expectContinuousAudio(audio);
    EXPECT_NEAR(audio.back().pts + audio.back().duration, 4.0, 0.05);
}

TEST_F(SessionTest, FinishingDuringAPauseEndsAtThePause) {
    for (bool keepUnfinished : {false, true}) {
        SCOPED_TRACE(keepUnfinished);
        std::filesystem::remove_all(dir());
        auto session = makeSession();
        prepareAndStart(*session);
        auto gray = solidFrame(60);
        for (int i = 0; i < 30; ++i) {
            if (i == 20) session->pause(host(kOrigin + 2.0));
            session->deliver(0, frameAt(host(kOrigin + i / 10.0), gray));
        }
        EXPECT_DOUBLE_EQ(session->recordedSeconds(host(kOrigin + 9)), 2.0);
        session->finishWriting(keepUnfinished);

        auto manifest = Manifest::load(dir());
        ASSERT_TRUE(manifest);
        EXPECT_EQ(manifest->state, keepUnfinished ? Manifest::kRecording : Manifest::kFinished);
        ASSERT_TRUE(manifest->hostEnd);
        EXPECT_EQ(*manifest->hostEnd, Manifest::HostTime(host(kOrigin + 2)));
        ASSERT_TRUE(manifest->pauses);
        EXPECT_FALSE((*manifest->pauses)[0].end);
        EXPECT_NEAR(formatDuration(part()), 2.0, 0.1);

        // After the finish nothing more is written, and finishing again changes nothing.
        session->resume(host(kOrigin + 5));
        session->deliver(0, frameAt(host(kOrigin + 6), gray));
        session->finishWriting(!keepUnfinished);
        EXPECT_FALSE(std::filesystem::exists(part(2)));
        auto after = Manifest::load(dir());
        ASSERT_TRUE(after);
        EXPECT_EQ(after->state, manifest->state);
        EXPECT_EQ(after->parts, manifest->parts);
        EXPECT_EQ(after->pauses, manifest->pauses);
    }
}

// Decoded media of a part: gray video frames with their times, mono audio from its start time.
struct Decoded {
    std::vector<double> frameTimes;
    std::vector<double> frameMeans;
    double audioStart = 0;
    std::vector<float> audio;
};

Decoded decode(const std::filesystem::path& file) {
    Decoded decoded;
    auto frames = runCommand({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                              "frame=pts_time", "-of", "csv=p=0", file.string()});
    std::istringstream lines(frames.output);
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty()) decoded.frameTimes.push_back(std::stod(line));
    auto pixels = runCommand({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:v:0", "-fps_mode",
                              "passthrough", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    const std::size_t frameBytes = kWidth * kHeight;
    for (std::size_t offset = 0; offset + frameBytes <= pixels.output.size(); offset += frameBytes) {
        double sum = 0;
        for (std::size_t i = 0; i < frameBytes; ++i) sum += static_cast<unsigned char>(pixels.output[offset + i]);
        decoded.frameMeans.push_back(sum / frameBytes);
    }
    auto start = runCommand({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                             "stream=start_time", "-of", "csv=p=0", file.string()});
    decoded.audioStart = std::stod(start.output);
    auto sound = runCommand({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:a:0", "-ac", "1", "-f",
                             "f32le", "-"});
    decoded.audio.resize(sound.output.size() / sizeof(float));
    std::memcpy(decoded.audio.data(), sound.output.data(), decoded.audio.size() * sizeof(float));
    return decoded;
}

TEST_F(SessionTest, WhiteFrameAndToneOnsetAtTheSameHostInstantLandTogether) {
    auto session = makeSession();
    prepareAndStart(*session);
    auto black = solidFrame(0);
    auto white = solidFrame(255);
    const double onset = 1.0;  // seconds after the origin
    const std::int64_t onsetSample = 48000;
    // Buffers cut at odd places, so the onset falls inside one.
    std::int64_t position = 0;
    for (int i = 0; i < 60; ++i) {
        double t = i / 30.0 + 0.0004;  // not on the tick grid of the audio
        while (position / 48000.0 < t + 0.05) {
            std::int64_t from = position;
            auto tone = [from, onsetSample](std::int64_t k) {
                std::int64_t n = from + k;
                return n < onsetSample ? 0.0f
                                       : 0.8f * static_cast<float>(std::sin(2 * std::numbers::pi * 1000.0 *
                                                                            static_cast<double>(n) / 48000.0));
            };
            session->deliver(1, audioAt(hostAtSample(position), 941, 2, tone));
            position += 941;
        }
        session->deliver(0, frameAt(host(kOrigin + (i == 30 ? onset : t)), i >= 30 ? white : black));
    }
    session->finishWriting(false);

    Decoded decoded = decode(part());
    ASSERT_EQ(decoded.frameTimes.size(), decoded.frameMeans.size());
    std::optional<double> whiteAt;
    for (std::size_t i = 0; i < decoded.frameMeans.size(); ++i) {
        if (decoded.frameMeans[i] > 128) {
            whiteAt = decoded.frameTimes[i];
            break;
        }
    }
    std::optional<double> toneAt;
    for (std::size_t i = 0; i < decoded.audio.size(); ++i) {
        if (std::fabs(decoded.audio[i]) > 0.2f) {
            toneAt = decoded.audioStart + static_cast<double>(i) / 48000.0;
            break;
        }
    }
    ASSERT_TRUE(whiteAt);
    ASSERT_TRUE(toneAt);
    EXPECT_NEAR(*whiteAt, onset, 0.002);
    EXPECT_LT(std::fabs(*whiteAt - *toneAt), 1.0 / 30) << "white " << *whiteAt << " tone " << *toneAt;
}

TEST_F(SessionTest, ManifestReadByAnotherProcessIsNeverTorn) {
    auto session = makeSession();
    const std::filesystem::path manifestFile = dir() / Manifest::kFileName;
    const std::filesystem::path stopFile = temp / "stop";
    pid_t reader = fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        // The other process: reads the manifest as fast as it can until told to stop.
        int torn = 0, reads = 0;
        while (::access(stopFile.c_str(), F_OK) != 0) {
            if (!Manifest::load(dir())) ++torn;
            ++reads;
        }
        _exit(torn == 0 && reads > 10 ? 0 : 1);
    }
    prepareAndStart(*session);
    for (int i = 0; i < 150; ++i) {
        session->note("note " + std::to_string(i) + std::string(static_cast<std::size_t>(i * 37 % 900), 'x'));
        if (i % 10 == 0) session->pause(host(kOrigin + i));
        if (i % 10 == 5) session->resume(host(kOrigin + i));
    }
    session->finishWriting(false);
    testing::writeText(stopFile, "");
    int status = 0;
    ASSERT_EQ(waitpid(reader, &status, 0), reader);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the reader saw a torn or missing manifest";
    auto manifest = Manifest::load(dir());
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->pauses->size(), 15u);
}

TEST_F(SessionTest, SafeModePlacesSamplesByTheLedger) {
    auto session = makeSession();
    auto gray = solidFrame(60);
    session->deliver(0, frameAt(host(5), gray));  // before the start: dropped and counted
    EXPECT_EQ(session->trackStats()[0].droppedPaused, 1);
    prepareAndStart(*session, 10);
    session->pause(host(12));
    session->resume(host(15));

    session->deliver(0, frameAt(host(10), gray));
    session->deliver(0, frameAt(host(13), gray));  // in the pause
    session->deliver(0, frameAt(host(16), gray));  // recording time 3 s
    // Audio: one buffer straddling the pause start by half, one wholly in the pause.
    const auto at = [](double seconds, std::int64_t samples) {
        return host(seconds) + MediaTime(samples, 48000).convertedTo(kHostTimescale);
    };
    session->deliver(1, audioAt(at(12, -512), 1024));
    session->deliver(1, audioAt(host(13), 1024));
    auto stats = session->trackStats();
    EXPECT_EQ(stats[0].droppedPaused, 2);
    EXPECT_EQ(stats[1].droppedPaused, 1);
    EXPECT_EQ(stats[1].trimmedSamples, 512);
    session->finishWriting(false);

    auto video = packetsOf(part(), "v:0");
    ASSERT_EQ(video.size(), 2u);
    EXPECT_NEAR(video[0].pts, 0.0, 1e-6);
    EXPECT_NEAR(video[1].pts, 3.0, 1e-6);  // tick 270000
}

TEST_F(SessionTest, GapsAreFilledWithSilenceInChunksOfOneSecond) {
    struct Case {
        const char* name;
        bool planar;
        double gapSeconds;
        std::int64_t silenceBuffers;
    };
    const Case cases[] = {
        {"100 ms", false, 0.1, 1},
        {"2.5 s", false, 2.5, 3},
        {"planar 2.5 s", true, 2.5, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir());
        auto session = makeSession();
        prepareAndStart(*session);
        auto buffer = [&](std::int64_t position) {
            AudioData data = AudioData::silence(
                AudioFormat{48000, 2, 32, true, !c.planar}, 1024);
            return SampleBuffer::audio(std::make_shared<const AudioData>(std::move(data)), hostAtSample(position));
        };
        const auto gap = static_cast<std::int64_t>(std::llround(c.gapSeconds * 48000));
        session->deliver(1, buffer(0));
        session->deliver(1, buffer(1024 + gap));
        session->finishWriting(false);
        auto manifest = Manifest::load(dir());
        ASSERT_TRUE(manifest);
        EXPECT_EQ(manifest->stats[1].gapFilledSamples, gap);
        EXPECT_EQ(manifest->stats[1].written, 2 + c.silenceBuffers);
        auto audio = packetsOf(part(), "a:0");
        expectContinuousAudio(audio);
        EXPECT_NEAR(audio.back().pts + audio.back().duration, (2048 + gap) / 48000.0, 1024 / 48000.0 + 1e-3);
    }
}

TEST_F(SessionTest, NaiveModeCountsTimeFromTheFirstSampleAndPausesBySamples) {
    auto session = makeSession(RecordingSession::Mode::naive1001);
    auto gray = solidFrame(60);
    session->deliver(0, frameAt(host(99), gray));  // before the start: dropped, not counted
    EXPECT_EQ(session->trackStats()[0].droppedPaused, 0);
    prepareAndStart(*session);
    for (int i = 0; i < 10; ++i) session->deliver(0, frameAt(host(kOrigin + 0.5 + i / 10.0), gray));
    session->pause(host(0));  // the instant does not matter to this mode
    for (int i = 10; i < 20; ++i) session->deliver(0, frameAt(host(kOrigin + 0.5 + i / 10.0), gray));
    session->resume(host(0));
    for (int i = 20; i < 30; ++i) session->deliver(0, frameAt(host(kOrigin + 0.5 + i / 10.0), gray));
    EXPECT_EQ(session->trackStats()[0].droppedPaused, 10);
    session->finishWriting(false);

    auto manifest = Manifest::load(dir());
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->notes.front(), "mode naive1001");
    auto video = packetsOf(part(), "v:0");
    ASSERT_EQ(video.size(), 20u);
    for (std::size_t i = 0; i < video.size(); ++i) EXPECT_NEAR(video[i].pts, i / 10.0, 1e-4) << i;
}

TEST_F(SessionTest, ManifestAmendmentsAndTimeLineSaves) {
    auto session = makeSession();
    const auto inode = [&] {
        struct stat info{};
        ::stat((dir() / Manifest::kFileName).c_str(), &info);
        return info.st_ino;
    };

    session->setMicDelay(0);
    session->setRecordingID("3F2504E0-4F89-41D3-9A0C-0305E82C3301");
    auto manifest = Manifest::load(dir());
    ASSERT_TRUE(manifest);
    EXPECT_FALSE(manifest->micDelaySeconds);
    EXPECT_EQ(manifest->recordingID, "3F2504E0-4F89-41D3-9A0C-0305E82C3301");
    EXPECT_EQ(manifest->notes, (std::vector<std::string>{
                                   "mode safe", "mic delay 0.000 s (camera latency): applied when the mixed file is made"}));
    session->setMicDelay(0.125);
    session->setRecordingID(std::nullopt);
    manifest = Manifest::load(dir());
    EXPECT_EQ(manifest->micDelaySeconds, 0.125);
    EXPECT_FALSE(manifest->recordingID);

    // A completion that calls the session back (a caller error) runs inline instead of deadlocking.
    std::promise<void> prepared;
    session->prepare([&](double) {
        session->note("called back from the completion");
        prepared.set_value();
    });
    prepared.get_future().wait();
    EXPECT_TRUE(std::filesystem::exists(part()));  // safe mode opens the first part ahead of time
    EXPECT_EQ(Manifest::load(dir())->notes.back(), "called back from the completion");

    struct Step {
        std::function<void()> action;
        bool saves;
    };
    const Step steps[] = {
        {[&] { session->start(host(10)); }, true},
        {[&] { session->pause(host(12)); }, true},
        {[&] { session->pause(host(13)); }, false},
        {[&] { session->resume(host(15)); }, true},
        {[&] { session->resume(host(16)); }, false},
    };
    for (const Step& step : steps) {
        auto before = inode();
        step.action();
        EXPECT_EQ(inode() != before, step.saves);
    }
    session->start(host(50));  // a second start changes nothing
    EXPECT_EQ(session->manifest().hostOrigin, Manifest::HostTime(host(10)));
    EXPECT_EQ(session->recordedSeconds(host(20)), 7);
    session->finishWriting(false);
    manifest = Manifest::load(dir());
    const auto notesStartingWith = [&](const std::string& prefix) {
        return std::count_if(manifest->notes.begin(), manifest->notes.end(),
                             [&](const std::string& n) { return n.starts_with(prefix); });
    };
    EXPECT_EQ(notesStartingWith("start at host "), 1);
    EXPECT_EQ(notesStartingWith("writer opened in "), 1);
}

TEST_F(SessionTest, FolderThatAlreadyHoldsARecordingIsRefused) {
    auto first = makeSession();
    first->finishWriting(false);
    FragmentedWriter::CreateError error{};
    auto second = RecordingSession::create(dir(), smallConfig(), RecordingSession::Mode::safe, &error);
    EXPECT_FALSE(second);
    EXPECT_EQ(error, FragmentedWriter::CreateError::folderInUse);
}

TEST(RecordingSessionDiskWrite, NewestNonEmptyPartFileWins) {
    TempDir temp;
    const auto make = [&](const std::string& name, const std::string& bytes, std::int64_t seconds) {
        testing::writeText(temp / name, bytes);
        timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ::utimensat(AT_FDCWD, (temp / name).c_str(), times, 0);
    };
    EXPECT_FALSE(RecordingSession::lastDiskWrite(temp.path()));
    make("part-0001.mov", "1234", 1000);
    make("part-0002.mov", "", 3000);         // empty
    make("partx.mov", "123456", 4000);       // not a part name
    make("part-0003.mov.tmp", "12", 5000);   // not a part name
    make("notes.txt", "12", 6000);
    auto newest = RecordingSession::lastDiskWrite(temp.path());
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->file, "part-0001.mov");
    EXPECT_EQ(newest->bytes, 4);
    EXPECT_EQ(newest->date, std::chrono::system_clock::time_point(std::chrono::seconds(1000)));

    make("part-0004.mov", "12345678", 2000);
    make("part-0003.mov", "123", 2000);  // equal times: the first name in order wins
    newest = RecordingSession::lastDiskWrite(temp.path());
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->file, "part-0003.mov");
    EXPECT_EQ(newest->bytes, 3);
}

}  // namespace
}  // namespace korvanto
