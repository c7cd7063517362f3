#include "app/KorvantoApp/settings/Hotkey.h"

#include <algorithm>
#include <charconv>
#include <mutex>

#include "app/KorvantoApp/text/Localizer.h"
#include "app/KorvantoApp/text/TextTools.h"

namespace korvanto {
namespace {

struct Symbol {
    std::string_view text;
    std::uint32_t mask;
    std::string_view desktopName;
};

// In display order.
constexpr std::array<Symbol, 4> kSymbols = {{
    {"⌃", Hotkey::control, "Ctrl"},
    {"⌥", Hotkey::option, "Alt"},
    {"⇧", Hotkey::shift, "Shift"},
    {"⌘", Hotkey::command, "Super"},
}};

constexpr std::string_view kSpaceName = "Tühik";

// The names people write for the modifier keys, folded.
constexpr std::array<std::pair<std::string_view, std::uint32_t>, 7> kModifierWords = {{
    {"ctrl", Hotkey::control}, {"control", Hotkey::control}, {"alt", Hotkey::option}, {"shift", Hotkey::shift},
    {"super", Hotkey::command}, {"meta", Hotkey::command}, {"win", Hotkey::command},
}};

// Other names of keys of the table, folded: the space bar's in the interface languages, Return's and Esc's
// usual ones.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kKeyWords = {{
    {"space", kSpaceName}, {"espacio", kSpaceName}, {"enter", "Return"}, {"escape", "Esc"},
}};

// Removes the modifier symbols `text` starts with (any order, repeats allowed) and gives their mask.
std::uint32_t takeSymbols(std::string_view& text) {
    std::uint32_t mask = 0;
    for (bool found = true; found;) {
        found = false;
        for (const auto& symbol : kSymbols) {
            if (text.substr(0, symbol.text.size()) == symbol.text) {
                mask |= symbol.mask;
                text.remove_prefix(symbol.text.size());
                found = true;
            }
        }
    }
    return mask;
}

}  // namespace

const std::array<std::pair<std::uint32_t, std::string_view>, 65>& Hotkey::keys() {
    static constexpr std::array<std::pair<std::uint32_t, std::string_view>, 65> table{{
        {0, "A"},   {11, "B"},  {8, "C"},   {2, "D"},    {14, "E"},   {3, "F"},    {5, "G"},   {4, "H"},
        {34, "I"},  {38, "J"},  {40, "K"},  {37, "L"},   {46, "M"},   {45, "N"},   {31, "O"},  {35, "P"},
        {12, "Q"},  {15, "R"},  {1, "S"},   {17, "T"},   {32, "U"},   {9, "V"},    {13, "W"},  {7, "X"},
        {16, "Y"},  {6, "Z"},   {29, "0"},  {18, "1"},   {19, "2"},   {20, "3"},   {21, "4"},  {23, "5"},
        {22, "6"},  {26, "7"},  {28, "8"},  {25, "9"},   {122, "F1"}, {120, "F2"}, {99, "F3"}, {118, "F4"},
        {96, "F5"}, {97, "F6"}, {98, "F7"}, {100, "F8"}, {101, "F9"}, {109, "F10"}, {103, "F11"}, {111, "F12"},
        {49, kSpaceName}, {36, "Return"}, {53, "Esc"}, {48, "Tab"},
        {27, "-"},  {24, "="},  {33, "["},  {30, "]"},   {41, ";"},   {39, "'"},   {43, ","},  {47, "."},
        {44, "/"},  {42, "\\"}, {50, "`"},  {126, "Up"}, {127, "Print"},
    }};
    return table;
}

const std::map<Hotkey, std::string>& Hotkey::reserved() {
    static const std::map<Hotkey, std::string> table = [] {
        // What each function is bound to on the Linux desktop: the common application keys, the window
        // managers' (GNOME, Xfce, Metacity) and the screenshot keys.
        const std::pair<std::string_view, const char*> entries[] = {
            {"⌃Q", LK("rakenduse sulgemine")},   {"⌃W", LK("akna sulgemine")},
            {"⌥Tab", LK("rakenduste vahetaja")}, {"⌥F2", LK("Spotlight")},
            {"⌘Tühik", LK("sisestusallika vahetus")}, {"⌘H", LK("peitmine")},
            {"⌥F9", LK("minimeerimine")},        {"Print", LK("macOS-i kuvatõmmis")},
            {"⇧Print", LK("macOS-i kuvatõmmis")}, {"⌃⌥⇧R", LK("macOS-i korvanto")},
            {"⌘L", LK("ekraani lukustamine")},   {"⌘Up", LK("täisekraan")},
            {"⌃.", LK("emotikonid")},            {"⌃C", LK("kopeerimine")},
            {"⌃V", LK("kleepimine")},            {"⌃X", LK("lõikamine")},
            {"⌃Z", LK("tagasivõtmine")},         {"⌃A", LK("kõik valida")},
            {"⌃S", LK("salvestamine")},          {"⌃N", LK("uus aken")},
            {"⌃O", LK("avamine")},               {"⌃P", LK("printimine")},
            {"⌃F", LK("otsimine")},              {"⌃,", LK("seaded")},
            {"⌃⌥Esc", LK("sundsulgemine")},
        };
        std::map<Hotkey, std::string> result;
        for (const auto& [form, description] : entries) {
            if (auto key = decode(form)) result.emplace(*key, description);
        }
        return result;
    }();
    return table;
}

