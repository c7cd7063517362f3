#include "platform/input/x11/X11KeyMap.h"

#include <X11/keysym.h>

#include <array>
#include <utility>

namespace korvanto {
namespace {

constexpr std::uint32_t kShiftMask = 1u << 0;
constexpr std::uint32_t kControlMask = 1u << 2;
constexpr std::uint32_t kMod1Mask = 1u << 3;
constexpr std::uint32_t kMod4Mask = 1u << 6;

constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 4> kModifiers = {{
    {KeyChord::shift, kShiftMask},
    {KeyChord::control, kControlMask},
    {KeyChord::option, kMod1Mask},
    {KeyChord::command, kMod4Mask},
}};

// Key code -> keysym for every key of the name table.
constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 65> kKeysyms = {{
    {0, XK_a},   {11, XK_b},  {8, XK_c},   {2, XK_d},   {14, XK_e},  {3, XK_f},   {5, XK_g},   {4, XK_h},
    {34, XK_i},  {38, XK_j},  {40, XK_k},  {37, XK_l},  {46, XK_m},  {45, XK_n},  {31, XK_o},  {35, XK_p},
    {12, XK_q},  {15, XK_r},  {1, XK_s},   {17, XK_t},  {32, XK_u},  {9, XK_v},   {13, XK_w},  {7, XK_x},
    {16, XK_y},  {6, XK_z},   {29, XK_0},  {18, XK_1},  {19, XK_2},  {20, XK_3},  {21, XK_4},  {23, XK_5},
    {22, XK_6},  {26, XK_7},  {28, XK_8},  {25, XK_9},  {122, XK_F1}, {120, XK_F2}, {99, XK_F3}, {118, XK_F4},
    {96, XK_F5}, {97, XK_F6}, {98, XK_F7}, {100, XK_F8}, {101, XK_F9}, {109, XK_F10}, {103, XK_F11},
    {111, XK_F12}, {49, XK_space}, {36, XK_Return}, {53, XK_Escape}, {48, XK_Tab},
    {27, XK_minus}, {24, XK_equal}, {33, XK_bracketleft}, {30, XK_bracketright}, {41, XK_semicolon},
    {39, XK_apostrophe}, {43, XK_comma}, {47, XK_period}, {44, XK_slash}, {42, XK_backslash}, {50, XK_grave},
    {126, XK_Up}, {127, XK_Print},
}};

}  // namespace

std::optional<X11Shortcut> x11Shortcut(const KeyChord& chord) {
    for (const auto& [code, keysym] : kKeysyms) {
        if (code != chord.keyCode) continue;
        X11Shortcut result{keysym, 0};
        for (const auto& [mask, x11] : kModifiers) {
            if (chord.modifiers & mask) result.modifiers |= x11;
        }
        return result;
    }
    return std::nullopt;
}

std::optional<KeyChord> keyChordFromX11(std::uint32_t keysym, std::uint32_t state) {
    if (keysym >= XK_A && keysym <= XK_Z) keysym += XK_a - XK_A;
    if (keysym == XK_KP_Enter) keysym = XK_Return;
    if (keysym == XK_ISO_Left_Tab) keysym = XK_Tab;
    for (const auto& [code, sym] : kKeysyms) {
        if (sym != keysym) continue;
        std::uint32_t modifiers = 0;
        for (const auto& [mask, x11] : kModifiers) {
            if (state & x11) modifiers |= mask;
        }
        return KeyChord{code, modifiers};
    }
    return std::nullopt;
}

}  // namespace korvanto
