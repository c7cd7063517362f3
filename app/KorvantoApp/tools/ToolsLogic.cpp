#include "app/KorvantoApp/tools/ToolsLogic.h"

#include <QString>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace korvanto {
namespace {

constexpr std::array<std::pair<std::uint16_t, std::string_view>, 27> kSpecial = {{
    {36, "↩"},  {76, "↩"},  {48, "⇥"},  {49, "␣"},  {51, "⌫"},  {117, "⌦"}, {53, "Esc"},
    {123, "←"}, {124, "→"}, {125, "↓"}, {126, "↑"}, {115, "↖"}, {119, "↘"}, {116, "⇞"},
    {121, "⇟"}, {122, "F1"}, {120, "F2"}, {99, "F3"}, {118, "F4"}, {96, "F5"}, {97, "F6"},
    {98, "F7"}, {100, "F8"}, {101, "F9"}, {109, "F10"}, {103, "F11"}, {111, "F12"},
}};

constexpr std::uint16_t kSpace = 49;

// Grapheme boundaries of the text, as UTF-16 positions, from 0 to the end.
std::vector<qsizetype> boundaries(const QString& s) {
    std::vector<qsizetype> out{0};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    while (finder.toNextBoundary() != -1) out.push_back(finder.position());
    if (out.back() != s.size()) out.push_back(s.size());
    return out;
}

std::string withoutControlCharacters(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 32) out.push_back(c);
    return out;
}

std::string upper(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).toUpper().toStdString();
}

}  // namespace

int graphemeCount(std::string_view utf8) {
    QString s = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    return static_cast<int>(boundaries(s).size()) - 1;
}

std::string lastGraphemes(std::string_view utf8, int count) {
    QString s = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    auto b = boundaries(s);
    int clusters = static_cast<int>(b.size()) - 1;
    if (count >= clusters) return std::string(utf8);
    qsizetype from = b[static_cast<std::size_t>(clusters - std::max(count, 0))];
    return s.mid(from).toStdString();
}

bool KeyCaption::isTextual(std::uint16_t keyCode) {
    return keyCode == 36 || keyCode == 76 || keyCode == 48 || keyCode == 49 || keyCode == 51;
}

std::optional<std::string_view> KeyCaption::special(std::uint16_t keyCode) {
    for (const auto& [code, symbol] : kSpecial)
        if (code == keyCode) return symbol;
    return std::nullopt;
}

std::string_view KeyCaption::modifierWord(int member) {
    switch (member) {
        case KeyStroke::Mods::control: return "Ctrl";
        case KeyStroke::Mods::option: return "Alt";
        case KeyStroke::Mods::shift: return "⇧";
        case KeyStroke::Mods::command: return "Super";
        default: return "";
    }
}

std::string KeyCaption::press(const KeyStroke& stroke, double now) {
    const double dt = now - lastAt;
    lastAt = now;
    const auto sym = special(stroke.keyCode);
    const KeyStroke::Mods& m = stroke.mods;
    const bool combined = m.has(KeyStroke::Mods::control) || m.has(KeyStroke::Mods::option) ||
                          m.has(KeyStroke::Mods::command);

    if (combined || (sym && !isTextual(stroke.keyCode))) {
        typing = false;
        std::string combo;
        for (int member : {KeyStroke::Mods::control, KeyStroke::Mods::option, KeyStroke::Mods::shift,
                           KeyStroke::Mods::command}) {
            if (!m.has(member)) continue;
            combo += modifierWord(member);
            combo += ' ';
        }
        const std::string key = sym ? std::string(*sym) : upper(stroke.base);
        if (key.empty()) return text;
        combo += key;
        if (combo != lastCombo || dt > gap) repeatCount = 1;
        else repeatCount += 1;
        lastCombo = combo;
        std::string shown = combo;
        if (repeatCount >= 2) shown += "  ×" + std::to_string(repeatCount);
        text = shown;
        return shown;
    }

    const std::string piece = sym ? (stroke.keyCode == kSpace ? std::string(" ") : std::string(*sym))
                                  : withoutControlCharacters(stroke.typed);
    if (piece.empty()) return text;
    if (!typing || dt > gap) typed.clear();
    typing = true;
    lastCombo.clear();
    typed += piece;
    std::string shown = graphemeCount(typed) <= maxTyped ? typed : "…" + lastGraphemes(typed, maxTyped - 1);
    text = shown;
    if (std::all_of(shown.begin(), shown.end(), [](char c) { return c == ' '; })) {
        text = "␣";
        return text;
    }
    return shown;
}

void KeyCaption::clear() {
    text.clear();
    lastCombo.clear();
    typed.clear();
    typing = false;
    repeatCount = 1;
}

}  // namespace korvanto
