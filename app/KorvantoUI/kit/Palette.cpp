#include "app/KorvantoUI/kit/Palette.h"

namespace korvanto {

const Palette& Palette::darkSet() {
    static const Palette set{
        QColor(23, 58, 60),    QColor(35, 80, 79),    QColor(243, 234, 217), QColor(44, 91, 90),
        QColor(205, 191, 174), QColor(251, 246, 236), QColor(185, 171, 152), QColor(111, 214, 154),
        QColor(212, 42, 32),   QColor(240, 176, 96),  QColor(44, 91, 90),    QColor(31, 61, 62),
        QColor(233, 180, 142), true};
    return set;
}

const Palette& Palette::lightSet() {
    static const Palette set{
        QColor(247, 241, 231), QColor(235, 225, 210), QColor(31, 84, 87),   QColor(227, 214, 196),
        QColor(101, 84, 74),   QColor(42, 34, 29),    QColor(118, 101, 90), QColor(31, 122, 69),
        QColor(193, 29, 24),   QColor(161, 92, 11),   QColor(232, 223, 208), QColor(255, 255, 255),
        QColor(154, 91, 53),   false};
    return set;
}

bool Palette::systemLooksDark(const QPalette& system) {
    return system.color(QPalette::Window).lightness() < 128;
}

const Palette& Palette::forTheme(Theme theme, const QPalette& system) {
    switch (theme) {
        case Theme::dark: return darkSet();
        case Theme::light: return lightSet();
        case Theme::system: break;
    }
    return systemLooksDark(system) ? darkSet() : lightSet();
}

}  // namespace korvanto
