#include "app/KorvantoApp/settings/HotkeyKeys.h"

namespace korvanto {

static_assert(KeyChord::command == Hotkey::command && KeyChord::shift == Hotkey::shift &&
              KeyChord::option == Hotkey::option && KeyChord::control == Hotkey::control,
              "the stored modifier bits are the input layer's");

KeyChord keyChord(const Hotkey& hotkey) { return KeyChord{hotkey.keyCode, hotkey.modifiers}; }

Hotkey hotkey(const KeyChord& chord) { return Hotkey(chord.keyCode, chord.modifiers); }

std::optional<X11Shortcut> x11Shortcut(const Hotkey& hotkey) { return x11Shortcut(keyChord(hotkey)); }

std::optional<Hotkey> hotkeyFromX11(std::uint32_t keysym, std::uint32_t state) {
    const auto chord = keyChordFromX11(keysym, state);
    if (!chord) return std::nullopt;
    return hotkey(*chord);
}

}  // namespace korvanto
