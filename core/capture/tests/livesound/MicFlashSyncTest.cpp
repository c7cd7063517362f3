// The microphone track lines up with the picture: a flash on the screen and the onset of a tone on the
// microphone, given at the same host instant, land at the same time in the recorded file.
#include <gtest/gtest.h>

#include <pulse/simple.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <sstream>

#include "core/capture/CaptureEngine.h"
#include "core/session/Manifest.h"
#include "core/capture/tests/live/PaintingClient.h"
#include "platform/sound/tests/SoundTestSupport.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kRate = 48000;
constexpr double kToneAmplitude = 0.4;

// Plays into a sink through a short playback buffer: silence, then from the host instant `at` on a
// 1 kHz sine starting at phase 0. Before each 5 ms block is written the stream's latency (what is
// written but not yet played, plus the sink's own) tells the host instant its first sample will play;
// the tone starts at the sample that falls on `at`, and toneStart() is the instant that sample was due.
class TimedTone {
public:
    explicit TimedTone(const std::string& sink) {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 1};
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(kRate / 50 * sizeof(float));  // 20 ms
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(kBlock * sizeof(float));
        attr.fragsize = static_cast<std::uint32_t>(-1);
        int error = 0;
        pa_ = pa_simple_new(nullptr, "Lumbrevix test tone", PA_STREAM_PLAYBACK, sink.c_str(), "timed tone", &spec,
                            nullptr, &attr, &error);
        if (!pa_) return;
        thread_ = std::thread([this] { run(); });
    }
    ~TimedTone() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
        if (pa_) pa_simple_free(pa_);
    }
    TimedTone(const TimedTone&) = delete;
    TimedTone& operator=(const TimedTone&) = delete;

    bool ok() const { return pa_ != nullptr; }
    // Sets the host instant the tone starts at (until then: none).
    void startAt(double hostSeconds) { at_ = hostSeconds; }
    // The host instant the first tone sample was due to play; NaN before it was written.
    double toneStart() const { return toneStart_.load(); }
    // The stream's reported latency when that sample was placed, in seconds.
    double latencyAtStart() const { return latencyAtStart_.load(); }
    // How long the latency reading took (the placement is uncertain by that much), in seconds.
    double uncertainty() const { return uncertainty_.load(); }
    // How much later than placed the block holding the onset was found to end once written (a stream
    // that ran dry on a busy machine), in seconds.
    double slip() const { return slip_.load(); }

private:
    static constexpr int kBlock = kRate / 200;  // 5 ms

    void run() {
        std::vector<float> block(kBlock);
        std::int64_t toneFrame = -1;  // frames of tone written so far; -1 before the onset
        bool checkSlip = false;
        while (running_) {
            int error = 0;
            const double before = hostNowSeconds();
            const pa_usec_t latency = pa_simple_get_latency(pa_, &error);
            const double now = hostNowSeconds();
            const double firstPlays = now + static_cast<double>(latency) / 1e6;
            const double at = at_.load();
            for (int i = 0; i < kBlock; ++i) {
                if (toneFrame < 0 && firstPlays + static_cast<double>(i) / kRate >= at) {
                    toneFrame = 0;
                    latencyAtStart_ = static_cast<double>(latency) / 1e6;
                    uncertainty_ = now - before;
                    toneStart_ = firstPlays + static_cast<double>(i) / kRate;
                    checkSlip = true;
                }
                block[static_cast<std::size_t>(i)] =
                    toneFrame < 0 ? 0.0f
                                  : static_cast<float>(kToneAmplitude *
                                                       std::sin(2 * M_PI * 1000.0 * double(toneFrame++) / kRate));
            }
            if (pa_simple_write(pa_, block.data(), block.size() * sizeof(float), &error) < 0) return;
            if (checkSlip) {
                // Written in time, the block ends where its start was placed plus its length; a stream
                // that ran dry meanwhile plays it later.
                checkSlip = false;
                const pa_usec_t after = pa_simple_get_latency(pa_, &error);
                slip_ = hostNowSeconds() + static_cast<double>(after) / 1e6 - (firstPlays + double(kBlock) / kRate);
            }
        }
    }

    std::atomic<double> at_{INFINITY};
    pa_simple* pa_ = nullptr;
    std::atomic<bool> running_{true};
    std::atomic<double> toneStart_{NAN};
    std::atomic<double> latencyAtStart_{NAN};
    std::atomic<double> uncertainty_{NAN};
    std::atomic<double> slip_{NAN};
    std::thread thread_;
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

