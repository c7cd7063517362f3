// Outside text made valid UTF-8, with and without its control characters.
#include <gtest/gtest.h>

#include "platform/system/Utf8Text.h"

namespace korvanto {
namespace {

TEST(Utf8Text, BrokenSequencesBecomeReplacementCharacters) {
    const std::string bad = "\xEF\xBF\xBD";
    struct Case {
        std::string in, kept, dropped;
    } cases[] = {
        {"Aken ✓ õ", "Aken ✓ õ", "Aken ✓ õ"},
        {"a\xff" "b", "a" + bad + "b", "a" + bad + "b"},
        {"\xC0\xAF", bad + bad, bad + bad},                      // overlong
        {"\xED\xA0\x80", bad + bad + bad, bad + bad + bad},      // surrogate
        {"\xF4\x90\x80\x80", bad + bad + bad + bad, bad + bad + bad + bad},  // above U+10FFFF
        {"\xE2\x9C", bad + bad, bad + bad},                      // cut short
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {std::string("a\0b\tc\x7F" "d", 7), std::string("a\0b\tc\x7F" "d", 7), "abcd"},  // C0 and DEL
        {"x\xC2\x85y\xC2\xA0z", "x\xC2\x85y\xC2\xA0z", "xy\xC2\xA0z"},  // C1 NEL dropped, no-break space kept
    };
    for (const auto& c : cases) {
        EXPECT_EQ(validUtf8(c.in), c.kept) << c.in;
        EXPECT_EQ(validUtf8(c.in, ControlCharacters::drop), c.dropped) << c.in;
    }
}

}  // namespace
}  // namespace korvanto
