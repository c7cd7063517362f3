#include "app/KorvantoApp/pictures/SeriesPlan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include <QChar>
#include <QList>
#include <QString>

#include "app/KorvantoApp/text/Localizer.h"

namespace korvanto {

namespace {

int clampTo(std::int64_t value, std::int64_t low, std::int64_t high) {
    return static_cast<int>(std::clamp(value, low, high));
}

}  // namespace

const std::vector<int>& SeriesPlan::quickChoices() {
    static const std::vector<int> choices{5, 10, 30, 60};
    return choices;
}

SeriesPlan::SeriesPlan(std::int64_t interval, SeriesStop stop, std::int64_t count, std::int64_t minutes)
    : interval(clampInterval(interval)), stop(stop), count(clampCount(count)), minutes(clampMinutes(minutes)) {}

int SeriesPlan::clampInterval(std::int64_t seconds) { return clampTo(seconds, minInterval, maxInterval); }
int SeriesPlan::clampCount(std::int64_t count) { return clampTo(count, minCount, maxCount); }
int SeriesPlan::clampMinutes(std::int64_t minutes) { return clampTo(minutes, minMinutes, maxMinutes); }

namespace {

// The numeric characters of a typed text as a whole number: nothing when there are none, when one is not
// a plain digit 0–9, or when the number does not fit 64 bits.
std::optional<std::int64_t> typedNumber(std::string_view typed) {
    const auto codePoints = QString::fromUtf8(typed.data(), static_cast<qsizetype>(typed.size())).toUcs4();
    std::int64_t value = 0;
    bool any = false;
    for (char32_t c : codePoints) {
        if (!QChar::isNumber(c)) continue;
        if (c < U'0' || c > U'9') return std::nullopt;
        const int digit = static_cast<int>(c - U'0');
        if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
        any = true;
    }
    if (!any) return std::nullopt;
    return value;
}

}  // namespace

std::optional<int> SeriesPlan::parseInterval(std::string_view typed) {
    if (const auto value = typedNumber(typed)) return clampInterval(*value);
    return std::nullopt;
}

std::optional<int> SeriesPlan::parseCount(std::string_view typed) {
    if (const auto value = typedNumber(typed)) return clampCount(*value);
    return std::nullopt;
}

std::optional<int> SeriesPlan::parseMinutes(std::string_view typed) {
    if (const auto value = typedNumber(typed)) return clampMinutes(*value);
    return std::nullopt;
}

std::string SeriesPlan::sentence(std::int64_t delay) const {
    std::string first = delay < 1 ? Lf("Esimene pilt kohe, siis iga %@ järel.", duration(interval))
                                  : Lf("Esimene pilt %@ s pärast, siis iga %@ järel.", delay, duration(interval));
    std::string end;
    switch (stop) {
        case SeriesStop::never: end = L("Lõpetad ise."); break;
        case SeriesStop::count: end = Lf("Lõpp pärast %@ salvestatud pilti.", count); break;
        case SeriesStop::minutes: end = Lf("Lõpp %@ min pärast.", minutes); break;
    }
    return first + " " + end;
}

std::string SeriesPlan::duration(std::int64_t seconds) {
    if (seconds < 60) return std::to_string(seconds) + " s";
    if (seconds < 3600) {
        std::string text = std::to_string(seconds / 60) + " min";
        if (seconds % 60 != 0) text += " " + std::to_string(seconds % 60) + " s";
        return text;
    }
    std::string text = std::to_string(seconds / 3600) + " h";
    const std::int64_t rest = seconds % 3600;
    if (rest >= 60) text += " " + std::to_string(rest / 60) + " min";
    return text;
}

std::int64_t SeriesPlan::slot(double t) const {
    const double index = std::floor((t + 0.000001) / interval);
    return index < 0 ? 0 : static_cast<std::int64_t>(index);
}

std::optional<double> SeriesPlan::endSeconds() const {
    if (stop != SeriesStop::minutes) return std::nullopt;
    return minutes * 60.0;
}

std::string seriesEndText(SeriesEnd reason) {
    switch (reason) {
        case SeriesEnd::user: return L("lõpetasid ise");
        case SeriesEnd::count: return L("kõik pildid on tehtud");
        case SeriesEnd::minutes: return L("aeg sai täis");
        case SeriesEnd::diskFull: return L("kettal sai ruum otsa");
        case SeriesEnd::windowGone: return L("valitud aken suleti");
        case SeriesEnd::noPermission: return L("ekraani salvestamise luba puudub");
        case SeriesEnd::failures: return L("pildistamine ebaõnnestus mitu korda järjest");
        case SeriesEnd::folderGone: return L("kausta ei saanud kirjutada");
    }
    return {};
}

namespace SeriesNames {

std::string pictureFile(std::string_view folderName, std::int64_t index, std::string_view ext) {
    char number[32];
    std::snprintf(number, sizeof number, index < 1000 ? "%03lld" : "%04lld", static_cast<long long>(index));
    std::string name(folderName);
    name += " \u2014 ";
    name += number;
    name += '.';
    name += ext;
    return name;
}

}  // namespace SeriesNames

}  // namespace korvanto
