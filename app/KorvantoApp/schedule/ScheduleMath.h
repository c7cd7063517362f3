#pragma once
// The time rules of scheduled recording, without state: a day choice (today or tomorrow) with an hour
// and a minute turned into an instant in a time zone, whether a start or an end can be used, the day
// proposed for a clock time, and the short texts of a pending start ("täna kell 14:30", "12. nov kell
// 09:00") and of the time left ("5 min pärast").
//
// Every function takes the current instant and the time zone as arguments (the caller passes the
// user's local zone), so the rules give the same answer at any fixed instant. A clock time that does
// not exist on a day (the hour skipped when clocks go forward) becomes the first instant after the gap;
// one that occurs twice (clocks going back) the earlier of the two.
//
// Any thread; `label` and `until` read the shared localizer's language.

#include <QTimeZone>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "app/KorvantoApp/text/Localizer.h"

namespace korvanto {

using ScheduleDate = std::chrono::system_clock::time_point;

enum class ScheduleDay { today, tomorrow };

// The raw names "today" and "tomorrow" (exact letter case), and the day's label "Täna" / "Homme".
std::string_view rawName(ScheduleDay day);
std::optional<ScheduleDay> scheduleDayFromRaw(std::string_view raw);
std::string label(ScheduleDay day);
inline constexpr ScheduleDay allScheduleDays[] = {ScheduleDay::today, ScheduleDay::tomorrow};

namespace ScheduleMath {

// How late after its start a pending schedule may still start, in seconds.
inline constexpr double lateLimit = 120;
// How far ahead a start must lie, in seconds (exactly this far is accepted).
inline constexpr double minimumAhead = 30;

// The start on today's or tomorrow's date at hour:minute, or nothing for an hour outside 0–23 or a
// minute outside 0–59.
std::optional<ScheduleDate> date(ScheduleDay day, int hour, int minute, ScheduleDate now, const QTimeZone& zone);
// Why the start cannot be used ("Vali kellaaeg.", a time already past or less than 30 s away), or
// nothing when it can.
std::optional<LText> problem(ScheduleDay day, int hour, int minute, ScheduleDate now, const QTimeZone& zone);
// The end at hour:minute on the start's own day (an end never crosses midnight).
std::optional<ScheduleDate> endDate(ScheduleDate start, int hour, int minute, const QTimeZone& zone);
// Why the end cannot be used (missing, or not after the start), or nothing.
std::optional<LText> endProblem(ScheduleDate start, std::optional<ScheduleDate> end, const QTimeZone& zone);
// Today, unless today's hour:minute lies less than 30 s ahead (or has passed): then tomorrow.
ScheduleDay suggestedDay(int hour, int minute, ScheduleDate now, const QTimeZone& zone);
struct FreshChoice {
    ScheduleDate time;
    ScheduleDay day;
    bool operator==(const FreshChoice&) const = default;
};
// The offered time unchanged, with the day `suggestedDay` proposes for its hour and minute.
FreshChoice freshChoice(ScheduleDate defaultTime, ScheduleDate now, const QTimeZone& zone);
// "täna kell HH:MM", "homme kell HH:MM", or the short date of the interface language ("12. nov",
// "12 Nov", "12 nov") with "kell HH:MM" for any other day.
std::string label(ScheduleDate start, ScheduleDate now, const QTimeZone& zone);
// The time left: "alla minuti pärast" below 60 s (also for zero, negative and non-finite values),
// whole minutes rounded up below an hour, else hours and minutes.
std::string until(double seconds);
// Two-digit hours, a colon, two-digit minutes in the zone.
std::string hm(ScheduleDate instant, const QTimeZone& zone);
// The start the picker offers: now + 10 minutes, seconds dropped, the minute raised to the next
// multiple of 15 (rolling over into the next hour and day).
ScheduleDate defaultTime(ScheduleDate now, const QTimeZone& zone);
// Hour and minute of an instant in the zone.
std::pair<int, int> hourMinute(ScheduleDate instant, const QTimeZone& zone);

}  // namespace ScheduleMath

// The user's local time zone, as the system reports it now.
QTimeZone localScheduleZone();

}  // namespace korvanto