// The time of the first video frame whose pixel at (x, y) is white, from the file's own timestamps.
std::optional<double> firstWhiteFrame(const fs::path& file, int x, int y) {
    auto times = lines(testing::runCommand({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                            "frame=best_effort_timestamp_time", "-of", "csv=p=0", file.string()})
                           .output);
    auto pixels = testing::runCommand({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:v:0", "-fps_mode",
                                       "passthrough", "-vf", "crop=2:2:" + std::to_string(x) + ":" + std::to_string(y),
                                       "-f", "rawvideo", "-pix_fmt", "rgb24", "-"})
                      .output;
    if (pixels.size() != times.size() * 12) {
        ADD_FAILURE() << times.size() << " frame times but " << pixels.size() / 12 << " decoded frames";
        return std::nullopt;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(pixels.data());
    for (std::size_t i = 0; i < times.size(); ++i)
        if (p[12 * i] > 200 && p[12 * i + 1] > 200 && p[12 * i + 2] > 200) return std::stod(times[i]);
    return std::nullopt;
}

// The time of the first sample of audio stream `index` louder than `threshold`: the stream's start
// time plus the sample's position in the decoded stream.
std::optional<double> firstLoudSample(const fs::path& file, int index, double threshold) {
    const std::string stream = "a:" + std::to_string(index);
    auto start = lines(testing::runCommand({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                                            "stream=start_time", "-of", "csv=p=0", file.string()})
                           .output);
    auto pcm = testing::runCommand({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:" + stream, "-ac", "1",
                                    "-ar", std::to_string(kRate), "-f", "f32le", "-"})
                   .output;
    if (start.empty()) return std::nullopt;
    std::vector<float> samples(pcm.size() / 4);
    std::memcpy(samples.data(), pcm.data(), samples.size() * 4);
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (std::fabs(samples[i]) > threshold) return std::stod(start[0]) + static_cast<double>(i) / kRate;
    return std::nullopt;
}

TEST(MicFlashSync, AToneOnTheMicrophoneAndAFlashOnTheScreenAtTheSameInstantLineUpInTheFile) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY (run under scripts/with-test-services.sh)";
    testing::TempDir dir;
    auto server = SoundServer::connect("lumbrevix-test");
    ASSERT_NE(server, nullptr);
    const auto micModule = server->loadModule("module-null-sink", "sink_name=test_flash_mic");
    ASSERT_TRUE(micModule);
    struct Unload {
        SoundServer& s;
        std::uint32_t m;
        ~Unload() { s.unloadModule(m); }
    } unload{*server, *micModule};

    PaintingClient client;
    const xcb_window_t w = client.createWindow(0, 0, 1920, 1080, 0x000000);
    client.animate(w, 0, 0x000000);

    // The player starts (silent) before the recording, so the microphone carries a steady stream; the
    // tone's instant is fixed from the recording's origin, known once the start returns.
    TimedTone tone("test_flash_mic");
    ASSERT_TRUE(tone.ok());
    testing::restartTestSink(*server, "test_flash_mic");
    CaptureEngine engine;
    CaptureOptions o;
    o.target = CaptureTarget::display();
    o.showsCursor = false;
    o.maxWidth = 640;  // small frames: quick to encode and to decode again on a busy machine
    o.systemAudio = false;
    o.microphoneUID = "test_flash_mic.monitor";
    o.assembleTracksFile = true;
    const fs::path session = dir / "rec";
    ASSERT_FALSE(engine.start(session, o));
    auto manifest = Manifest::load(session);
    ASSERT_TRUE(manifest && manifest->hostOrigin);
    const double origin = double(manifest->hostOrigin->value) / double(manifest->hostOrigin->timescale);
    const double flashAt = origin + 1.5;
    tone.startAt(flashAt);
    client.flashAt(w, 0x000000, 0xFFFFFF, flashAt);
    std::this_thread::sleep_until(std::chrono::steady_clock::now() +
                                  std::chrono::duration<double>(flashAt + 1.2 - hostNowSeconds()));
    auto result = engine.stop(std::nullopt, true);
    client.stopAnimation();
    client.destroy(w);
    const double flashDrawn = client.flashDrawn();
    const double toneStart = tone.toneStart();
    ASSERT_TRUE(std::isfinite(flashDrawn));
    ASSERT_TRUE(std::isfinite(toneStart));

    ASSERT_TRUE(result.tracks);
    const auto video = firstWhiteFrame(*result.tracks, 320, 180);
    const auto audio = firstLoudSample(*result.tracks, 0, kToneAmplitude / 4);
    ASSERT_TRUE(video) << "the flash is in the picture";
    ASSERT_TRUE(audio) << "the tone is on the microphone track";

    // Each onset's lateness in the file against the host instant it was given at (relative to the
    // origin). The picture changed between the flash's request and the server's answer: its lateness
    // is taken against the answer, which makes it at most `drawing` too small. The sound's is taken
    // against the instant its first sample was due, moved by the slip of its block; that instant is
    // known to within the time one latency reading took.
    const double flashSent = client.flashSent();
    const double drawing = flashDrawn - flashSent;
    const double toneDue = toneStart + tone.slip();
    const double reading = tone.uncertainty();
    const double videoLate = *video - (flashDrawn - origin);
    const double audioLate = *audio - (toneDue - origin);
    const double frame = 1.0 / double(o.fps);
    const double offset = videoLate - audioLate;
    std::printf("flash asked %.4f s after its instant, drawn %.4f s later; tone due %.4f s after it "
                "(stream latency %.4f s, block slip %.4f s, reading %.4f s)\n",
                flashSent - flashAt, drawing, toneDue - flashAt, tone.latencyAtStart(), tone.slip(), reading);
    std::printf("video onset %.4f s (late %.4f), audio onset %.4f s (late %.4f), video - audio %.4f s\n", *video,
                videoLate, *audio, audioLate, offset);
    // The picture can show the flash only in the first frame grabbed after it: up to one frame period
    // later than the sound by sampling alone. Beyond that the two may differ by 40 ms either way; the
    // test's own uncertainty about when it gave each onset is given to the recording.
    EXPECT_GE(offset + drawing + reading, -0.040);
    EXPECT_LE(offset - reading, 0.040 + frame);
}

}  // namespace
}  // namespace korvanto
