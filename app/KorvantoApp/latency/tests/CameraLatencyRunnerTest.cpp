// The camera-latency runner on a fake clock: a camera that sees the flash windows (or the hands) a set
// time late, a microphone fed on the same clock, and windows that record what they were asked to show.
#include "app/KorvantoApp/latency/CameraLatencyRunner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "app/KorvantoApp/text/Localizer.h"
#include "platform/exec/Executor.h"
#include "platform/media/SampleBuffer.h"
#include "platform/sound/SoundServer.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

using Kind = CameraLatencyRunner::Phase::Kind;

class TestCamera final : public CameraStream {
public:
    TestCamera() : CameraStream("cam") {}
    void stop() override { stopped = true; }
    void show(std::uint8_t grey, std::int64_t hostNs) {
        auto picture = std::make_shared<VideoFrame>(VideoFrame::make(64, 36, PixelFormat::bgra));
        std::fill(picture->planes[0].begin(), picture->planes[0].end(), grey);
        deliver({picture, hostNs});
    }
    void fail(CameraError error) { end(error); }
    bool stopped = false;
};

class TestWindows final : public LatencyWindows {
public:
    explicit TestWindows(Clock& clock) : clock_(clock) {}
    void openFlash(const std::string&) override { flashOpen = true; }
    double paint(bool isWhite) override {
        white = isWhite;
        const double t = clock_.nowSeconds();
        (isWhite ? whiteAt : blackAt).push_back(t);
        return t;
    }
    void showCue(const std::string& big, const std::string& small) override { cues.emplace_back(big, small); }
    void closeAll() override {
        flashOpen = false;
        ++closed;
    }
    bool flashOpen = false;
    bool white = false;
    int closed = 0;
    std::vector<double> whiteAt, blackAt;
    std::vector<std::pair<std::string, std::string>> cues;

private:
    Clock& clock_;
};

class TestMicrophone final : public SoundRecording {
public:
    void stop() override { stopped = true; }
    std::int64_t framesDelivered() const override { return 0; }
    bool stopped = false;
};

class CameraLatencyRunnerTest : public ::testing::Test {
protected:
    CameraLatencyRunnerTest() {
        main = ManualExecutor::make();
        scope = std::make_unique<MainExecutor::Scope>(main);
        clock = main->fakeClock();
        windows = std::make_shared<TestWindows>(*clock);
    }

    std::shared_ptr<CameraLatencyRunner> makeRunner() {
        CameraLatencyRunner::Facilities f;
        f.openCamera = [this](const std::string& uid) -> CameraOpenResult {
            opened.push_back(uid);
            if (cameraError) return {nullptr, cameraError};
            camera = std::make_shared<TestCamera>();
            return {camera, std::nullopt};
        };
        f.openMicrophone = [this](const std::optional<std::string>&, MicrophoneBuffers onBuffer) -> MicrophoneOpen {
            if (!micWorks) return {};
            micBuffers = std::move(onBuffer);
            auto stream = std::make_unique<TestMicrophone>();
            mic = stream.get();
            return {std::move(stream), false};
        };
        f.windows = windows;
        f.defaults = &defaults;
        f.logsFolder = logs.path();
        f.random01 = [] { return 0.5; };
        return CameraLatencyRunner::make(std::move(f));
    }

