#include "app/KorvantoApp/engines/RecorderEngine.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/KorvantoApp/engines/testing/FakeEngine.h"
#include "platform/exec/Executor.h"

namespace korvanto {
namespace {

TEST(MicSignal, ReportedTextsMapExactly) {
    struct Case {
        std::optional<std::string> reported;
        MicSignal expected;
    };
    const std::vector<Case> cases = {
        {"signal", MicSignal::signal}, {"zeros", MicSignal::zeros},     {"none", MicSignal::noBuffers},
        {"stalled", MicSignal::stalled}, {std::nullopt, MicSignal::unknown}, {"Signal", MicSignal::unknown},
        {"", MicSignal::unknown},        {"noBuffers", MicSignal::unknown},
    };
    for (const auto& c : cases) {
        auto reported = c.reported ? std::optional<std::string_view>(*c.reported) : std::nullopt;
        EXPECT_EQ(micSignalFromReported(reported), c.expected) << c.reported.value_or("(absent)");
    }
}

TEST(EngineLevels, EqualOnlyWhenBothFieldsCompareEqual) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ((EngineLevels{0.5f, 0.25f}), (EngineLevels{0.5f, 0.25f}));
    EXPECT_NE((EngineLevels{0.5f, 0.25f}), (EngineLevels{0.5f, 0.3f}));
    EXPECT_NE((EngineLevels{nan, 0}), (EngineLevels{nan, 0}));
    EXPECT_NE((EngineLevels{0, nan}), (EngineLevels{0, nan}));
}

// An engine with only the required operations: the optional ones fall back.
class MinimalEngine final : public RecorderEngine {
public:
    std::vector<std::string> calls;
    Task<void> start(std::filesystem::path, CaptureOptions) override { co_return; }
    void pause() override { calls.push_back("pause"); }
    void resume() override { calls.push_back("resume"); }
    Task<EngineFiles> stop() override { co_return EngineFiles{}; }
    double elapsedSeconds() override { return 0; }
    EngineLevels levels() override { return {}; }
    std::optional<std::string> streamError() override { return std::nullopt; }
    std::optional<std::chrono::system_clock::time_point> lastDiskWrite() override { return std::nullopt; }
};

TEST(RecorderEngine, OptionalOperationsFallBackAndAnEngineWithoutMicReportsUnknown) {
    MinimalEngine minimal;
    RecorderEngine& engine = minimal;
    auto click = MediaTime::fromSeconds(12.5, 1000);
    engine.pause(click);
    engine.resume(click);
    engine.stopClick(click);  // pauses, so nothing after the click is kept
    engine.cancelStart();
    engine.releaseStart(click);
    EXPECT_EQ(minimal.calls, (std::vector<std::string>{"pause", "resume", "pause"}));
    EXPECT_FALSE(engine.recorderLost());
    EXPECT_FALSE(engine.supportsStartGate());
    EXPECT_EQ(engine.startReadyAt(), std::nullopt);
    EXPECT_EQ(engine.assemblyProgress(), std::nullopt);
    EXPECT_EQ(engine.recordedSecondsAtStop(), std::nullopt);
    EXPECT_EQ(micSignalOf(engine), MicSignal::unknown);

    testing::FakeEngine fake;
    fake.mic = MicSignal::zeros;
    EXPECT_EQ(micSignalOf(fake), MicSignal::zeros);
}

TEST(EngineError, HelperErrorsBecomeCaptureErrorsWhereTheyAreOnes) {
    auto permission = EngineError::fromRemote(RemoteError{"noScreenPermission", "whatever"});
    ASSERT_TRUE(permission.captureError());
    EXPECT_EQ(permission.captureError()->kind, CaptureError::Kind::noScreenPermission);

    auto failed = EngineError::fromRemote(RemoteError{"captureFailed", "?"});
    ASSERT_TRUE(failed.captureError());
    EXPECT_EQ(failed.captureError()->detail, "?");
    EXPECT_EQ(failed.description(), CaptureError::failed("?").description());

    auto other = EngineError::fromRemote(RemoteError{"diskFull", "Ketas on täis."});
    EXPECT_FALSE(other.captureError());
    EXPECT_EQ(other.description(), "Ketas on täis.");
}

// The fake engine's gate and hold scripts, which the controller's tests build on.
TEST(FakeEngine, HeldAndGatedStartsEndWhenTheTestSays) {
    auto main = ManualExecutor::make();
    MainExecutor::Scope scope(main);
    testing::FakeEngine engine;
    engine.holdStart = true;
    CaptureOptions options;
    options.startGated = true;
    auto started = spawn(engine.start("/tmp/x", options));
    EXPECT_EQ(engine.startReadyAt(), 1.0);
    engine.releaseStart(MediaTime::fromSeconds(2, 1));
    main->runPending();
    EXPECT_FALSE(started.isDone());
    engine.failStart(EngineError(CaptureError{CaptureError::Kind::noDisplay, {}}));
    main->runPending();
    ASSERT_TRUE(started.isDone());
    EXPECT_THROW(std::rethrow_exception(started.error()), EngineError);
    EXPECT_EQ(engine.callNames(), (std::vector<std::string>{"start", "releaseStart"}));
}

}  // namespace
}  // namespace korvanto
