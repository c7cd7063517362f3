#pragma once
// Whether the user's screen is locked or asleep, for the decisions that must not count a locked screen as
// a failure (a picture series skips its slot instead).
//
// The Linux implementation asks logind for the `LockedHint` of this process's login session on the
// system bus (the session of our process id, else of $XDG_SESSION_ID), and the screen source for a
// running screen saver or a display put to sleep by power saving (DPMS). Without logind its part reads
// "not locked" and one line goes to the log, once per object.
//
// Any thread, one call at a time; a query blocks for at most about a second (the bus's time-out).

#include <memory>

namespace korvanto {

class ScreenSource;

class ScreenLockState {
public:
    virtual ~ScreenLockState() = default;
    // True while logind says the session is locked, or the screen saver runs, or the display sleeps.
    virtual bool isLockedOrAsleep() = 0;

    // The two apart: the session locked (logind), and the display asleep (the screen saver runs or power
    // saving turned it off). A picture series skips a locked session whatever the display shows, and a
    // sleeping display only when no display can be captured.
    struct Answer {
        bool locked = false;
        bool asleep = false;
        bool operator==(const Answer&) const = default;
    };
    virtual Answer answer() { return {isLockedOrAsleep(), false}; }
};

// The desktop's lock state; `screen` (may be null: then only logind is asked) gives the screen saver and
// DPMS states and must outlive the result.
std::unique_ptr<ScreenLockState> openScreenLockState(ScreenSource* screen);

}  // namespace korvanto
