#pragma once
// The X11 keyboard seen through the application's key codes: a stored shortcut (a key code of the
// application's key table and its modifier bits) to the keysym and modifier state it is grabbed with,
// and back, for recording a shortcut from a key press. Modifiers: command → Super (Mod4), control → Ctrl,
// option → Alt (Mod1), shift → Shift.

#include <cstdint>
#include <optional>

namespace korvanto {

// A key code of the application's key table with its modifier bits (the values below).
struct KeyChord {
    static constexpr std::uint32_t command = 0x100;
    static constexpr std::uint32_t shift = 0x200;
    static constexpr std::uint32_t option = 0x800;
    static constexpr std::uint32_t control = 0x1000;

    std::uint32_t keyCode = 0;
    std::uint32_t modifiers = 0;
    bool operator==(const KeyChord&) const = default;
};

struct X11Shortcut {
    std::uint32_t keysym = 0;    // layout-independent keysym (lower-case letters)
    std::uint32_t modifiers = 0; // X11 state bits: ShiftMask 1, ControlMask 4, Mod1Mask 8, Mod4Mask 64
    bool operator==(const X11Shortcut&) const = default;
};

// The keysym and modifier state a chord is grabbed with; nullopt for a key code without an X11 key.
std::optional<X11Shortcut> x11Shortcut(const KeyChord& chord);

// The chord of a key press (keysym and X11 state); other state bits (Caps Lock, Num Lock) are ignored.
// Upper-case letter keysyms count as their keys. Nullopt for a key that has no key code.
std::optional<KeyChord> keyChordFromX11(std::uint32_t keysym, std::uint32_t state);

}  // namespace korvanto