    // Runs the fake clock for `seconds`, 30 camera pictures a second: white while the windows were
    // white `delay` seconds earlier. Claps: 10 ms of loud sound at each time in `claps`, the picture
    // moving for 0.2 s up to `delay` after it.
    void run(double seconds, double delay, std::vector<double> claps = {}) {
        const double end = clock->nowSeconds() + seconds;
        double nextFrame = clock->nowSeconds();
        while (clock->nowSeconds() < end) {
            const double now = clock->nowSeconds();
            if (micBuffers && !mic->stopped) {
                std::vector<float> samples(480, 0.0005f);
                for (double c : claps)
                    if (now >= c && now < c + 0.01) std::fill(samples.begin(), samples.end(), 0.5f);
                micBuffers(SampleBuffer::audio(std::make_shared<AudioData>(AudioData::fromFloat(samples, 1)),
                                               MediaTime::fromSeconds(now, 1000000000)));
            }
            if (now >= nextFrame && camera) {
                bool lit = false;
                for (std::size_t i = 0; i < windows->whiteAt.size(); ++i) {
                    const double on = windows->whiteAt[i] + delay;
                    const double off = i < windows->blackAt.size() ? windows->blackAt[i] + delay : 1e9;
                    lit = lit || (now >= on && now < off);
                }
                std::uint8_t grey = lit ? 200 : 30;
                for (double c : claps)
                    if (now > c + delay - 0.2 && now <= c + delay) grey = (int(now * 30) % 2) ? 250 : 0;
                camera->show(grey, std::llround(now * 1e9));
                nextFrame += 1.0 / 30;
            }
            clock->advance(std::chrono::milliseconds(10));
        }
    }

    std::optional<double> stored(const std::string& uid = "cam") { return CameraLatencyStore(defaults).ms(uid); }

    std::shared_ptr<ManualExecutor> main;
    std::unique_ptr<MainExecutor::Scope> scope;
    FakeClock* clock = nullptr;
    std::shared_ptr<TestWindows> windows;
    MemoryDefaultsStore defaults;
    testing::TempDir logs;
    std::shared_ptr<TestCamera> camera;
    std::optional<CameraError> cameraError;
    std::vector<std::string> opened;
    bool micWorks = true;
    MicrophoneBuffers micBuffers;
    TestMicrophone* mic = nullptr;
};

TEST_F(CameraLatencyRunnerTest, FlashMeasurementFindsTheDelayAndStoresIt) {
    auto runner = makeRunner();
    int phaseChanges = 0;
    QObject::connect(runner.get(), &CameraLatencyRunner::phaseChanged, [&] { ++phaseChanges; });
    runner->runFlash("cam");
    EXPECT_EQ(runner->phase().kind, Kind::running);
    EXPECT_TRUE(windows->flashOpen);
    run(20, 0.1);

    // Black for 2 s, then six flashes of 0.8 s, 1.2 s + U(0, 0.6) apart (here U = 0.3).
    ASSERT_EQ(windows->whiteAt.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(windows->whiteAt[i], 2.0 + 2.3 * i, 0.011) << i;
        EXPECT_NEAR(windows->blackAt[i] - windows->whiteAt[i], 0.8, 0.011) << i;
    }
    EXPECT_FALSE(windows->flashOpen);
    EXPECT_EQ(runner->phase().kind, Kind::done) << runner->phase().text;
    ASSERT_TRUE(stored().has_value());
    EXPECT_NEAR(*stored(), 100, 20);
    EXPECT_EQ(defaults.object("cameraLatency.method.cam"), DefaultsValue("flash"));
    EXPECT_NE(runner->phase().text.find(std::to_string(std::llround(*stored()))), std::string::npos);
    EXPECT_EQ(phaseChanges, 2);
}

TEST_F(CameraLatencyRunnerTest, CancelClosesEverythingStoresNothingAndTheTaskStaysQuiet) {
    auto runner = makeRunner();
    runner->runFlash("cam");
    run(3, 0.1);
    auto* camera = this->camera.get();
    runner->cancel();
    EXPECT_FALSE(windows->flashOpen);
    EXPECT_EQ(runner->phase(), (CameraLatencyRunner::Phase{Kind::failed, "Mõõtmine katkestati."}));
    this->camera.reset();  // no pictures after the cancel
    run(20, 0.1);
    EXPECT_EQ(runner->phase().text, "Mõõtmine katkestati.");
    EXPECT_LE(windows->whiteAt.size(), 1u);
    EXPECT_FALSE(stored().has_value());
    (void)camera;
}

