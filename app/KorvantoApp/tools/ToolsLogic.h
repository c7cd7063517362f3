#pragma once
// Keystroke captions: `KeyStroke` is one key press as the caption sees it, `KeyCaption` turns a stream of
// strokes with their times into the caption text: typed text runs ("abc", "…" and the last 25 characters
// once longer than 26) and combinations with a repeat count ("Ctrl C  ×3"). Pure values; the owner calls
// them on one thread (the main thread in the application).
//
// Drawing on the screen: the tools (`DrawTool`), the five drawing colours (`DrawPalette`), the click
// highlight colours (`ClickColors`), what a key does while drawing (`DrawingKeyAction`) and the geometry
// of marks, arrows and the caption band. Shared by the ink canvas and the picture markup editor.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/KorvantoApp/tools/AreaMath.h"

namespace korvanto {

struct KeyStroke {
    // Modifier bits. On this desktop: Ctrl → control, Alt → option, Super → command.
    struct Mods {
        static constexpr int control = 1, option = 2, shift = 4, command = 8;
        int rawValue = 0;
        bool has(int member) const { return (rawValue & member) != 0; }
        bool operator==(const Mods&) const = default;
    };

    std::uint16_t keyCode = 0;  // the application's key code (platform/input/KeyCodes.h)
    std::string typed;          // UTF-8 the key produced with the modifiers applied
    std::string base;           // UTF-8 of the key without any modifier
    Mods mods;

    bool operator==(const KeyStroke&) const = default;
};

struct KeyCaption {
    static constexpr double gap = 1.4;  // seconds; a longer pause starts a new run and a new count
    static constexpr int maxTyped = 26; // user-perceived characters shown whole

    // True for Return, keypad Enter, Tab, Space and Delete: typing although they have a symbol.
    static bool isTextual(std::uint16_t keyCode);
    // The symbol of a special key ("↩", "⌫", "Esc", "←", "F1" …), nullopt for other keys.
    static std::optional<std::string_view> special(std::uint16_t keyCode);
    // Whether the stroke would be typed text (no Ctrl, Alt or Super; no special key other than Return,
    // Enter, Tab, Space, Delete). Such strokes are left out entirely while a password is being typed.
    static bool isTyping(const KeyStroke& stroke);
    // Modifier words in written order: "Ctrl", "Alt", "⇧", "Super".
    static std::string_view modifierWord(int member);

    std::string text;
    bool typing = false;
    double lastAt = -std::numeric_limits<double>::infinity();
    std::string lastCombo;
    int repeatCount = 1;
    std::string typed;

    // The caption after `stroke` pressed at `now` (seconds, monotonic); may be empty. Auto-repeats must
    // not be passed here (they change nothing, not even `lastAt`).
    std::string press(const KeyStroke& stroke, double now);
    // Ends the run and the count; `lastAt` stays.
    void clear();
};

// The number of user-perceived characters (grapheme clusters) of UTF-8 text.
int graphemeCount(std::string_view utf8);
// The last `count` user-perceived characters of UTF-8 text.
std::string lastGraphemes(std::string_view utf8, int count);

enum class DrawTool { pen, arrow, rect, text };

struct DrawTools {
    static constexpr DrawTool all[] = {DrawTool::pen, DrawTool::arrow, DrawTool::rect, DrawTool::text};
    // "pen", "arrow", "rect", "text": stored and used in object names ("draw.pen").
    static std::string_view rawValue(DrawTool tool);
    static std::optional<DrawTool> fromRaw(std::string_view raw);
};

// An sRGB colour with alpha 1, components 0…1.
struct ColorRGB {
    double red = 0, green = 0, blue = 0;
    bool operator==(const ColorRGB&) const = default;
};

struct DrawPalette {
    struct Entry {
        const char* name;  // Estonian source text of the colour's name
        ColorRGB color;
    };
    // Index = the stored drawing colour (`AppSettings::drawColor`).
    static constexpr Entry colors[] = {
        {"Punane", {1, 0.27, 0.23}},   {"Kollane", {1, 0.8, 0.04}}, {"Roheline", {0.19, 0.82, 0.35}},
        {"Sinine", {0.04, 0.52, 1}},   {"Valge", {1, 1, 1}},
    };
    static constexpr int count = 5;
    // The colour index actually used for a stored value: below 0 gives 0, above 4 gives 4. The preference
    // accepts 0…7, so every reader (canvas and bar) goes through this and they agree.
    static int clamp(std::int64_t stored);
};

struct ClickColors {
    static constexpr ColorRGB left{1, 0.76, 0.24};     // ordinary clicks: amber
    static constexpr ColorRGB right{0.36, 0.49, 0.98}; // right button or Ctrl + left button: blue
    static constexpr double radius = 27;               // ring radius in points
    static constexpr double doubleRadius = 34;         // after a double click
};

// What a key pressed while drawing does.
struct DrawingKeyAction {
    enum Kind { pass, cancelText, clearAndLeave, undo };
    static constexpr std::uint16_t escapeKeyCode = 53;
    // `command`: the Ctrl key is held (the desktop's shortcut modifier). `characters`: the key's
    // characters without modifiers. Escape drops the text being typed, else clears and leaves drawing;
    // Ctrl+Z (any other modifiers too, any case) undoes unless a text is being typed; the rest passes.
    static Kind decide(std::uint16_t keyCode, bool command, const std::optional<std::string>& characters,
                       bool editingText);
};

// One mark on the canvas: a pen stroke (all its points), an arrow or box (start and end) or a text (the
// field's origin). Points in canvas coordinates, top-left origin.
struct Mark {
    DrawTool tool = DrawTool::pen;
    ColorRGB color;
    std::vector<PointD> points;
    std::string text;
    bool operator==(const Mark&) const = default;
};

struct MarkRules {
    static constexpr double lineWidth = 4.5;
    static constexpr double textSize = 30;
    static constexpr double minPenStep = 1.5;  // pen points closer than this to the last are skipped
    static constexpr double minDrag = 6;       // shorter arrows and boxes are dropped
    // Adds a dragged point to a growing mark: pen strokes grow, arrows and boxes move their end.
    static void drag(Mark& mark, PointD p);
    // Whether a finished mark is kept: pen strokes always (a click is a dot), arrows and boxes from
    // `minDrag` on, texts when not blank.
    static bool keeps(const Mark& mark);
    // A typed text as a mark keeps it: spaces and tabs trimmed at both ends.
    static std::string trimmedText(std::string_view text);
};

// An arrow from p0 to p1: the shaft's end and the head's three corners.
struct ArrowShape {
    PointD shaftEnd;
    PointD tip, left, right;
    double head = 0;  // length of the head: min(0.6 × length, 20.25)
    static ArrowShape of(PointD p0, PointD p1);
};

// Where the overlays draw on a display of `screen` points: the recorded rectangle (display-local,
// top-left origin): the whole display without an area, else the area's visible part; an area wholly off
// the display gives the whole display.
RectD overlayTarget(SizeD screen, const std::optional<RectD>& area);

// The keystroke caption's band and font: the bottom 170 points of the target, its font 1/56 of the
// target's width within 20…34; the caption sits centred 48 points above the target's bottom.
struct CaptionBand {
    static constexpr double height = 170;
    static constexpr double bottomGap = 48;
    RectD band;
    double fontSize = 20;
    static CaptionBand of(const RectD& target);
};

}  // namespace korvanto
