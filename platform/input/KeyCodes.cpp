#include "platform/input/KeyCodes.h"

namespace korvanto {

std::uint16_t keyCodeForKeysym(std::uint32_t keysym) {
    struct Entry {
        std::uint32_t keysym;
        std::uint16_t code;
    };
    // Written as numbers so that this table needs no X11 headers.
    static constexpr Entry table[] = {
        {0xff51, 123}, {0xff53, 124}, {0xff54, 125}, {0xff52, 126},  // Left, Right, Down, Up
        {0xff96, 123}, {0xff98, 124}, {0xff99, 125}, {0xff97, 126},  // keypad arrows
        {0xffbe, 122}, {0xffbf, 120}, {0xffc0, 99},  {0xffc1, 118}, {0xffc2, 96},  // F1 … F5
        {0xffc3, 97},  {0xffc4, 98},  {0xffc5, 100}, {0xffc6, 101}, {0xffc7, 109}, // F6 … F10
        {0xffc8, 103}, {0xffc9, 111}, {0xffca, 105}, {0xffcb, 107}, {0xffcc, 113}, // F11 … F15
        {0xffcd, 106}, {0xffce, 64},  {0xffcf, 79},  {0xffd0, 80},  {0xffd1, 90},  // F16 … F20
        {0xff6a, 114}, {0xff50, 115}, {0xff55, 116}, {0xff57, 119}, {0xff56, 121}, // Help, Home, Prior, End, Next
        {0xff95, 115}, {0xff9a, 116}, {0xff9c, 119}, {0xff9b, 121},               // keypad Home, Prior, End, Next
        {0xff1b, 53},                                                              // Escape
        {0xff0d, 36},  {0xff8d, 76},                                               // Return, KP_Enter
        {0xff09, 48},  {0xfe20, 48},  {0xff89, 48},                                // Tab, ISO_Left_Tab, KP_Tab
        {0x0020, 49},  {0xff80, 49},                                               // space, KP_Space
        {0xff08, 51},  {0xffff, 117}, {0xff9f, 117},                               // BackSpace, Delete, KP_Delete
    };
    for (const Entry& e : table)
        if (e.keysym == keysym) return e.code;
    return 0;
}

}  // namespace korvanto
