// A take of three files on the live display and sound server, each file recording the sound of its own
// application: two players of different tones and one application that never plays. ffmpeg decodes
// each delivered file and judges which tone it holds; the controller's done notes name the silent file.
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "app/KorvantoApp/controller/RecorderModel.h"
#include "app/KorvantoApp/engines/LiveEnvironment.h"
#include "app/KorvantoApp/controller/livetests/RealTimeWait.h"
#include "platform/exec/Executor.h"
#include "platform/sound/tests/SoundTestSupport.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;

// Channel 0 of the file's first audio stream, as 48 kHz float.
std::vector<float> decodedAudio(const fs::path& file) {
    auto r = testing::runCommand({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:a:0", "-af", "pan=mono|c0=c0",
                                  "-ar", "48000", "-f", "f32le", "-"});
    std::vector<float> out(r.output.size() / 4);
    std::memcpy(out.data(), r.output.data(), out.size() * 4);
    return out;
}

double durationOf(const fs::path& file) {
    const auto probe = testing::probeMedia(file);
    return probe ? std::stod((*probe)["format"]["duration"].get<std::string>()) : 0;
}

class LiveTakeSoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY (run under scripts/with-test-services.sh)";
        server = SoundServer::connect("lumbrevix-take-test");
        ASSERT_NE(server, nullptr);
        settings.countdown.set(0);
        settings.saveFolder.set(dir.path() / "save");
        settings.mode.set(RecordMode::display);
        model->trackLengthsOverride = nullptr;
        model->refreshDisplays();
        ASSERT_FALSE(model->displays().empty());
        model->micChoice.set(MicChoice::none());
    }
    // Waits until `done`, for at most `seconds` of real time: the main executor's clock follows real time
    // (the take's start polls on it) and the controller ticks every 0.1 s of it, as its timer does in the
    // application.
    bool waitFor(const std::function<bool()>& done, double seconds) {
        return testing::followRealTime(*main, done, seconds, [this] { model->tick(); });
    }

    std::shared_ptr<ManualExecutor> main = ManualExecutor::make();
    MainExecutor::Scope scope{main};
    testing::TempDir dir;
    MemoryDefaultsStore defaults;
    AppSettings settings{defaults};
    std::unique_ptr<SoundServer> server;
    std::shared_ptr<RecorderModel> model =
        RecorderModel::make(std::make_shared<LiveEnvironment>(), Storage(dir.path() / "save"), &settings, false);
};

TEST_F(LiveTakeSoundTest, EachFileHoldsItsOwnApplicationsSoundAndTheSilentOneIsNamed) {
    auto a = testing::playAs(testing::makeTone(dir, 440, 30, 0.4), "PlayerA", "test.a");
    auto b = testing::playAs(testing::makeTone(dir, 880, 30, 0.4), "PlayerB", "test.b");
    ASSERT_TRUE(testing::eventually([&] { return testing::appWithId(*server, "test.a") && testing::appWithId(*server, "test.b"); }, std::chrono::seconds(3)));
    testing::restartTestSink(*server);

    // File 1: the display with A; file 2: an area with B; file 3: an area with an application that
    // never plays.
    model->systemAudio.set(true);
    model->systemAudioApps.set({"test.a"});
    const std::uint32_t display = *model->selectedDisplay();
    for (const char* app : {"test.b", "test.silent"}) {
        ASSERT_TRUE(model->addTakeSource(TakeSourceKind::area(SavedArea{display, {100, 100, 320, 200}})));
        model->setTakeAudio(model->extraSources().back().id, TakeAudio::only({app}));
    }
    ASSERT_EQ(model->takeSources().size(), 3u);

    auto starting = spawn(model->record(), whileAlive(model->weak()));
    ASSERT_TRUE(waitFor([&] { return starting.isDone(); }, 40)) << model->startWaitText().value_or("");
    ASSERT_EQ(model->phase(), Phase::recording()) << model->errorMessage().value_or("");
    ASSERT_TRUE(model->takeWarnings().empty()) << model->takeWarnings().front();
    waitFor([] { return false; }, 4.0);
    auto stopping = spawn(model->stop(), whileAlive(model->weak()));
    ASSERT_TRUE(waitFor([&] { return stopping.isDone(); }, 90));
    ASSERT_EQ(model->phase().kind, Phase::Kind::done) << model->errorMessage().value_or("");
    const Delivered delivered = *model->phase().delivered;
    ASSERT_EQ(delivered.takeFiles.size(), 2u);

    // ffmpeg judges the sound of each file: its own tone, 30 dB above the other's; the third is silent.
    const std::vector<float> one = decodedAudio(delivered.url);
    const std::vector<float> two = decodedAudio(delivered.takeFiles[0]);
    const std::vector<float> three = decodedAudio(delivered.takeFiles[1]);
    ASSERT_GT(one.size(), 48000u);
    ASSERT_GT(two.size(), 48000u);
    ASSERT_GT(three.size(), 48000u);
    const double oneA = testing::toneAmplitude(one, 440), oneB = testing::toneAmplitude(one, 880);
    const double twoA = testing::toneAmplitude(two, 440), twoB = testing::toneAmplitude(two, 880);
    std::printf("file 1: 440 Hz %.4f, 880 Hz %.4f; file 2: 440 Hz %.4f, 880 Hz %.4f; file 3 peak %.5f\n", oneA, oneB,
                twoA, twoB, testing::peakOf(three));
    EXPECT_GT(testing::bestToneAmplitude(one, 440), 0.2);
    EXPECT_LT(oneB, oneA / 31.6);
    EXPECT_GT(testing::bestToneAmplitude(two, 880), 0.2);
    EXPECT_LT(twoA, twoB / 31.6);
    EXPECT_LT(testing::peakOf(three), 0.01);

    // The three files begin and end together.
    const double d1 = durationOf(delivered.url), d2 = durationOf(delivered.takeFiles[0]),
                 d3 = durationOf(delivered.takeFiles[1]);
    std::printf("take durations: %.3f s, %.3f s, %.3f s\n", d1, d2, d3);
    EXPECT_GT(d1, 3.0);
    EXPECT_NEAR(d1, d2, 0.1);
    EXPECT_NEAR(d1, d3, 0.1);

    // Only file 3 is named as silent in the done notes.
    const auto& lines = model->takeWarnings();
    auto starts = [&](const std::string& prefix) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    };
    EXPECT_EQ(starts("Fail 3: salvestuse ajal ei tulnud heli"), 1) << ::testing::PrintToString(lines);
    EXPECT_EQ(starts("Fail 1:"), 0);
    EXPECT_EQ(starts("Fail 2:"), 0);
}

}  // namespace
}  // namespace korvanto
