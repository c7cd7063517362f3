#pragma once
// The self-timer in front of a single still picture: counts whole seconds down, publishes the seconds
// left, and runs an action when the time is up. Also the delay presets and the rules for a typed custom
// delay that the panel's timer row offers.
//
// Main thread only. With `autoTick` the one-second tick runs on the main executor's clock (a FakeClock
// in tests); without it nothing counts until `tick()` is called.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/KorvantoApp/model/ObservableModel.h"
#include "app/KorvantoApp/settings/SettingsTypes.h"
#include "platform/exec/Clock.h"

namespace korvanto {

class PictureCountdown : public ObservableModel {
    Q_OBJECT
public:
    // Preset delays in seconds, in this order; 0 means no self-timer.
    static constexpr std::array<int, 4> choices{0, 3, 5, 10};
    static constexpr int minCustom = 1, maxCustom = 60;
    static constexpr int defaultCustom = 15;

    // A delay in 1…60 stays, anything else becomes 0.
    static int sanitize(std::int64_t seconds);
    // Clamps into 1…60.
    static int clampCustom(std::int64_t seconds);
    // True when the delay is not one of `choices` (negative numbers and values above 10 included).
    static bool isCustom(std::int64_t seconds);
    // A typed delay: the text up to its first "," or "."; only its numeric characters (any script); none
    // → nothing; more than 4 → 60; not plain digits 0–9 → 60; else the number clamped to 1…60.
    static std::optional<int> parseCustom(std::string_view typed);
    // The timer row's hint under the choices: taken at once, or time to open a menu (where the record
    // mode allows a menu in the picture). Localized.
    static std::string hint(std::int64_t delay, RecordMode mode);

    explicit PictureCountdown(bool autoTick = true, QObject* parent = nullptr);
    ~PictureCountdown() override;

    // Seconds left while counting; nothing when idle.
    ModelField<std::optional<int>> remaining{this, "remaining", std::nullopt};

    bool isRunning() const { return remaining().has_value(); }

    // False (and nothing changes) while a countdown runs. Below 1 second `fire` runs at once and nothing
    // is published. Otherwise `remaining` = seconds, one tick a second, and `fire` runs on the tick after
    // the one that showed 1, after the countdown is idle again (so it may start a new one).
    bool start(std::int64_t seconds, std::function<void()> fire);
    // Stops a running countdown without its action; false when none ran.
    bool cancel();
    // One second of the countdown (the timer's step; tests call it by hand without `autoTick`).
    void tick();

private:
    void stop();

    bool autoTick_;
    std::function<void()> fire_;
    ClockTimer timer_;
    std::uint64_t runs_ = 0;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace korvanto
