#pragma once
// A stored shortcut on the desktop's keyboard: converts between the preferences' `Hotkey` and the input
// layer's key chord, whose X11 mapping (keysyms, modifier masks) lives in platform/input.

#include <optional>

#include "app/KorvantoApp/settings/Hotkey.h"
#include "platform/input/x11/X11KeyMap.h"

namespace korvanto {

KeyChord keyChord(const Hotkey& hotkey);
Hotkey hotkey(const KeyChord& chord);

// The keysym and modifier state a shortcut is grabbed with; nullopt for a key code without an X11 key.
std::optional<X11Shortcut> x11Shortcut(const Hotkey& hotkey);
// The shortcut of a key press; nullopt for a key that has no key code.
std::optional<Hotkey> hotkeyFromX11(std::uint32_t keysym, std::uint32_t state);

}  // namespace korvanto
