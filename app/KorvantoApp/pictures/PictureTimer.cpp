#include "app/KorvantoApp/pictures/PictureTimer.h"

#include <utility>

#include "app/KorvantoApp/hotkeys/HotKeyCenter.h"
#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoApp/settings/Hotkey.h"
#include "platform/desktop/ScreenLockState.h"
#include "platform/exec/Executor.h"

namespace korvanto {

namespace {

constexpr std::uint32_t kEscapeKeyCode = 53;

Task<void> actionThenRestore(std::function<Task<void>()> action, std::function<void()> restore) {
    if (action) co_await action();
    if (restore) restore();
}

}  // namespace

PictureTimer::PictureTimer(Hooks hooks, bool autoTick) : hooks_(std::move(hooks)), countdown_(autoTick) {}

PictureTimer::~PictureTimer() {
    if (countdown_.isRunning() && hooks_.hotkeys) hooks_.hotkeys->unregister(HotKeyCenter::cancelTimerId);
}

void PictureTimer::afterPictureDelay(std::int64_t delay, std::function<void()> restore,
                                     std::function<Task<void>()> action) {
    if (delay < 1) {
        runAction(std::move(action), std::move(restore));
        return;
    }
    if (countdown_.isRunning()) {
        if (hooks_.beep) hooks_.beep();
        return;
    }
    if (hooks_.hidePanel) hooks_.hidePanel();
    restore_ = restore;
    if (hooks_.hotkeys) {
        // Its result is not shown: without the grab the countdown still cancels from the panel.
        hooks_.hotkeys->registerHotkey(HotKeyCenter::cancelTimerId, Hotkey(kEscapeKeyCode, 0), [this, life = std::weak_ptr<int>(life_)] {
            if (!life.expired()) cancel();
        });
    }
    countdown_.start(delay, [this, action = std::move(action), restore = std::move(restore)] {
        if (hooks_.hotkeys) hooks_.hotkeys->unregister(HotKeyCenter::cancelTimerId);
        restore_ = nullptr;
        auto executor = MainExecutor::get();
        if (!executor) return;
        std::weak_ptr<int> life = life_;
        executor->postAfter(clockSeconds(fireDelaySeconds), [this, life, action, restore] {
            if (!life.expired()) runAction(action, restore);
        });
    });
}

bool PictureTimer::cancel() {
    if (!countdown_.cancel()) return false;
    if (hooks_.hotkeys) hooks_.hotkeys->unregister(HotKeyCenter::cancelTimerId);
    auto restore = std::exchange(restore_, nullptr);
    if (restore) restore();
    return true;
}

void PictureTimer::runAction(std::function<Task<void>()> action, std::function<void()> restore) {
    spawn(actionThenRestore(std::move(action), std::move(restore)), whileAlive(std::weak_ptr<int>(life_)));
}

namespace SeriesStart {

SeriesPlan plan(const AppSettings& settings) {
    return SeriesPlan(settings.seriesInterval(), settings.seriesStop(), settings.seriesCount(),
                      settings.seriesMinutes());
}

namespace {

Task<StillPicture> captureForSeries(std::weak_ptr<StillCapture> weakCapture, StillRequest request,
                                    std::shared_ptr<ScreenLockState> lockState) {
    if (weakCapture.expired()) throw SeriesCaptureError::other("app gone");
    // A locked session gives no picture of the desktop, even when a display can be captured: asked before
    // every picture, off the main thread (the bus may take its time-out).
    ScreenLockState::Answer state;
    if (lockState) {
        auto ask = [lockState] { return lockState->answer(); };
        auto asking = runDetached(std::move(ask));
        state = co_await asking;
    }
    if (state.locked) throw SeriesCaptureError::screenLocked();
    auto capture = weakCapture.lock();
    if (!capture) throw SeriesCaptureError::other("app gone");
    std::exception_ptr failure;
    try {
        StillShot shot = co_await capture->captureStill(request);
        co_return shot.picture;
    } catch (...) {
        failure = std::current_exception();
    }
    // A sleeping display counts only when there was no display to capture.
    throw StillCapture::seriesError(failure, state.asleep);
}

}  // namespace

PictureSource source(std::weak_ptr<StillCapture> capture, StillRequest request,
                     std::shared_ptr<ScreenLockState> lockState) {
    return [capture = std::move(capture), request = std::move(request), lockState = std::move(lockState)] {
        return captureForSeries(capture, request, lockState);
    };
}

}  // namespace SeriesStart

}  // namespace korvanto
