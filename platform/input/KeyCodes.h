#pragma once
// The application's layout-independent key codes: one number per non-character key, shared by the
// activity log's key classes, keystroke captions and the drawing keys (53 Escape, 36 Return, 76 keypad
// Enter, 48 Tab, 49 Space, 51 BackSpace, 117 Delete, 123–126 arrows, 115 Home, 119 End, 116 Page Up,
// 121 Page Down, F1–F12 …). Pure; callable from any thread.

#include <cstdint>

namespace korvanto {

// The key code of an X11 keysym (X11/keysymdef.h) of a key that types no letter (keypad variants
// included); 0 for every other keysym (letters, digits, punctuation, modifier keys).
std::uint16_t keyCodeForKeysym(std::uint32_t keysym);

}  // namespace korvanto
