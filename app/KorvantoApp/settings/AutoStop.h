#pragma once
// Automatic stop (after a number of minutes or at a clock time) and the remembered screen area with its
// stored text form. Pure values and functions, callable from any thread.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvanto {

struct AutoStop {
    AutoStop() = delete;
    static constexpr std::int64_t maxMinutes = 1440;
    static constexpr std::array<std::int64_t, 7> presets = {1, 5, 15, 30, 60, 120, 180};

    using Clock = std::chrono::system_clock;

    // The total of the hours and minutes fields as typed (blanks and tabs trimmed, empty = 0, strict
    // integers), or nullopt when it is not an automatic stop of 1…1440 minutes.
    static std::optional<std::int64_t> minutes(std::string_view hours, std::string_view minutes);
    // The localized reason the fields are not valid, or nullopt.
    static std::optional<std::string> problem(std::string_view hours, std::string_view minutes);
    // "45 min", "1 h", "1 h 30 min" (units untranslated).
    static std::string label(std::int64_t minutes);
    // The first instant at hour:minute:00 local time strictly after `after` (the next day's by calendar
    // day, not by 24 hours).
    static Clock::time_point next(int hour, int minute, Clock::time_point after);
    // Whole minutes until `until`, rounded up, never negative.
    static std::int64_t minutesLeft(Clock::time_point until, Clock::time_point now);
};

struct AreaRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const AreaRect&) const = default;
};

// A remembered area: a display and a rectangle on it.
struct SavedArea {
    std::uint32_t displayID = 0;
    AreaRect rect;

    bool operator==(const SavedArea&) const = default;

    // "display;x;y;width;height", each coordinate truncated toward zero.
    std::string encoded() const;
    // Reads the text form: empty pieces dropped, non-number pieces skipped, exactly five numbers, a display
    // in 0…4294967295, width and height at least 1; nullopt otherwise.
    static std::optional<SavedArea> decode(std::string_view text);
};

}  // namespace korvanto
