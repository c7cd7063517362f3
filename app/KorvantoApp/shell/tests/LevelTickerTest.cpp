// The level timer's tick against a real controller on a fake environment and a fake microphone meter:
// when free space and the window list are rechecked, and when the panel's microphone preview runs.
#include <atomic>

#include <gtest/gtest.h>

#include "app/KorvantoApp/controller/RecorderModel.h"
#include "app/KorvantoApp/engines/testing/QuietEnvironment.h"
#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "app/KorvantoApp/shell/LevelTicker.h"
#include "platform/exec/Executor.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

class CountingEnvironment final : public testing::QuietEnvironment {
public:
    std::atomic<int> freeQueries{0};
    std::atomic<int> windowQueries{0};
    WindowsResult windows() override {
        ++windowQueries;
        return QuietEnvironment::windows();
    }
    std::optional<std::int64_t> freeBytes(const std::filesystem::path& path) override {
        ++freeQueries;
        return QuietEnvironment::freeBytes(path);
    }
};

class FakeMeter final : public MicMeter {
public:
    std::vector<std::string> started;
    int stops = 0;
    bool on = false;
    void start(const std::string& uid) override {
        if (on && !started.empty() && started.back() == uid) return;
        started.push_back(uid);
        on = true;
    }
    void stop() override {
        ++stops;
        on = false;
    }
    float level() const override { return 0.5f; }
    bool running() const override { return on; }
};

class LevelTickerTest : public ::testing::Test {
protected:
    void SetUp() override {
        model = RecorderModel::make(env, Storage(dir.path() / "save", dir.path() / "sessions"), &settings, false);
        model->refreshDisplays();
        model->saveFolderReady.set(true);
        ticker = std::make_unique<LevelTicker>(model, meter, LevelTicker::Hooks{[this] { return visible; }, {}});
    }
    void tick(int n) {
        for (int i = 0; i < n; ++i) ticker->tick();
    }
    MicCandidate mic(const std::string& uid, const std::string& transport) {
        MicCandidate candidate;
        candidate.uid = uid;
        candidate.name = uid;
        candidate.transport = transport;
        candidate.score = 10;
        return candidate;
    }

    std::shared_ptr<ManualExecutor> main = ManualExecutor::make();
    MainExecutor::Scope scope{main};
    testing::TempDir dir;
    MemoryDefaultsStore defaults;
    AppSettings settings{defaults};
    std::shared_ptr<CountingEnvironment> env = std::make_shared<CountingEnvironment>();
    std::shared_ptr<RecorderModel> model;
    FakeMeter meter;
    bool visible = true;
    std::unique_ptr<LevelTicker> ticker;
};

TEST_F(LevelTickerTest, FreeSpaceOnTheFirstTickThenEveryFiftyWhileThePanelShows) {
    tick(1);
    EXPECT_EQ(env->freeQueries, 1);
    tick(49);
    EXPECT_EQ(env->freeQueries, 1);
    tick(1);  // tick 51
    EXPECT_EQ(env->freeQueries, 2);
    visible = false;
    tick(50);  // tick 101 passes with the panel hidden
    EXPECT_EQ(env->freeQueries, 2);
}

TEST_F(LevelTickerTest, TheWindowListOnTicksSevenTwentySevenAndOnInWindowMode) {
    tick(20);  // display mode: never
    main->runPending();
    EXPECT_EQ(env->windowQueries, 0);
    settings.mode.set(RecordMode::window);
    ticker = std::make_unique<LevelTicker>(model, meter, LevelTicker::Hooks{[this] { return visible; }, {}});
    tick(6);
    main->runPending();
    EXPECT_EQ(env->windowQueries, 0);
    tick(1);  // tick 7
    EXPECT_TRUE(main->runUntil([&] { return env->windowQueries == 1; }, std::chrono::seconds(10)));
    tick(19);
    main->runPending();
    EXPECT_EQ(env->windowQueries, 1);
    tick(1);  // tick 27
    EXPECT_TRUE(main->runUntil([&] { return env->windowQueries == 2; }, std::chrono::seconds(10)));
}

TEST_F(LevelTickerTest, ThePreviewMetersTheMicrophoneARecordingWouldUse) {
    struct Case {
        const char* what;
        std::string transport;
        MicChoice choice;
        bool autoPick;
        bool panel;
        bool runs;
    };
    const Case cases[] = {
        {"a USB microphone chosen", "usb", MicChoice::device("usb-mic"), false, true, true},
        {"the automatic choice", "usb", MicChoice::automatic(), false, true, true},
        {"a Bluetooth microphone", "bluetooth", MicChoice::device("usb-mic"), false, true, false},
        {"no microphone", "usb", MicChoice::none(), false, true, false},
        {"while the automatic probe runs", "usb", MicChoice::device("usb-mic"), true, true, false},
        {"with the panel hidden", "usb", MicChoice::device("usb-mic"), false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        model->microphones.set({mic("usb-mic", c.transport)});
        model->micChoice.set(c.choice);
        model->autoPickRunning.set(c.autoPick);
        model->levelFeed().set(EngineLevels{0.3f, 0.3f});
        meter.on = true;  // a preview left running from before
        meter.started = {"usb-mic"};
        visible = c.panel;
        tick(2);  // one even tick among them
        EXPECT_EQ(meter.running(), c.runs);
        EXPECT_EQ(model->levelFeed().levels().mic, c.runs ? 0.5f : 0.0f);
        EXPECT_EQ(model->levelFeed().levels().system, 0.0f);
    }
}

TEST_F(LevelTickerTest, TheLevelIsPushedEverySecondTickAndADifferentMicrophoneRestartsTheMeter) {
    model->microphones.set({mic("one", "usb"), mic("two", "usb")});
    model->micChoice.set(MicChoice::device("one"));
    if (ticker->ticks() % 2 == 1) tick(1);  // the next tick is odd
    tick(1);
    EXPECT_EQ(meter.started, std::vector<std::string>{"one"});
    EXPECT_EQ(model->levelFeed().levels().mic, 0.0f);  // odd tick: nothing pushed yet
    tick(1);
    EXPECT_EQ(model->levelFeed().levels().mic, 0.5f);
    model->micChoice.set(MicChoice::device("two"));
    tick(2);
    EXPECT_EQ(meter.started, (std::vector<std::string>{"one", "two"}));
}

}  // namespace
}  // namespace korvanto
