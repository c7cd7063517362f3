#pragma once
// The value types of a picture series: the plan the user chose (interval, stop rule, count, minutes) with
// the sentence that explains it, why a series ended with its user text, the failures a picture source
// reports, and the names of a series' folder and pictures. Pure values; texts read the shared localizer
// when they are made (any thread, shown on the main thread).

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/KorvantoApp/settings/SettingsTypes.h"
#include "app/KorvantoApp/text/EnumText.h"

namespace korvanto {

// The plan of one series. The constructor clamps the numbers into their ranges (below the range gives
// its lower end, above it its upper end); `stop` stays as given. A plan always holds `count` and
// `minutes`, also when its stop rule uses neither.
struct SeriesPlan {
    static constexpr std::int64_t minInterval = 1, maxInterval = 3600;
    static constexpr std::int64_t minCount = 1, maxCount = 99999;
    static constexpr std::int64_t minMinutes = 1, maxMinutes = 10080;
    // Interval presets of the panel, in seconds, in this order.
    static const std::vector<int>& quickChoices();

    int interval = 10;  // seconds between two picture slots
    SeriesStop stop = SeriesStop::never;
    int count = 100;    // pictures to save for `count`
    int minutes = 60;   // duration for `minutes`

    SeriesPlan() = default;
    SeriesPlan(std::int64_t interval, SeriesStop stop, std::int64_t count, std::int64_t minutes);

    static int clampInterval(std::int64_t seconds);
    static int clampCount(std::int64_t count);
    static int clampMinutes(std::int64_t minutes);
    // A typed interval: only its numeric characters (any script, signs and separators dropped); when they
    // are plain digits 0–9 reading as a number that fits 64 bits, that number clamped to 1…3600, else
    // nothing (the caller then keeps the old interval).
    static std::optional<int> parseInterval(std::string_view typed);
    // A typed picture count or number of minutes, read as an interval is, clamped to its own range.
    static std::optional<int> parseCount(std::string_view typed);
    static std::optional<int> parseMinutes(std::string_view typed);

    // "Esimene pilt kohe, siis iga 10 s järel. Lõpetad ise." — how the series will run after a self-timer
    // of `delay` seconds (below 1: none). Localized.
    std::string sentence(std::int64_t delay) const;
    // "45 s", "1 min 30 s", "2 h 3 min" (left-over seconds after whole hours are dropped). Not localized.
    static std::string duration(std::int64_t seconds);

    // The slot that `t` seconds after the start falls in: floor((t + 1e-6) / interval), at least 0; an
    // instant a millionth of a second before a boundary already belongs to the new slot.
    std::int64_t slot(double t) const;
    // When slot `index` is due, in seconds after the start.
    double time(std::int64_t index) const { return static_cast<double>(index) * interval; }
    // minutes × 60 for the `minutes` rule, else nothing.
    std::optional<double> endSeconds() const;

    bool operator==(const SeriesPlan&) const = default;
};

// Why a series ended, in this order.
enum class SeriesEnd { user, count, minutes, diskFull, windowGone, noPermission, failures, folderGone };

template <>
struct EnumCases<SeriesEnd> {
    static constexpr std::array<std::pair<SeriesEnd, std::string_view>, 8> table{
        {{SeriesEnd::user, "user"},
         {SeriesEnd::count, "count"},
         {SeriesEnd::minutes, "minutes"},
         {SeriesEnd::diskFull, "diskFull"},
         {SeriesEnd::windowGone, "windowGone"},
         {SeriesEnd::noPermission, "noPermission"},
         {SeriesEnd::failures, "failures"},
         {SeriesEnd::folderGone, "folderGone"}}};
};

// The localized reason words, a lower-case fragment placed inside the end summary: "lõpetasid ise", …
std::string seriesEndText(SeriesEnd reason);

// Why one picture of a series was not taken; what a picture source throws. `other` carries an English
// diagnostic that is never shown.
class SeriesCaptureError : public std::runtime_error {
public:
    enum class Kind { other, windowGone, noPermission, screenLocked };

    static SeriesCaptureError other(std::string text) { return {Kind::other, std::move(text)}; }
    static SeriesCaptureError windowGone() { return {Kind::windowGone, "window gone"}; }
    static SeriesCaptureError noPermission() { return {Kind::noPermission, "no permission"}; }
    static SeriesCaptureError screenLocked() { return {Kind::screenLocked, "screen locked"}; }

    Kind kind() const { return kind_; }
    bool operator==(const SeriesCaptureError& other) const {
        return kind_ == other.kind_ && std::string_view(what()) == other.what();
    }

private:
    SeriesCaptureError(Kind kind, std::string text) : std::runtime_error(std::move(text)), kind_(kind) {}
    Kind kind_;
};

namespace SeriesNames {
// The hidden record file inside a series folder.
inline constexpr std::string_view recordFile = ".series.json";
// "<folder> — 007.png": the folder's name, " — " (em dash), the number with at least three digits
// ("%03d" below 1000, "%04d" from there on), "." and the extension.
std::string pictureFile(std::string_view folderName, std::int64_t index, std::string_view ext);
}  // namespace SeriesNames

}  // namespace korvanto
