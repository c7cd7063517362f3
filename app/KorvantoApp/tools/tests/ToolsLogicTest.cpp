#include "app/KorvantoApp/tools/ToolsLogic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvanto {
namespace {

using M = KeyStroke::Mods;

KeyStroke letter(std::string s, int mods = 0) { return {0, s, s, {mods}}; }
KeyStroke key(std::uint16_t code, int mods = 0, std::string base = "") { return {code, "", base, {mods}}; }

struct Step {
    KeyStroke stroke;
    double at;
    std::string shown;
};

void run(const std::vector<Step>& steps, const char* what) {
    KeyCaption caption;
    for (std::size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(caption.press(steps[i].stroke, steps[i].at), steps[i].shown) << what << ", step " << i;
}

TEST(KeyCaptionTest, RunsAndCombinations) {
    run({{letter("a"), 0, "a"}, {letter("b"), 1, "ab"}, {letter("c"), 2, "abc"}, {letter("d"), 3.5, "d"}},
        "a pause over the gap starts a new run");
    run({{letter("a"), 0, "a"}, {letter("b"), 1.4, "ab"}}, "exactly the gap continues");
    run({{{0, "A", "a", {M::shift}}, 0, "A"}, {key(123, M::shift), 0.1, "⇧ ←"}, {key(48, M::shift), 0.2, "⇥"}},
        "shift: letters type, arrows combine, tab types");
    run({{key(8, M::control, "c"), 0, "Ctrl C"},
         {key(8, M::control, "c"), 1, "Ctrl C  ×2"},
         {key(8, M::control, "c"), 2, "Ctrl C  ×3"},
         {key(9, M::control, "v"), 3, "Ctrl V"},
         {key(8, M::control, "c"), 5, "Ctrl C"}},
        "repeat counts");
    run({{key(21, M::command | M::shift, "4"), 0, "⇧ Super 4"},
         {key(40, M::control | M::option | M::command, "k"), 5, "Ctrl Alt Super K"}},
        "modifier order");
    run({{key(53), 0, "Esc"}, {key(53), 0.5, "Esc  ×2"}}, "escape");
    run({{key(49), 0, "␣"}}, "space alone");
    run({{letter("a"), 0, "a"}, {key(49), 0.1, "a "}}, "space after a letter");
    run({{key(49), 0, "␣"}, {key(49), 0.1, "␣"}}, "spaces only");
    run({{letter("a"), 0, "a"}, {key(36), 0.1, "a↩"}, {key(51), 0.2, "a↩⌫"}}, "return and delete append");
    run({{letter("a"), 0, "a"}, {letter("b"), 0.1, "ab"}, {key(1, M::control, "s"), 0.2, "Ctrl S"},
         {letter("c"), 0.3, "c"}},
        "a combination ends a run");
    run({{key(0, M::control, ""), 0, ""}}, "a combination without a key text changes nothing");
}

TEST(KeyCaptionTest, LongRunsAreCutByUserPerceivedCharacters) {
    KeyCaption caption;
    const std::string letters = "abcdefghijklmnopqrstuvwxyz1234";  // 30
    std::string shown;
    for (std::size_t i = 0; i < letters.size(); ++i) shown = caption.press(letter(letters.substr(i, 1)), i * 0.1);
    EXPECT_EQ(shown, "…" + letters.substr(5));
    EXPECT_EQ(caption.typed, letters);  // the run keeps everything

    // Combining marks, emoji with modifiers and joiners, and right-to-left letters each count as one.
    struct Case {
        std::string unit;
    } units[] = {{"e\xCC\x81"}, {"👍🏽"}, {"👩‍👩‍👧"}, {"ש"}, {"🇪🇪"}};
    for (const Case& u : units) {
        KeyCaption c;
        std::string got;
        for (int i = 0; i < 26; ++i) got = c.press(letter(u.unit), i * 0.1);
        std::string all;
        for (int i = 0; i < 26; ++i) all += u.unit;
        EXPECT_EQ(got, all) << u.unit;
        got = c.press(letter(u.unit), 3);
        EXPECT_EQ(graphemeCount(got), 26) << u.unit;
        EXPECT_EQ(got.rfind("…", 0), 0u) << u.unit;
    }
}

TEST(KeyCaptionTest, ControlCharactersAreDroppedButTimeMoves) {
    KeyCaption caption;
    EXPECT_EQ(caption.press(letter("a"), 0), "a");
    EXPECT_EQ(caption.press({0, "\r\n\x1b", "", {}}, 1.0), "a");
    EXPECT_EQ(caption.lastAt, 1.0);
    EXPECT_EQ(caption.press({0, "x\ty", "x", {}}, 1.5), "axy");
}

TEST(KeyCaptionTest, ClearKeepsTheClockAndStartsFresh) {
    KeyCaption caption;
    caption.press(key(6, M::control, "z"), 0);
    caption.clear();
    EXPECT_EQ(caption.text, "");
    EXPECT_EQ(caption.repeatCount, 1);
    EXPECT_EQ(caption.lastAt, 0);
    EXPECT_EQ(caption.press(key(6, M::control, "z"), 0.5), "Ctrl Z");
}

}  // namespace
}  // namespace korvanto
