#pragma once
// Keystroke captions: `KeyStroke` is one key press as the caption sees it, `KeyCaption` turns a stream of
// strokes with their times into the caption text: typed text runs ("abc", "…" and the last 25 characters
// once longer than 26) and combinations with a repeat count ("Ctrl C  ×3"). Pure values; the owner calls
// them on one thread (the main thread in the application).

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace korvanto
