#include "app/KorvantoApp/pictures/PictureTimer.h"

#include <gtest/gtest.h>

#include "app/KorvantoApp/hotkeys/HotKeyCenter.h"
#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "platform/exec/Executor.h"

namespace korvanto {
namespace {

// The desktop's hot keys as the timer sees them: which ids hold which chords, and a press by id.
class PictureHotkeys final : public GlobalHotkeys {
public:
    explicit PictureHotkeys(std::map<int, KeyChord>& held, Handler& handler) : held_(held), handler_(handler) {}
    void setHandler(Handler handler) override { handler_ = std::move(handler); }
    HotkeyResult registerHotkey(int id, const KeyChord& chord) override {
        held_[id] = chord;
        return {};
    }
    void unregisterHotkey(int id) override { held_.erase(id); }
    void unregisterAll() override { held_.clear(); }
    std::uint32_t modifiersHeldElsewhere(const KeyChord&) override { return 0; }

private:
    std::map<int, KeyChord>& held_;
    Handler& handler_;
};

class PictureTimerTest : public ::testing::Test {
protected:
    PictureTimerTest()
        : hotkeys([this] { return std::make_unique<PictureHotkeys>(held, press); },
                  [this](std::function<void()> work) { main->post(std::move(work)); }),
          timer({[this] { log.push_back("hide"); }, [this] { log.push_back("beep"); }, &hotkeys}) {
        QObject::connect(&timer.countdown(), &ObservableModel::anyChanged, [this] {
            const auto left = timer.countdown().remaining();
            log.push_back(left ? std::to_string(*left) : "-");
        });
    }

    std::function<Task<void>()> action(std::string name) {
        return [this, name]() -> Task<void> {
            log.push_back(name + "@" + std::to_string(int(main->clock().nowSeconds() * 100 + 0.5)));
            co_return;
        };
    }
    std::function<void()> restore() {
        return [this] { log.push_back("restore"); };
    }
    void advance(double seconds) { main->fakeClock()->advanceSeconds(seconds); }

    std::shared_ptr<ManualExecutor> main = ManualExecutor::make();
    MainExecutor::Scope scope{main};
    std::map<int, KeyChord> held;
    GlobalHotkeys::Handler press;
    HotKeyCenter hotkeys;
    std::vector<std::string> log;
    PictureTimer timer;
};

using Log = std::vector<std::string>;

TEST_F(PictureTimerTest, CountsThreeTwoOneAndTakesThePictureAfterwards) {
    timer.afterPictureDelay(3, restore(), action("picture"));
    EXPECT_EQ(log, (Log{"hide", "3"}));
    ASSERT_TRUE(held.contains(HotKeyCenter::cancelTimerId));
    EXPECT_EQ(held[HotKeyCenter::cancelTimerId], (KeyChord{53, 0}));  // Escape, no modifiers

    timer.afterPictureDelay(3, restore(), action("second"));  // while counting: a beep, nothing else
    advance(2.5);
    EXPECT_EQ(log, (Log{"hide", "3", "beep", "2", "1"}));
    advance(0.5);
    EXPECT_EQ(log.back(), "-");
    EXPECT_FALSE(held.contains(HotKeyCenter::cancelTimerId));  // Escape is free again
    advance(0.11);
    EXPECT_EQ(log.back(), "-");
    advance(0.02);
    EXPECT_EQ(log, (Log{"hide", "3", "beep", "2", "1", "-", "picture@312", "restore"}));

    // Without a delay: at once, nothing hidden, no grab, no countdown.
    log.clear();
    timer.afterPictureDelay(0, restore(), action("now"));
    EXPECT_EQ(log, (Log{"now@313", "restore"}));
    EXPECT_TRUE(held.empty());
}

TEST_F(PictureTimerTest, EscapeCancelsWithoutAPicture) {
    timer.afterPictureDelay(5, restore(), action("picture"));
    advance(1);
    ASSERT_TRUE(press);
    press(HotKeyCenter::cancelTimerId);  // Escape, from whichever window has the focus
    main->runPending();
    EXPECT_EQ(log, (Log{"hide", "5", "4", "-", "restore"}));
    EXPECT_FALSE(held.contains(HotKeyCenter::cancelTimerId));
    advance(10);
    EXPECT_EQ(log.size(), 5u);  // no picture
    EXPECT_FALSE(timer.cancel());

    // The panel's button cancels the same way.
    timer.afterPictureDelay(2, restore(), action("picture"));
    EXPECT_TRUE(timer.cancel());
    advance(5);
    EXPECT_EQ(log, (Log{"hide", "5", "4", "-", "restore", "hide", "2", "-", "restore"}));
}

TEST_F(PictureTimerTest, SeriesPlanFromThePreferences) {
    MemoryDefaultsStore store;
    AppSettings settings(store);
    settings.seriesInterval.set(0);
    settings.seriesCount.set(200000);
    settings.seriesMinutes.set(0);
    settings.seriesStop.set(SeriesStop::count);
    EXPECT_EQ(SeriesStart::plan(settings), SeriesPlan(1, SeriesStop::count, 99999, 1));
}

}  // namespace
}  // namespace korvanto
