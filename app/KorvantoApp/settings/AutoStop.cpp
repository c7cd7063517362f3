#include "app/KorvantoApp/settings/AutoStop.h"

#include <ctime>
#include <vector>

#include "app/KorvantoApp/text/Localizer.h"
#include "app/KorvantoApp/text/TextTools.h"

namespace korvanto {
namespace {

struct Field {
    bool empty = true;
    std::optional<std::int64_t> number;  // nullopt: typed but not a number
};

Field readField(std::string_view typed) {
    std::string_view trimmed = text::trim(typed, text::Blanks::spacesAndTabs);
    if (trimmed.empty()) return {true, 0};
    return {false, text::strictInteger(trimmed)};
}

// The total in minutes, or nullopt when it overflows (which counts as "above 1440").
std::optional<std::int64_t> total(std::int64_t hours, std::int64_t minutes) {
    std::int64_t result = 0;
    if (__builtin_mul_overflow(hours, 60, &result) || __builtin_add_overflow(result, minutes, &result)) {
        return std::nullopt;
    }
    return result;
}

std::string integerText(double value) { return std::to_string(static_cast<std::int64_t>(value)); }

}  // namespace

std::optional<std::int64_t> AutoStop::minutes(std::string_view hoursText, std::string_view minutesText) {
    Field hours = readField(hoursText);
    Field mins = readField(minutesText);
    if (!hours.number || !mins.number) return std::nullopt;
    if (*hours.number < 0) return std::nullopt;
    if (!mins.empty && (*mins.number < 0 || *mins.number > 59)) return std::nullopt;
    auto sum = total(*hours.number, *mins.number);
    if (!sum || *sum < 1 || *sum > maxMinutes) return std::nullopt;
    return sum;
}

std::optional<std::string> AutoStop::problem(std::string_view hoursText, std::string_view minutesText) {
    Field hours = readField(hoursText);
    Field mins = readField(minutesText);
    if (!hours.number || !mins.number) return L("Sisesta tunnid ja minutid numbritena.");
    if (!mins.empty && (*mins.number < 0 || *mins.number > 59)) return L("Minuteid saab olla 0–59.");
    if (*hours.number < 0) return L("Tunnid ei saa olla negatiivsed.");
    if (minutes(hoursText, minutesText)) return std::nullopt;
    auto sum = total(*hours.number, *mins.number);
    if (sum && *sum == 0) return L("Aeg peab olema pikem kui 0.");
    return L("Kõige pikem on 24 tundi.");
}

std::string AutoStop::label(std::int64_t m) {
    if (m >= -59 && m <= 59) return std::to_string(m) + " min";
    if (m % 60 == 0) return std::to_string(m / 60) + " h";
    return std::to_string(m / 60) + " h " + std::to_string(m % 60) + " min";
}

AutoStop::Clock::time_point AutoStop::next(int hour, int minute, Clock::time_point after) {
    const std::time_t reference = Clock::to_time_t(after);
    std::tm parts{};
    if (!::localtime_r(&reference, &parts)) return after;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = 0;
    parts.tm_isdst = -1;
    std::tm today = parts;
    const std::time_t candidate = std::mktime(&today);
    if (candidate == static_cast<std::time_t>(-1)) return after;
    const auto candidateTime = Clock::from_time_t(candidate);
    if (candidateTime > after) return candidateTime;
    std::tm tomorrow = parts;
    tomorrow.tm_mday += 1;
    tomorrow.tm_isdst = -1;
    const std::time_t later = std::mktime(&tomorrow);
    if (later == static_cast<std::time_t>(-1)) return candidateTime;
    return Clock::from_time_t(later);
}

std::int64_t AutoStop::minutesLeft(Clock::time_point until, Clock::time_point now) {
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(until - now).count();
    if (nanoseconds <= 0) return 0;
    constexpr std::int64_t minute = 60'000'000'000;
    return (nanoseconds + minute - 1) / minute;
}

std::string SavedArea::encoded() const {
    return std::to_string(displayID) + ";" + integerText(rect.x) + ";" + integerText(rect.y) + ";" +
           integerText(rect.width) + ";" + integerText(rect.height);
}

std::optional<SavedArea> SavedArea::decode(std::string_view textForm) {
    std::vector<std::int64_t> numbers;
    std::size_t start = 0;
    while (start <= textForm.size()) {
        std::size_t end = textForm.find(';', start);
        if (end == std::string_view::npos) end = textForm.size();
        std::string_view piece = textForm.substr(start, end - start);
        if (!piece.empty()) {
            if (auto number = text::strictInteger(piece)) numbers.push_back(*number);
        }
        start = end + 1;
    }
    if (numbers.size() != 5) return std::nullopt;
    if (numbers[0] < 0 || numbers[0] > 4'294'967'295LL) return std::nullopt;
    if (numbers[3] < 1 || numbers[4] < 1) return std::nullopt;
    SavedArea area;
    area.displayID = static_cast<std::uint32_t>(numbers[0]);
    area.rect = {static_cast<double>(numbers[1]), static_cast<double>(numbers[2]), static_cast<double>(numbers[3]),
                 static_cast<double>(numbers[4])};
    return area;
}

}  // namespace korvanto
