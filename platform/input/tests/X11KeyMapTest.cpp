#include "platform/input/x11/X11KeyMap.h"

#include <gtest/gtest.h>
#include <X11/X.h>
#include <X11/keysym.h>

namespace korvanto {
namespace {

constexpr std::uint32_t kCmd = KeyChord::command, kShift = KeyChord::shift, kOpt = KeyChord::option,
                        kCtrl = KeyChord::control;

TEST(X11KeyMap, ChordsToKeysymsAndBack) {
    struct Case {
        KeyChord chord;
        std::optional<X11Shortcut> shortcut;
    };
    const Case cases[] = {
        {{0, kCtrl | kCmd}, X11Shortcut{XK_a, ControlMask | Mod4Mask}},
        {{49, kOpt | kShift}, X11Shortcut{XK_space, Mod1Mask | ShiftMask}},
        {{122, 0}, X11Shortcut{XK_F1, 0}},
        {{53, kCmd}, X11Shortcut{XK_Escape, Mod4Mask}},
        {{105, kCmd}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(x11Shortcut(c.chord), c.shortcut) << c.chord.keyCode;

    // Caps Lock and Num Lock are ignored; upper-case letters are their keys; modifier keys are no chord.
    EXPECT_EQ(keyChordFromX11(XK_A, ShiftMask | Mod4Mask | LockMask | Mod2Mask), (KeyChord{0, kShift | kCmd}));
    EXPECT_EQ(keyChordFromX11(XK_j, ControlMask | Mod4Mask), (KeyChord{38, kCtrl | kCmd}));
    EXPECT_EQ(keyChordFromX11(XK_KP_Enter, 0), (KeyChord{36, 0}));
    EXPECT_EQ(keyChordFromX11(XK_ISO_Left_Tab, ShiftMask), (KeyChord{48, kShift}));
    EXPECT_EQ(keyChordFromX11(XK_Shift_L, ShiftMask), std::nullopt);
}

}  // namespace
}  // namespace korvanto
