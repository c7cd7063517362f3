#include "app/KorvantoApp/engines/LevelFeed.h"

#include <algorithm>
#include <cmath>

namespace korvanto {

double LevelFeed::fraction(float level) {
    if (!(level > 0)) return 0;
    double f = (20.0 * std::log10(static_cast<double>(std::min(level, 1.0f))) + 60.0) / 60.0;
    return std::clamp(f, 0.0, 1.0);
}

int LevelFeed::zone(double fraction) {
    if (fraction > 0.98) return 2;
    if (fraction > 0.9) return 1;
    return 0;
}

int LevelFeed::key(float level) {
    double f = fraction(level);
    return static_cast<int>(std::lround(barWidth * f)) * 4 + zone(f);
}

void LevelFeed::set(const EngineLevels& next) {
    const EngineLevels& stored = levels();
    if (key(next.mic) == key(stored.mic) && key(next.system) == key(stored.system)) return;
    levels.set(next);
}

}  // namespace korvanto
