#pragma once
// The desktop facilities a pending schedule uses: keeping the computer and its display awake until the
// start, waking a blanked display, and opening the plan's target with the desktop's default handler.
//
// Main thread.

#include <memory>
#include <string>

#include "app/KorvantoApp/schedule/ScheduleOpen.h"
#include "platform/exec/Task.h"

namespace korvanto::SchedulePower {

// Keeps the system and the display from idle sleep until the token is dropped. The inhibit is taken
// and given back on threads of its own (the session and system buses may be slow to answer).
std::shared_ptr<void> keepAwake(const std::string& reason);
void wakeDisplay();
// Opens the target with its default handler (a link or file) or launches it (an application's desktop
// entry); never fails, a failure is `ok` false with one log line.
Task<ScheduleOpened> open(ScheduleTarget target);
// Whether the Zoom desktop client handles its meeting links here.
bool zoomAppInstalled();
bool onBattery();

}  // namespace korvanto::SchedulePower
