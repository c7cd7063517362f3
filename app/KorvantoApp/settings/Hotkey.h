#pragma once
// A global keyboard shortcut: a key code and modifier keys, with the symbol text under which it is
// stored ("⌃⌘A"), its parser, and the check that refuses an unusable shortcut.
//
// Key codes and modifier bits are the stored, platform-neutral form kept by preferences and backups; the
// X11 mapping used to register and record shortcuts is in HotkeyKeys.h (through platform/input). Shown to the user, a shortcut
// reads as on this desktop ("Ctrl+Super+A"). Values are immutable; callable from any thread.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace korvanto {

struct Hotkey {
    static constexpr std::uint32_t command = 0x100;  // "⌘", Super on this desktop
    static constexpr std::uint32_t shift = 0x200;    // "⇧"
    static constexpr std::uint32_t option = 0x800;   // "⌥", Alt
    static constexpr std::uint32_t control = 0x1000; // "⌃", Ctrl
    static constexpr std::uint32_t allModifiers = command | shift | option | control;

    std::uint32_t keyCode = 0;
    std::uint32_t modifiers = 0;

    // Keeps only the four modifier bits.
    constexpr Hotkey(std::uint32_t keyCode_, std::uint32_t modifiers_)
        : keyCode(keyCode_), modifiers(modifiers_ & allModifiers) {}

    bool operator==(const Hotkey&) const = default;
    bool operator<(const Hotkey& other) const {
        return std::pair(keyCode, modifiers) < std::pair(other.keyCode, other.modifiers);
    }

    static const Hotkey defaultRecord;  // ⌃⌘A
    static const Hotkey defaultPause;   // ⌃⌘B
    static const Hotkey defaultDraw;    // ⌃⌘J

    // The key names in search order, with their key codes.
    static const std::array<std::pair<std::uint32_t, std::string_view>, 65>& keys();
    // Shortcuts the desktop or applications already use (Ctrl+Q, Alt+Tab, Super+L, Print…), with an
    // Estonian description (a catalog key).
    static const std::map<Hotkey, std::string>& reserved();

    static std::optional<std::string_view> keyName(std::uint32_t keyCode);
    // The first key whose name equals `name` ignoring letter case.
    static std::optional<std::uint32_t> keyCodeNamed(std::string_view name);

    // "⌃⌥⇧⌘" as set, then the key's name or "#<code>".
    std::string display() const;
    // The stored text form; the same as `display`.
    std::string encoded() const { return display(); }
    // As shown to the user on this desktop: "Ctrl+Alt+Shift+Super+<key>", the space bar's name localized.
    std::string label() const;
    // The desktop's names of the modifier keys in `mask`, in the label's order: "Super", "Ctrl, Super".
    static std::string modifierNames(std::uint32_t mask);

    // Reads a text form; nullopt for the empty text, a text of modifiers only, or an unknown key.
    static std::optional<Hotkey> decode(std::string_view text);
    // Reads a shortcut as a person writes one as well as the text form: white space around it and around
    // "+" does not count, nor does letter case; the modifiers are named ("Ctrl", "Control", "Alt", "Shift",
    // "Super", "Meta", "Win") or given as symbols, in any order, and the key is one of `keys` or "Space",
    // "Espacio", "Enter", "Escape" ("Ctrl+Super+A", "ctrl + super + a", " ⌃⌘A ", "Super+Ctrl+Space").
    // Nullopt when no key is named ("Super", "⌘") or a word is no modifier or key.
    static std::optional<Hotkey> read(std::string_view text);

    // Nullopt when `proposal` may be used, else the localized reason: no Super, Ctrl or Alt; the same as
    // `other` (another action's shortcut); or reserved.
    static std::optional<std::string> conflict(const Hotkey& proposal, const std::optional<Hotkey>& other);
};

inline constexpr Hotkey Hotkey::defaultRecord{0, Hotkey::control | Hotkey::command};
inline constexpr Hotkey Hotkey::defaultPause{11, Hotkey::control | Hotkey::command};
inline constexpr Hotkey Hotkey::defaultDraw{38, Hotkey::control | Hotkey::command};

}  // namespace korvanto

template <>
struct std::hash<korvanto::Hotkey> {
    std::size_t operator()(const korvanto::Hotkey& value) const {
        return std::hash<std::uint64_t>{}((static_cast<std::uint64_t>(value.keyCode) << 32) | value.modifiers);
    }
};
