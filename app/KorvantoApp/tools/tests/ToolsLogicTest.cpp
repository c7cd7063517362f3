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

TEST(KeyCaptionTest, WhichStrokesAreTyping) {
    const std::pair<KeyStroke, bool> cases[] = {
        {letter("a"), true},          {{0, "A", "a", {M::shift}}, true}, {key(36), true},  // Return
        {key(49), true},              {key(123), false},                 {key(53), false},  // Left, Escape
        {key(8, M::control, "c"), false}, {key(0, M::option, "a"), false}, {key(0, M::command, "a"), false},
    };
    for (const auto& [stroke, typing] : cases) EXPECT_EQ(KeyCaption::isTyping(stroke), typing) << stroke.keyCode << stroke.base;
}

TEST(DrawingKeyActionTest, EscapeAndUndoDecisions) {
    using A = DrawingKeyAction;
    struct Case {
        std::uint16_t code;
        bool command;
        std::optional<std::string> chars;
        bool editing;
        A::Kind want;
    } cases[] = {
        {53, false, std::nullopt, true, A::cancelText},  {53, true, "\x1b", false, A::clearAndLeave},
        {0, true, "z", false, A::undo},                   {0, true, "Z", false, A::undo},  // Shift held
        {0, true, "z", true, A::pass},                    {0, false, "z", false, A::pass},
        {0, true, "y", false, A::pass},                   {0, true, std::nullopt, false, A::pass},
        {0, true, "zz", false, A::pass},
    };
    for (const auto& c : cases)
        EXPECT_EQ(A::decide(c.code, c.command, c.chars, c.editing), c.want)
            << c.code << " " << c.command << " " << c.chars.value_or("-") << " " << c.editing;
}

TEST(DrawPaletteTest, StoredColoursOutsideThePaletteClampToItsEnds) {
    const std::pair<std::int64_t, int> cases[] = {{-3, 0}, {0, 0}, {3, 3}, {4, 4}, {5, 4}, {7, 4}};
    for (auto [stored, used] : cases) EXPECT_EQ(DrawPalette::clamp(stored), used) << stored;
    EXPECT_EQ(DrawTools::fromRaw("rect"), DrawTool::rect);
    EXPECT_EQ(DrawTools::fromRaw("box"), std::nullopt);
}

TEST(MarkRulesTest, WhichMarksStayAndHowPenStrokesGrow) {
    auto mark = [](DrawTool tool, std::vector<PointD> points, std::string text = "") {
        return Mark{tool, {}, std::move(points), std::move(text)};
    };
    struct Case {
        Mark mark;
        bool kept;
        const char* what;
    } cases[] = {
        {mark(DrawTool::pen, {{5, 5}, {5, 5}}), true, "a pen click is a dot"},
        {mark(DrawTool::arrow, {{5, 5}, {9, 5}}), false, "a 4 pt arrow"},
        {mark(DrawTool::rect, {{5, 5}, {5, 11}}), true, "a 6 pt box"},
        {mark(DrawTool::text, {{5, 5}}, " \t "), false, "blank text"},
        {mark(DrawTool::text, {{5, 5}}, " hi "), true, "text"},
    };
    for (const auto& c : cases) EXPECT_EQ(MarkRules::keeps(c.mark), c.kept) << c.what;
    EXPECT_EQ(MarkRules::trimmedText("\t hi there  "), "hi there");

    Mark pen = mark(DrawTool::pen, {{0, 0}, {0, 0}});
    for (PointD p : std::vector<PointD>{{1, 0}, {1.5, 0}, {3, 0}, {3.1, 1}}) MarkRules::drag(pen, p);
    EXPECT_EQ(pen.points, (std::vector<PointD>{{0, 0}, {0, 0}, {1.5, 0}, {3, 0}}));
    Mark arrow = mark(DrawTool::arrow, {{0, 0}, {0, 0}});
    MarkRules::drag(arrow, {10, 0});
    MarkRules::drag(arrow, {20, 5});
    EXPECT_EQ(arrow.points, (std::vector<PointD>{{0, 0}, {20, 5}}));
}

TEST(MarkRulesTest, ArrowHeadsCaptionBandAndTarget) {
    const ArrowShape shortArrow = ArrowShape::of({0, 0}, {20, 0});
    EXPECT_DOUBLE_EQ(shortArrow.head, 12);
    EXPECT_DOUBLE_EQ(shortArrow.shaftEnd.x, 20 - 12 * 0.8);
    EXPECT_DOUBLE_EQ(shortArrow.left.y, 12 * 0.55);
    EXPECT_DOUBLE_EQ(ArrowShape::of({0, 0}, {0, 100}).head, 20.25);
    EXPECT_DOUBLE_EQ(ArrowShape::of({3, 3}, {3, 3}).head, 0.6);  // degenerate while dragging: finite

    const CaptionBand wide = CaptionBand::of({0, 0, 1920, 1080});
    EXPECT_EQ(wide.band, (RectD{0, 910, 1920, 170}));
    EXPECT_DOUBLE_EQ(wide.fontSize, 34);
    EXPECT_DOUBLE_EQ(CaptionBand::of({100, 100, 400, 300}).fontSize, 20);
    EXPECT_DOUBLE_EQ(CaptionBand::of({0, 0, 1344, 300}).fontSize, 24);

    const SizeD screen{960, 1080};
    EXPECT_EQ(overlayTarget(screen, std::nullopt), (RectD{0, 0, 960, 1080}));
    EXPECT_EQ(overlayTarget(screen, RectD{800, 900, 400, 400}), (RectD{800, 900, 160, 180}));
    EXPECT_EQ(overlayTarget(screen, RectD{1000, 0, 100, 100}), (RectD{0, 0, 960, 1080}));
}

}  // namespace
}  // namespace korvanto
