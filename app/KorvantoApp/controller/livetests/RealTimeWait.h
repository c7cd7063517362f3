#pragma once
// Waiting on a live recording from a test whose main executor runs on a fake clock: the clock follows
// real time meanwhile, so the controller's own waits (the take's start polls on it) pass as they would in
// the program.

#include <chrono>
#include <functional>

#include "platform/exec/Clock.h"
#include "platform/exec/Executor.h"

namespace korvanto::testing {

// Runs `main`'s work until `done` holds, for at most `seconds` of real time on the steady clock, however
// long each turn takes; the executor's fake clock is moved on by the real time that passed, and `tick`
// (when given) runs every 0.1 s of it, as the controller's timer does in the program. Returns `done()`.
inline bool followRealTime(ManualExecutor& main, const std::function<bool()>& done, double seconds,
                           const std::function<void()>& tick) {
    using Steady = std::chrono::steady_clock;
    const auto start = Steady::now();
    const auto end = start + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(seconds));
    auto followed = start;
    double sinceTick = 0.1;  // the first turn ticks
    while (!done() && Steady::now() < end) {
        main.runUntil(done, std::chrono::milliseconds(20));
        const auto now = Steady::now();
        const double passed = std::chrono::duration<double>(now - followed).count();
        followed = now;
        main.fakeClock()->advanceSeconds(passed);
        sinceTick += passed;
        if (tick && sinceTick >= 0.1) {
            tick();
            sinceTick = 0;
        }
    }
    return done();
}

}  // namespace korvanto::testing