TEST_F(CameraLatencyRunnerTest, StartFailuresAndASecondRunWhileRunning) {
    cameraError = CameraError::denied;
    auto runner = makeRunner();
    runner->runFlash("cam");
    EXPECT_EQ(runner->phase().kind, Kind::failed);
    EXPECT_NE(runner->phase().text.find("Kaamera luba puudub"), std::string::npos);
    EXPECT_FALSE(windows->flashOpen);

    cameraError = CameraError::busy;
    runner->runFlash("cam");
    EXPECT_EQ(runner->phase().text, "Kaamera on hõivatud.");

    cameraError.reset();
    micWorks = false;
    runner->runClap("cam", std::nullopt);
    EXPECT_EQ(runner->phase().text, "Mikrofoni ei õnnestunud avada.");

    // A clap measurement runs; a flash measurement asked for now is ignored.
    micWorks = true;
    runner->runClap("cam", std::nullopt);
    ASSERT_EQ(runner->phase().kind, Kind::running);
    opened.clear();
    runner->runFlash("cam");
    EXPECT_TRUE(opened.empty());
    EXPECT_FALSE(windows->flashOpen);
    EXPECT_EQ(windows->cues.front(), (std::pair<std::string, std::string>{"3", "Valmistu plaksutama — käed kaamera pildis"}));
}

TEST_F(CameraLatencyRunnerTest, ClapMeasurementStoresTheDelayAndWritesDiagnostics) {
    auto runner = makeRunner();
    runner->runClap("cam", std::nullopt);
    run(12, 0.12, {4.0, 6.0, 8.0});
    EXPECT_EQ(runner->phase().kind, Kind::done) << runner->phase().text;
    ASSERT_TRUE(stored().has_value());
    EXPECT_NEAR(*stored(), 120, 35);
    EXPECT_EQ(windows->cues.back(), (std::pair<std::string, std::string>{"Plaksuta!", "3 korda, umbes sekundi vahega · 1 s"}));
    EXPECT_TRUE(mic->stopped);

    std::ifstream file(logs.path() / CameraLatencyRunner::diagnosticsFileName);
    ASSERT_TRUE(file.good());
    const nlohmann::json diagnostics = nlohmann::json::parse(file);
    EXPECT_EQ(diagnostics["onsets"].size(), 3u);
    EXPECT_EQ(diagnostics["contacts"].size(), diagnostics["onsets"].size());
    EXPECT_EQ(diagnostics["hop"], 0.01);
}

TEST_F(CameraLatencyRunnerTest, ASilentMicrophoneGivesItsTextAndNoDiagnostics) {
    auto runner = makeRunner();
    runner->runClap("cam", std::nullopt);
    micBuffers = {};  // the source delivers nothing
    run(12, 0.12);
    EXPECT_EQ(runner->phase(), (CameraLatencyRunner::Phase{Kind::failed, "Mikrofonist ei tulnud heli."}));
    EXPECT_FALSE(std::filesystem::exists(logs.path() / CameraLatencyRunner::diagnosticsFileName));
    EXPECT_FALSE(stored().has_value());
}

TEST_F(CameraLatencyRunnerTest, ACameraLostMidRunFailsWithItsText) {
    auto runner = makeRunner();
    runner->runFlash("cam");
    run(3, 0.1);
    camera->fail(CameraError::unreadable);
    main->runPending();
    EXPECT_EQ(runner->phase(), (CameraLatencyRunner::Phase{Kind::failed, "Kaamera pilti ei saa lugeda."}));
    EXPECT_FALSE(windows->flashOpen);
}

TEST(CameraLatencyRunnerText, ANegativeDelayIsReportedAsZero) {
    Localizer::shared().setLanguage("et");
    EXPECT_EQ(CameraLatencyRunner::resultText({-12, 3.4, 3, 3, {}}),
              "Kaamera pilt jääb helist maha 0 ms (±3 ms, 3 mõõtmist). Mikrofon nihutatakse salvestuses selle võrra "
              "hilisemaks.");
}

}  // namespace
}  // namespace korvanto
