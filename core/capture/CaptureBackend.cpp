#include "core/capture/CaptureBackend.h"

#include <chrono>
#include <cmath>

namespace korvanto {

namespace {
constexpr double longestWaitSeconds = 24 * 3600;
}

std::optional<double> StartGate::arrive(double maxWaitSeconds) {
    double wait = std::isnan(maxWaitSeconds) || maxWaitSeconds < 0 ? 0 : std::min(maxWaitSeconds, longestWaitSeconds);
    double now = hostNowSeconds();
    std::function<void(double)> onReady;
    {
        std::lock_guard guard(lock_);
        readyAt_ = now;
        onReady = onReady_;
    }
    if (onReady) onReady(now);

    std::unique_lock guard(lock_);
    if (openedAt_) return openedAt_;
    if (cancelled_) return std::nullopt;
    if (waiter_) {
        // A second arrival: answer the one already waiting instead of losing it.
        waiter_->resumed = true;
        waiter_->instant = std::nullopt;
        wake_.notify_all();
    }
    auto me = std::make_shared<Waiter>();
    waiter_ = me;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                           std::chrono::duration<double>(wait));
    if (!wake_.wait_until(guard, deadline, [&] { return me->resumed; })) {
        // Timed out: end this wait without an instant and without cancelling the gate.
        if (waiter_ == me) waiter_.reset();
        me->resumed = true;
    }
    return me->instant;
}

void StartGate::finish(std::optional<double> instant, bool cancelling) {
    {
        std::lock_guard guard(lock_);
        if (instant && !openedAt_) openedAt_ = instant;
        if (cancelling) cancelled_ = true;
        if (waiter_) {
            waiter_->resumed = true;
            waiter_->instant = openedAt_;
            waiter_.reset();
        }
    }
    wake_.notify_all();
}

void StartGate::open(double atSeconds) { finish(atSeconds, false); }

void StartGate::cancel() { finish(std::nullopt, true); }

std::optional<double> StartGate::ready() const {
    std::lock_guard guard(lock_);
    return readyAt_;
}

void StartGate::setOnReady(std::function<void(double)> onReady) {
    std::lock_guard guard(lock_);
    onReady_ = std::move(onReady);
}

std::string diskFullStreamError(const std::filesystem::path& dir) {
    return std::string(kDiskFullText) + ": no space left on the disk holding " + dir.string() +
           "; writing stopped, the parts written so far are kept";
}

}  // namespace korvanto
