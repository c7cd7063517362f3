#pragma once
// Global hot keys on X11: each chord is a passive grab on the root window of every key code whose key
// produces its keysym, in four variants (plain, with Caps Lock, with Num Lock, with both) so the lock
// keys do not disable it. Grabs are checked one by one: BadAccess means another client holds the chord,
// and a partial grab is undone. Key presses and keyboard mapping changes (which re-grab every chord on
// the new key codes) are read on a connection and a thread ("korvanto.hotkeys") of their own.

#include <memory>
#include <string>

#include "platform/input/GlobalHotkeys.h"

namespace korvanto::x11 {

// Null when the display cannot be reached.
std::unique_ptr<GlobalHotkeys> openX11GlobalHotkeys(const std::string& displayName);

}  // namespace korvanto::x11
