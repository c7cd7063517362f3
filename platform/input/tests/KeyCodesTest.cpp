#include "platform/input/KeyCodes.h"

#include <gtest/gtest.h>
#include <X11/keysym.h>

namespace korvanto {
namespace {

TEST(KeyCodes, KeysymsToTheApplicationsKeyCodes) {
    struct Case {
        std::uint32_t keysym;
        std::uint16_t code;
    } cases[] = {
        {XK_Escape, 53},   {XK_Return, 36},  {XK_KP_Enter, 76}, {XK_Tab, 48},       {XK_ISO_Left_Tab, 48},
        {XK_space, 49},    {XK_KP_Space, 49}, {XK_BackSpace, 51}, {XK_Delete, 117}, {XK_KP_Delete, 117},
        {XK_Left, 123},    {XK_Right, 124},  {XK_Down, 125},    {XK_Up, 126},       {XK_KP_Left, 123},
        {XK_Home, 115},    {XK_End, 119},    {XK_Prior, 116},   {XK_Next, 121},     {XK_F1, 122},
        {XK_F2, 120},      {XK_F3, 99},      {XK_F4, 118},      {XK_F5, 96},        {XK_F6, 97},
        {XK_F7, 98},       {XK_F8, 100},     {XK_F9, 101},      {XK_F10, 109},      {XK_F11, 103},
        {XK_F12, 111},     {XK_a, 0},        {XK_Z, 0},         {XK_5, 0},          {XK_Shift_L, 0},
        {XK_Control_L, 0}, {XK_KP_1, 0},     {0x1000100 + 0x05D0, 0},  // a Unicode keysym (Hebrew alef)
    };
    for (const Case& c : cases) EXPECT_EQ(keyCodeForKeysym(c.keysym), c.code) << std::hex << c.keysym;
}

}  // namespace
}  // namespace korvanto
