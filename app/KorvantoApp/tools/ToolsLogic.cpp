#include "app/KorvantoApp/tools/ToolsLogic.h"

#include <QString>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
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

bool KeyCaption::isTyping(const KeyStroke& stroke) {
    using M = KeyStroke::Mods;
    if (stroke.mods.has(M::control) || stroke.mods.has(M::option) || stroke.mods.has(M::command)) return false;
    return !special(stroke.keyCode) || isTextual(stroke.keyCode);
}

void KeyCaption::clear() {
    text.clear();
    lastCombo.clear();
    typed.clear();
    typing = false;
    repeatCount = 1;
}

std::string_view DrawTools::rawValue(DrawTool tool) {
    switch (tool) {
        case DrawTool::pen: return "pen";
        case DrawTool::arrow: return "arrow";
        case DrawTool::rect: return "rect";
        case DrawTool::text: return "text";
    }
    return "pen";
}

std::optional<DrawTool> DrawTools::fromRaw(std::string_view raw) {
    for (DrawTool tool : all)
        if (rawValue(tool) == raw) return tool;
    return std::nullopt;
}

int DrawPalette::clamp(std::int64_t stored) { return static_cast<int>(std::clamp<std::int64_t>(stored, 0, count - 1)); }

DrawingKeyAction::Kind DrawingKeyAction::decide(std::uint16_t keyCode, bool command,
                                                const std::optional<std::string>& characters, bool editingText) {
    if (keyCode == escapeKeyCode) return editingText ? cancelText : clearAndLeave;
    if (command && characters && characters->size() == 1 && std::tolower(static_cast<unsigned char>((*characters)[0])) == 'z' &&
        !editingText)
        return undo;
    return pass;
}

namespace {
double distance(PointD a, PointD b) { return std::hypot(a.x - b.x, a.y - b.y); }
}  // namespace

void MarkRules::drag(Mark& mark, PointD p) {
    if (mark.points.empty()) {
        mark.points.push_back(p);
        return;
    }
    if (mark.tool == DrawTool::pen) {
        if (distance(mark.points.back(), p) >= minPenStep) mark.points.push_back(p);
        return;
    }
    if (mark.points.size() < 2)
        mark.points.push_back(p);
    else
        mark.points[1] = p;
}

bool MarkRules::keeps(const Mark& mark) {
    switch (mark.tool) {
        case DrawTool::pen: return !mark.points.empty();
        case DrawTool::arrow:
        case DrawTool::rect: return mark.points.size() >= 2 && distance(mark.points.front(), mark.points.back()) >= minDrag;
        case DrawTool::text: return !mark.points.empty() && !trimmedText(mark.text).empty();
    }
    return false;
}

std::string MarkRules::trimmedText(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

ArrowShape ArrowShape::of(PointD p0, PointD p1) {
    const double dx = p1.x - p0.x, dy = p1.y - p0.y;
    const double length = std::max(1.0, std::hypot(dx, dy));
    const double ux = dx / length, uy = dy / length;
    ArrowShape a;
    a.head = std::min(0.6 * length, 20.25);
    a.shaftEnd = {p1.x - ux * a.head * 0.8, p1.y - uy * a.head * 0.8};
    const double half = a.head * 0.55;
    const PointD base{p1.x - ux * a.head, p1.y - uy * a.head};
    a.tip = p1;
    a.left = {base.x - uy * half, base.y + ux * half};
    a.right = {base.x + uy * half, base.y - ux * half};
    return a;
}

RectD overlayTarget(SizeD screen, const std::optional<RectD>& area) {
    const RectD whole{0, 0, screen.width, screen.height};
    if (!area) return whole;
    auto visible = area->intersection(whole);
    return visible && !visible->isEmpty() ? *visible : whole;
}

CaptionBand CaptionBand::of(const RectD& target) {
    CaptionBand c;
    c.band = {target.x, target.y + target.height - height, target.width, height};
    c.fontSize = std::clamp(target.width / 56, 20.0, 34.0);
    return c;
}

}  // namespace korvanto
