// The movie player's sound on the test sound server, judged by recording the test sink's monitor: a
// movie whose sound is silent for its first second and a 1 kHz tone after it, while its pictures carry
// their own times. Playing sounds the tone when the picture of 1 s shows (from a seek too), pausing
// silences it at once and playing on brings it back; without a sound server the pictures still play.
#include "platform/media/MoviePlayer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <mutex>

#include "platform/media/MediaTime.h"
#include "platform/sound/SoundOutputs.h"
#include "platform/sound/tests/SoundTestSupport.h"
#include "testsupport/ScopedEnvironment.h"

namespace korvanto {
namespace {

using namespace std::chrono_literals;
using testing::Collector;

// Host times (ns) at which pictures arrived, with their movie times.
struct Shown {
    std::mutex lock;
    std::vector<std::pair<double, std::int64_t>> list;
    void add(const media::RgbaPicture& p) {
        std::lock_guard guard(lock);
        list.emplace_back(p.seconds, hostNow().value);
    }
    // When the first picture at or after `seconds` arrived; -1 when none did.
    std::int64_t arrivalOf(double seconds) {
        std::lock_guard guard(lock);
        for (const auto& [t, at] : list)
            if (t >= seconds - 0.001) return at;
        return -1;
    }
    double latest() {
        std::lock_guard guard(lock);
        return list.empty() ? -1 : list.back().first;
    }
};

// The host time of the first recorded sample louder than `level` after `after` (ns); -1 when none.
std::int64_t onsetAfter(Collector& collected, float level, std::int64_t after = 0) {
    std::lock_guard guard(collected.mutex);
    for (const auto& b : collected.buffers) {
        const auto* f = reinterpret_cast<const float*>(b.audioData()->buffers[0].data());
        for (std::int64_t i = 0; i < b.sampleCount(); ++i) {
            const std::int64_t at = b.presentationTime().value + i * 1'000'000'000 / 48000;
            if (at > after && std::fabs(f[i * b.audioData()->format.channels]) > level) return at;
        }
    }
    return -1;
}

// Channel 0 of the samples recorded between two host times (ns).
std::vector<float> recordedBetween(Collector& collected, std::int64_t from, std::int64_t to) {
    std::lock_guard guard(collected.mutex);
    std::vector<float> out;
    for (const auto& b : collected.buffers) {
        const auto* f = reinterpret_cast<const float*>(b.audioData()->buffers[0].data());
        for (std::int64_t i = 0; i < b.sampleCount(); ++i) {
            const std::int64_t at = b.presentationTime().value + i * 1'000'000'000 / 48000;
            if (at >= from && at < to) out.push_back(f[i * b.audioData()->format.channels]);
        }
    }
    return out;
}

std::int64_t recordedUntil(Collector& collected) {
    std::lock_guard guard(collected.mutex);
    if (collected.buffers.empty()) return 0;
    const auto& b = collected.buffers.back();
    return b.presentationTime().value + b.sampleCount() * 1'000'000'000 / 48000;
}

class MovieSound : public ::testing::Test {
protected:
    void SetUp() override {
        movie_ = dir_ / "tone.mp4";
        const auto made = testing::runCommand(
            {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=160x120:r=30:d=4", "-f", "lavfi", "-i",
             "aevalsrc=if(gte(t\\,1)\\,0.5*sin(2*PI*1000*t)\\,0):s=48000:c=stereo:d=4", "-c:v", "libx264", "-g", "30",
             "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k", "-shortest", movie_.string()});
        ASSERT_EQ(made.exitCode, 0) << made.errors;
        server_ = SoundServer::connect("lumbrevix-movie-sound-test");
        ASSERT_TRUE(server_);
    }

    // Opens the movie with the sound server's output and records the test sink's monitor.
    void openAndListen() {
        RecordRequest request;
        request.source = "lumbrevix_test_out.monitor";
        request.onBuffer = [this](const SampleBuffer& b) { heard_.add(b); };
        request.fragment = 10ms;
        recording_ = server_->record(request);
        ASSERT_TRUE(recording_);
        testing::restartTestSink(*server_);
        player_ = media::MoviePlayer::open(movie_);
        ASSERT_TRUE(player_);
        player_->setSoundOutput(makeSoundOutput("Lumbrevix test preview"));
        player_->start([this](media::RgbaPicture p) { shown_.add(p); }, 80, 60);
        ASSERT_TRUE(testing::eventually([&] { return shown_.latest() >= 0; }, 3s));
    }