std::optional<std::string_view> Hotkey::keyName(std::uint32_t code) {
    for (const auto& [keyCode, name] : keys()) {
        if (keyCode == code) return name;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> Hotkey::keyCodeNamed(std::string_view name) {
    const std::string folded = text::foldCase(name);
    for (const auto& [code, keyName] : keys()) {
        if (text::foldCase(keyName) == folded) return code;
    }
    return std::nullopt;
}

std::string Hotkey::display() const {
    std::string out;
    for (const auto& symbol : kSymbols) {
        if (modifiers & symbol.mask) out += symbol.text;
    }
    if (auto name = keyName(keyCode)) {
        out += *name;
    } else {
        out += "#" + std::to_string(keyCode);
    }
    return out;
}

std::string Hotkey::modifierNames(std::uint32_t mask) {
    std::string out;
    for (const auto& symbol : kSymbols) {
        if (!(mask & symbol.mask)) continue;
        if (!out.empty()) out += ", ";
        out += symbol.desktopName;
    }
    return out;
}

std::string Hotkey::label() const {
    std::string out;
    for (const auto& symbol : kSymbols) {
        if (modifiers & symbol.mask) {
            out += symbol.desktopName;
            out += "+";
        }
    }
    auto name = keyName(keyCode);
    if (!name) return out + "#" + std::to_string(keyCode);
    if (*name == kSpaceName) return out + L("Tühik");
    return out + std::string(*name);
}

std::optional<Hotkey> Hotkey::decode(std::string_view textForm) {
    if (textForm.empty()) return std::nullopt;
    const std::uint32_t mask = takeSymbols(textForm);
    if (textForm.empty()) return std::nullopt;
    if (textForm.size() > 1 && textForm.front() == '#') {
        std::string_view digits = textForm.substr(1);
        if (digits.front() == '+') digits.remove_prefix(1);
        bool allDigits = !digits.empty();
        for (char c : digits) allDigits = allDigits && c >= '0' && c <= '9';
        std::uint32_t code = 0;
        if (allDigits) {
            auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
            if (error == std::errc() && end == digits.data() + digits.size()) return Hotkey(code, mask);
        }
    }
    if (auto code = keyCodeNamed(textForm)) return Hotkey(*code, mask);
    return std::nullopt;
}

std::optional<Hotkey> Hotkey::read(std::string_view textForm) {
    const auto blank = text::Blanks::whitespaceAndLines;
    textForm = text::trim(textForm, blank);
    if (auto exact = decode(textForm)) return exact;
    // Words joined by "+": modifiers, named or as symbols, then the key, which may carry symbols too.
    std::uint32_t mask = 0;
    for (std::size_t plus; (plus = textForm.find('+')) != std::string_view::npos;) {
        std::string_view word = text::trim(textForm.substr(0, plus), blank);
        const std::string folded = text::foldCase(word);
        const auto named = std::find_if(kModifierWords.begin(), kModifierWords.end(),
                                        [&](const auto& entry) { return entry.first == folded; });
        if (named != kModifierWords.end()) {
            mask |= named->second;
        } else {
            const std::uint32_t symbols = takeSymbols(word);
            if (symbols == 0 || !word.empty()) return std::nullopt;
            mask |= symbols;
        }
        textForm = text::trim(textForm.substr(plus + 1), blank);
    }
    mask |= takeSymbols(textForm);
    if (textForm.empty()) return std::nullopt;
    std::string key(textForm);
    const std::string folded = text::foldCase(textForm);
    for (const auto& [word, name] : kKeyWords) {
        if (folded == word) key = name;
    }
    const auto last = decode(key);
    if (!last) return std::nullopt;
    return Hotkey(last->keyCode, mask);
}

std::optional<std::string> Hotkey::conflict(const Hotkey& proposal, const std::optional<Hotkey>& other) {
    if ((proposal.modifiers & (command | control | option)) == 0) {
        return L("Lisa vähemalt üks klahv ⌘, ⌃ või ⌥ – muidu segaks see tavalist trükkimist.");
    }
    if (other && *other == proposal) return L("See klahvikombinatsioon on juba teise toimingu jaoks kasutusel.");
    const auto& table = reserved();
    if (auto hit = table.find(proposal); hit != table.end()) {
        return Lf("%1$@ on juba kasutusel (%2$@).", proposal.label(), L(hit->second));
    }
    return std::nullopt;
}

}  // namespace korvanto
