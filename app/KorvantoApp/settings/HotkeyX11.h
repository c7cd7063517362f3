#pragma once
// The mapping of a stored shortcut to the X11 keyboard: key codes to keysyms, ⌘ to Super (Mod4),
// ⌃ to Ctrl, ⌥ to Alt (Mod1), ⇧ to Shift; and back, for recording a shortcut from a key press.

#include <cstdint>
#include <optional>

#include "app/KorvantoApp/settings/Hotkey.h"

namespace korvanto {

struct X11Shortcut {
    std::uint32_t keysym = 0;    // layout-independent keysym (lower-case letters)
    std::uint32_t modifiers = 0; // X11 state bits: ShiftMask 1, ControlMask 4, Mod1Mask 8, Mod4Mask 64
    bool operator==(const X11Shortcut&) const = default;
};

// The keysym and modifier state a shortcut is grabbed with; nullopt for a key code without an X11 key.
std::optional<X11Shortcut> x11Shortcut(const Hotkey& hotkey);

// The shortcut of a key press (keysym and X11 state); other state bits (Caps Lock, Num Lock) are ignored.
// Upper-case letter keysyms count as their keys. Nullopt for a key that has no key code.
std::optional<Hotkey> hotkeyFromX11(std::uint32_t keysym, std::uint32_t state);

}  // namespace korvanto