    // Waits until the monitor has recorded up to host time `at` (ns).
    bool recordedPast(std::int64_t at) {
        return testing::eventually([&] { return recordedUntil(heard_) > at; }, 3s);
    }

    testing::TempDir dir_;
    std::filesystem::path movie_;
    std::unique_ptr<SoundServer> server_;
    std::unique_ptr<SoundRecording> recording_;
    Collector heard_;
    Shown shown_;
    std::unique_ptr<media::MoviePlayer> player_;
};

TEST_F(MovieSound, TheToneSoundsWithItsPictureAlsoAfterASeek) {
    openAndListen();
    player_->seek(0.4);
    ASSERT_TRUE(testing::eventually([&] { return std::fabs(shown_.latest() - 0.4) < 0.04; }, 3s));
    const std::int64_t started = hostNow().value;
    player_->play();
    ASSERT_TRUE(testing::eventually([&] { return shown_.latest() >= 1.5; }, 5s));
    ASSERT_TRUE(recordedPast(hostNow().value));
    EXPECT_TRUE(player_->soundPlaying());
    const std::int64_t onset = onsetAfter(heard_, 0.1f, started);
    const std::int64_t picture = shown_.arrivalOf(1.0);
    ASSERT_GT(onset, 0) << "no tone came out";
    ASSERT_GT(picture, 0);
    // The tone begins 0.6 s of movie after the seek, and its picture shows when it is heard.
    EXPECT_NEAR((onset - started) / 1e9, 0.6, 0.25);
    EXPECT_LT(std::llabs(onset - picture), 60'000'000) << "sound " << onset << ", picture " << picture;
}

TEST_F(MovieSound, PausingSilencesTheSoundAndPlayingBringsItBack) {
    openAndListen();
    player_->seek(1.2);
    player_->play();
    ASSERT_TRUE(testing::eventually([&] { return shown_.latest() >= 1.8; }, 5s));
    const std::int64_t playing = hostNow().value;
    player_->pause();
    const std::int64_t paused = hostNow().value;
    EXPECT_TRUE(testing::eventually([&] { return !player_->soundPlaying(); }, 3s));
    const double pausedAt = shown_.latest();
    ASSERT_TRUE(recordedPast(paused + 600'000'000));
    EXPECT_GT(testing::bestToneAmplitude(recordedBetween(heard_, playing - 400'000'000, playing), 1000), 0.3);
    // What the server had buffered (0.1 s) may still sound just after the pause; nothing after that.
    const auto after = recordedBetween(heard_, paused + 200'000'000, paused + 600'000'000);
    ASSERT_GT(after.size(), 9000u);
    EXPECT_LT(testing::peakOf(after), 0.01);
    EXPECT_NEAR(shown_.latest(), pausedAt, 0.001) << "the picture stands still with the sound";

    const std::int64_t resumed = hostNow().value;
    player_->play();
    ASSERT_TRUE(testing::eventually([&] { return shown_.latest() >= pausedAt + 0.5; }, 5s));
    ASSERT_TRUE(recordedPast(hostNow().value));
    const auto back = recordedBetween(heard_, resumed + 200'000'000, hostNow().value);
    EXPECT_GT(testing::bestToneAmplitude(back, 1000), 0.3);
}

TEST_F(MovieSound, WithoutASoundServerThePicturesPlaySilent) {
    testing::ScopedEnvironment noServer;
    noServer.set("PULSE_SERVER", "unix:/nonexistent/lumbrevix-no-server");
    auto player = media::MoviePlayer::open(movie_);
    ASSERT_TRUE(player);
    player->setSoundOutput(makeSoundOutput("Lumbrevix test preview"));
    Shown shown;
    player->start([&](media::RgbaPicture p) { shown.add(p); }, 80, 60);
    player->play();
    const auto begun = std::chrono::steady_clock::now();
    ASSERT_TRUE(testing::eventually([&] { return shown.latest() >= 1.0; }, 5s));
    EXPECT_FALSE(player->soundPlaying());
    // Pictures keep their pace: a second of movie takes about a second.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 2s);
}

}  // namespace
}  // namespace korvanto
