#pragma once
// Power facts a scheduled recording needs: waking a blanked display before it opens something or
// starts, and whether the computer runs on its battery.
//
// Any thread.

#include <filesystem>

namespace korvanto::DisplayWake {

// Resets the X screen saver (which also turns a display put to sleep by DPMS back on); nothing
// without an X display.
void wake();
// Whether a battery of `powerSupplies` (/sys/class/power_supply) is discharging and no mains supply
// is online.
bool onBattery(const std::filesystem::path& powerSupplies = "/sys/class/power_supply");

}  // namespace korvanto::DisplayWake
