#pragma once
// The desktop's accessibility switch: whether the accessibility bus (AT-SPI2) can be reached and is
// enabled (org.a11y.Bus on the session bus, property org.a11y.Status.IsEnabled), switching it on, and
// opening the desktop's accessibility settings.
//
// Each call opens its own short connection to the session bus and waits at most one second; without a
// session bus everything reads as off. May be called from any thread.

#include <optional>

namespace korvanto::AccessibilityStatus {

// True when the accessibility bus answers (its address can be asked for) and IsEnabled is true.
bool enabled();
// Sets IsEnabled, so that applications start exposing their elements; false when it could not be set.
bool enable();
// Opens the desktop's accessibility settings where the desktop has a settings program for them (GNOME
// Settings, KDE System Settings); false when none is installed. Does not wait for it.
bool openSettings();

}  // namespace korvanto::AccessibilityStatus
