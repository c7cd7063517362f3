#include "app/KorvantoApp/schedule/ScheduleMath.h"

#include <QDateTime>
#include <QLocale>

#include <cmath>
#include <cstdio>
#include <limits>

namespace korvanto {
namespace {

constexpr qint64 dayMs = 86'400'000;

qint64 msOf(ScheduleDate instant) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(instant.time_since_epoch()).count();
}
ScheduleDate dateOfMs(qint64 ms) { return ScheduleDate(std::chrono::milliseconds(ms)); }

QDateTime localOf(ScheduleDate instant, const QTimeZone& zone) {
    return QDateTime::fromMSecsSinceEpoch(msOf(instant), zone);
}

// The instant of a local date and clock time in the zone: the earlier one where the clock shows it
// twice, the end of the gap where the clock skips it.
std::optional<ScheduleDate> resolve(QDate day, QTime time, const QTimeZone& zone) {
    if (!day.isValid() || !time.isValid()) return std::nullopt;
    const qint64 naive = QDateTime(day, time, Qt::UTC).toMSecsSinceEpoch();
    std::optional<qint64> best;
    for (qint64 shift : {-dayMs, qint64(0), dayMs}) {
        const int offset = zone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(naive + shift, Qt::UTC));
        const qint64 candidate = naive - qint64(offset) * 1000;
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(candidate, zone);
        if (local.date() == day && local.time() == time && (!best || candidate < *best)) best = candidate;
    }
    if (best) return dateOfMs(*best);
    // Not on the clock that day: the moment the clock jumps over it.
    const QTimeZone::OffsetData jump =
        zone.nextTransition(QDateTime::fromMSecsSinceEpoch(naive - dayMs, Qt::UTC));
    if (!jump.atUtc.isValid()) return std::nullopt;
    const qint64 at = jump.atUtc.toMSecsSinceEpoch();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(at, zone);
    if (local.date() != day || local.time() < time) return std::nullopt;
    return dateOfMs(at);
}

std::optional<ScheduleDate> clockTimeOnDay(ScheduleDate base, int days, int hour, int minute, const QTimeZone& zone) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59) return std::nullopt;
    const QDate day = localOf(base, zone).date().addDays(days);
    return resolve(day, QTime(hour, minute, 0), zone);
}

std::string twoDigits(int hour, int minute) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d", hour, minute);
    return text;
}

double secondsBetween(ScheduleDate from, ScheduleDate to) { return std::chrono::duration<double>(to - from).count(); }

}  // namespace

std::string_view rawName(ScheduleDay day) { return day == ScheduleDay::today ? "today" : "tomorrow"; }

std::optional<ScheduleDay> scheduleDayFromRaw(std::string_view raw) {
    if (raw == "today") return ScheduleDay::today;
    if (raw == "tomorrow") return ScheduleDay::tomorrow;
    return std::nullopt;
}

std::string label(ScheduleDay day) { return day == ScheduleDay::today ? L("Täna") : L("Homme"); }

namespace ScheduleMath {

std::optional<ScheduleDate> date(ScheduleDay day, int hour, int minute, ScheduleDate now, const QTimeZone& zone) {
    return clockTimeOnDay(now, day == ScheduleDay::today ? 0 : 1, hour, minute, zone);
}

std::optional<LText> problem(ScheduleDay day, int hour, int minute, ScheduleDate now, const QTimeZone& zone) {
    const auto start = date(day, hour, minute, now, zone);
    if (!start) return LT("Vali kellaaeg.");
    if (secondsBetween(now, *start) >= minimumAhead) return std::nullopt;
    if (day == ScheduleDay::tomorrow) return LT("Vali hilisem aeg.");
    return LT("See kellaaeg on täna juba möödas. Vali hilisem aeg või „Homme“.");
}

std::optional<ScheduleDate> endDate(ScheduleDate start, int hour, int minute, const QTimeZone& zone) {
    return clockTimeOnDay(start, 0, hour, minute, zone);
}

std::optional<LText> endProblem(ScheduleDate start, std::optional<ScheduleDate> end, const QTimeZone& zone) {
    if (!end) return LT("Vali lõpuaeg.");
    if (*end > start) return std::nullopt;
    return LT("Lõpuaeg peab olema samal päeval pärast algusaega (%@). Vali hilisem lõpuaeg.", hm(start, zone));
}

ScheduleDay suggestedDay(int hour, int minute, ScheduleDate now, const QTimeZone& zone) {
    const auto today = clockTimeOnDay(now, 0, hour, minute, zone);
    if (!today) return ScheduleDay::today;
    return secondsBetween(now, *today) < minimumAhead ? ScheduleDay::tomorrow : ScheduleDay::today;
}

FreshChoice freshChoice(ScheduleDate defaultTime, ScheduleDate now, const QTimeZone& zone) {
    const auto [hour, minute] = hourMinute(defaultTime, zone);
    return {defaultTime, suggestedDay(hour, minute, now, zone)};
}

std::string label(ScheduleDate start, ScheduleDate now, const QTimeZone& zone) {
    const QDateTime local = localOf(start, zone);
    const std::string clock = hm(start, zone);
    const qint64 distance = localOf(now, zone).date().daysTo(local.date());
    if (distance == 1) return Lf("homme kell %@", clock);
    if (distance == 0) return Lf("täna kell %@", clock);
    const std::string language = Localizer::shared().language();
    const QLocale locale(QString::fromStdString(Localizer::shared().locale()));
    const QString format = language == "en" || language == "es" ? QStringLiteral("d MMM") : QStringLiteral("d. MMM");
    const std::string shortDate = locale.toString(local.date(), format).toStdString();
    return Lf("%1$@ kell %2$@", shortDate, clock);
}

std::string until(double seconds) {
    if (!std::isfinite(seconds) || seconds < 60) return L("alla minuti pärast");
    const double capped = std::min(seconds, double(std::numeric_limits<std::int32_t>::max()) * 60);
    const auto minutes = static_cast<std::int64_t>(std::ceil(capped / 60));
    if (minutes < 60) return Lf("%@ min pärast", minutes);
    const std::int64_t hours = minutes / 60, rest = minutes % 60;
    if (rest != 0) return Lf("%1$@ h %2$@ min pärast", hours, rest);
    return Lf("%@ h pärast", hours);
}

std::string hm(ScheduleDate instant, const QTimeZone& zone) {
    const auto [hour, minute] = hourMinute(instant, zone);
    return twoDigits(hour, minute);
}

std::pair<int, int> hourMinute(ScheduleDate instant, const QTimeZone& zone) {
    const QTime time = localOf(instant, zone).time();
    return {time.hour(), time.minute()};
}

ScheduleDate defaultTime(ScheduleDate now, const QTimeZone& zone) {
    const ScheduleDate ahead = now + std::chrono::seconds(600);
    const QDateTime local = localOf(ahead, zone);
    QDate day = local.date();
    int hour = local.time().hour();
    int minute = local.time().minute();
    if (minute % 15 != 0) minute += 15 - minute % 15;
    if (minute == 60) {
        minute = 0;
        if (++hour == 24) {
            hour = 0;
            day = day.addDays(1);
        }
    }
    return resolve(day, QTime(hour, minute, 0), zone).value_or(ahead);
}

}  // namespace ScheduleMath

QTimeZone localScheduleZone() { return QTimeZone::systemTimeZone(); }

}  // namespace korvanto
