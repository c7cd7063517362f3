#pragma once
// The road from a picture request to the capture: the self-timer in front of a picture (its countdown,
// the Escape grab that cancels it, the panel hidden while it counts), and the start of a picture series
// with the capture closure the series calls for every picture.
//
// The shell owns one `PictureTimer` for the life of the process and fills its hooks; the seconds panel
// follows `countdown().remaining`. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/KorvantoApp/pictures/PictureCountdown.h"
#include "app/KorvantoApp/pictures/PictureSeries.h"
#include "app/KorvantoApp/pictures/StillCapture.h"
#include "platform/exec/Task.h"

namespace korvanto {

class AppSettings;
class HotKeyCenter;
class ScreenLockState;

class PictureTimer {
public:
    // The time from the end of the countdown to the picture: the seconds panel is gone by then.
    static constexpr double fireDelaySeconds = 0.12;

    struct Hooks {
        std::function<void()> hidePanel;
        std::function<void()> beep;
        // The Escape grab (id 9) while counting; none: no grab (tests without a desktop).
        HotKeyCenter* hotkeys = nullptr;
    };

    explicit PictureTimer(Hooks hooks, bool autoTick = true);
    ~PictureTimer();
    PictureTimer(const PictureTimer&) = delete;
    PictureTimer& operator=(const PictureTimer&) = delete;

    PictureCountdown& countdown() { return countdown_; }
    bool isRunning() const { return countdown_.isRunning(); }

    // Runs `action` after the self-timer of `delay` whole seconds, then `restore` (how the caller brings
    // the panel back; may be empty). Below 1 second: at once, nothing hidden, no grab. Otherwise: beeps
    // and does nothing while a countdown runs; else hides the panel, grabs Escape (id 9) for `cancel`,
    // counts down, releases Escape, and 0.12 s after the last second runs the action, then `restore`.
    void afterPictureDelay(std::int64_t delay, std::function<void()> restore, std::function<Task<void>()> action);
    // Stops a running countdown without its picture, releases Escape and runs the countdown's `restore`.
    // False when none ran.
    bool cancel();

private:
    void runAction(std::function<Task<void>()> action, std::function<void()> restore);

    Hooks hooks_;
    PictureCountdown countdown_;
    std::function<void()> restore_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

namespace SeriesStart {

// The plan of the next series from the preferences, each number clamped.
SeriesPlan plan(const AppSettings& settings);

// The capture closure of a series: a still of `request` (fixed at the start, captured anew every time)
// through `capture`; a failure becomes the series' `SeriesCaptureError` (a missing display while
// `lockState` says locked or asleep is a locked-screen skip). Throws `other("app gone")` once `capture`
// is gone. `lockState` may be null (never locked).
PictureSource source(std::weak_ptr<StillCapture> capture, StillRequest request,
                     std::shared_ptr<ScreenLockState> lockState);

}  // namespace SeriesStart

}  // namespace korvanto
