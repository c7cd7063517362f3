#pragma once
// One tick of the application's 0.1 s level timer, kept apart from the timer so tests can count ticks:
// the area frame is brought up to date, free space is checked on ticks 1, 51, 101 … and the window list
// reloaded on ticks 7, 27, 47 … while the panel is visible, and before a recording the panel's
// microphone level follows the meter of the microphone a recording would use.
//
// Main thread (the controller's).

#include <cstdint>
#include <functional>
#include <memory>

#include "app/KorvantoApp/engines/MicMonitor.h"

namespace korvanto {

class RecorderModel;

class LevelTicker {
public:
    struct Hooks {
        std::function<bool()> panelVisible;     // required
        std::function<void()> refreshAreaHUD;   // the area frame and its bar; may be empty
    };

    LevelTicker(std::shared_ptr<RecorderModel> model, MicMeter& meter, Hooks hooks);

    // One tick of the timer.
    void tick();
    // Ticks since launch.
    std::int64_t ticks() const { return ticks_; }

private:
    void preview();
    std::weak_ptr<RecorderModel> model_;
    MicMeter& meter_;
    Hooks hooks_;
    std::int64_t ticks_ = 0;
};

}  // namespace korvanto
