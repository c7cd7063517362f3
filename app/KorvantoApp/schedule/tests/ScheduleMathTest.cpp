// The schedule's time rules in Tallinn's zone on ordinary days and on its 2026 clock-change days, the
// texts of a pending start, and reading what the user typed as a link.
#include <QDateTime>
#include <QDir>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <QUrl>

#include <cmath>
#include <fstream>

#include "app/KorvantoApp/schedule/ScheduleMath.h"
#include "app/KorvantoApp/schedule/ScheduleOpen.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

const QTimeZone tallinn("Europe/Tallinn");

// "2026-06-10 14:00:00" in Tallinn; a trailing "Z" reads the text as UTC.
ScheduleDate at(const char* text) {
    QString s = QString::fromLatin1(text);
    QDateTime local;
    if (s.endsWith('Z')) {
        s.chop(1);
        local = QDateTime::fromString(s, "yyyy-MM-dd HH:mm:ss");
        local.setTimeSpec(Qt::UTC);
    } else {
        local = QDateTime::fromString(s, "yyyy-MM-dd HH:mm:ss");
        local.setTimeZone(tallinn);
    }
    EXPECT_TRUE(local.isValid()) << text;
    return ScheduleDate(std::chrono::milliseconds(local.toMSecsSinceEpoch()));
}

std::string shown(std::optional<ScheduleDate> instant) {
    if (!instant) return "none";
    return QDateTime::fromMSecsSinceEpoch(
               std::chrono::duration_cast<std::chrono::milliseconds>(instant->time_since_epoch()).count(), Qt::UTC)
        .toString("yyyy-MM-dd HH:mm:ss'Z'")
        .toStdString();
}

std::string key(const std::optional<LText>& text) { return text ? text->key() : "none"; }

class ScheduleMathTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tallinn.isValid());
        Localizer::shared().setLanguage("et");
    }
    void TearDown() override { Localizer::shared().setLanguage("et"); }
};

TEST_F(ScheduleMathTest, StartsOnTheirDayWithTheirProblems) {
    struct Case {
        const char* now;
        ScheduleDay day;
        int hour, minute;
        const char* instant;  // UTC, or "none"
        const char* problem;
    };
    const std::string past = "See kellaaeg on täna juba möödas. Vali hilisem aeg või „Homme“.";
    const Case cases[] = {
        {"2026-06-10 13:59:31", ScheduleDay::today, 14, 0, "2026-06-10 11:00:00Z", past.c_str()},  // 29 s ahead
        {"2026-06-10 13:59:30", ScheduleDay::today, 14, 0, "2026-06-10 11:00:00Z", "none"},        // 30 s ahead
        {"2026-06-10 15:00:00", ScheduleDay::today, 14, 0, "2026-06-10 11:00:00Z", past.c_str()},
        {"2026-06-10 15:00:00", ScheduleDay::tomorrow, 14, 0, "2026-06-11 11:00:00Z", "none"},
        {"2026-06-10 23:59:50", ScheduleDay::tomorrow, 0, 0, "2026-06-10 21:00:00Z", "Vali hilisem aeg."},
        {"2026-06-10 12:00:00", ScheduleDay::today, 24, 0, "none", "Vali kellaaeg."},
        {"2026-06-10 12:00:00", ScheduleDay::today, 12, 60, "none", "Vali kellaaeg."},
        {"2026-06-10 12:00:00", ScheduleDay::today, -1, 30, "none", "Vali kellaaeg."},
        // Clocks go forward at 03:00 (01:00 UTC): 03:30 does not exist, the gap's end is taken.
        {"2026-03-29 00:10:00", ScheduleDay::today, 3, 30, "2026-03-29 01:00:00Z", "none"},
        {"2026-03-29 00:10:00", ScheduleDay::today, 4, 30, "2026-03-29 01:30:00Z", "none"},
        // Clocks go back at 04:00 summer time: 03:30 comes twice, the first one is taken.
        {"2026-10-25 00:10:00", ScheduleDay::today, 3, 30, "2026-10-25 00:30:00Z", "none"},
        {"2026-10-24 22:00:00", ScheduleDay::tomorrow, 3, 30, "2026-10-25 00:30:00Z", "none"},
    };
    for (const Case& c : cases) {
        const ScheduleDate now = at(c.now);
        SCOPED_TRACE(std::string(c.now) + " " + std::string(rawName(c.day)) + " " + std::to_string(c.hour) + ":" +
                     std::to_string(c.minute));
        EXPECT_EQ(shown(ScheduleMath::date(c.day, c.hour, c.minute, now, tallinn)), c.instant);
        EXPECT_EQ(key(ScheduleMath::problem(c.day, c.hour, c.minute, now, tallinn)), c.problem);
    }
    // The day proposed for a time: today unless it is less than 30 s away; an impossible time stays today.
    EXPECT_EQ(ScheduleMath::suggestedDay(0, 0, at("2026-06-10 23:59:50"), tallinn), ScheduleDay::tomorrow);
    EXPECT_EQ(ScheduleMath::suggestedDay(14, 0, at("2026-06-10 13:59:31"), tallinn), ScheduleDay::tomorrow);
    EXPECT_EQ(ScheduleMath::suggestedDay(14, 0, at("2026-06-10 13:59:30"), tallinn), ScheduleDay::today);
    EXPECT_EQ(ScheduleMath::suggestedDay(24, 0, at("2026-06-10 13:59:30"), tallinn), ScheduleDay::today);
    const auto fresh = ScheduleMath::freshChoice(at("2026-06-10 00:00:00"), at("2026-06-10 23:47:00"), tallinn);
    EXPECT_EQ(fresh.day, ScheduleDay::tomorrow);
    EXPECT_EQ(fresh.time, at("2026-06-10 00:00:00"));
    EXPECT_EQ(scheduleDayFromRaw("today"), ScheduleDay::today);
    EXPECT_EQ(scheduleDayFromRaw("Today"), std::nullopt);
}

TEST_F(ScheduleMathTest, EndsStayOnTheStartsDay) {
    const ScheduleDate start = at("2026-06-10 23:30:00");
    const auto end = ScheduleMath::endDate(start, 0, 15, tallinn);
    EXPECT_EQ(shown(end), "2026-06-09 21:15:00Z");  // 00:15 of the start's own day
    const auto problem = ScheduleMath::endProblem(start, end, tallinn);
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->text(), "Lõpuaeg peab olema samal päeval pärast algusaega (23:30). Vali hilisem lõpuaeg.");
    EXPECT_TRUE(ScheduleMath::endProblem(start, start, tallinn));
    EXPECT_FALSE(ScheduleMath::endProblem(start, ScheduleMath::endDate(start, 23, 31, tallinn), tallinn));
    EXPECT_EQ(key(ScheduleMath::endProblem(start, std::nullopt, tallinn)), "Vali lõpuaeg.");
    EXPECT_EQ(ScheduleMath::endDate(start, 23, 60, tallinn), std::nullopt);
}

TEST_F(ScheduleMathTest, LabelsUntilAndTheOfferedTime) {
    struct LabelCase {
        const char* language;
        const char* now;
        const char* start;
        const char* text;
    };
    const LabelCase labels[] = {
        {"et", "2026-11-09 23:00:00", "2026-11-10 01:00:00", "homme kell 01:00"},
        {"et", "2026-11-09 08:00:00", "2026-11-09 21:05:00", "täna kell 21:05"},
        {"et", "2026-11-09 08:00:00", "2026-11-12 09:00:00", "12. nov kell 09:00"},
        {"en", "2026-11-09 08:00:00", "2026-11-12 09:00:00", "12 Nov at 09:00"},
        {"es", "2026-11-09 08:00:00", "2026-11-12 09:00:00", "12 nov a las 09:00"},
        {"en", "2026-11-09 23:00:00", "2026-11-10 01:00:00", "tomorrow at 01:00"},
    };
    ASSERT_TRUE(Localizer::shared().loadBundledCatalog());
    for (const LabelCase& c : labels) {
        Localizer::shared().setLanguage(c.language);
        EXPECT_EQ(ScheduleMath::label(at(c.start), at(c.now), tallinn), c.text) << c.language << " " << c.start;
    }
    Localizer::shared().setLanguage("et");

    struct UntilCase {
        double seconds;
        const char* text;
    };
    const UntilCase untils[] = {{0, "alla minuti pärast"},   {-5, "alla minuti pärast"}, {59.9, "alla minuti pärast"},
                                {60, "1 min pärast"},        {61, "2 min pärast"},       {3540, "59 min pärast"},
                                {3541, "1 h pärast"},        {3601, "1 h 1 min pärast"}, {7200, "2 h pärast"},
                                {7260, "2 h 1 min pärast"},  {1e308, "35791394 h 7 min pärast"}};
    for (const UntilCase& c : untils) EXPECT_EQ(ScheduleMath::until(c.seconds), c.text) << c.seconds;

    struct OfferCase {
        const char* now;
        const char* offered;
    };
    const OfferCase offers[] = {{"2026-06-10 14:03:20", "2026-06-10 14:15:00"},
                                {"2026-06-10 14:05:10", "2026-06-10 14:15:00"},
                                {"2026-06-10 14:50:00", "2026-06-10 15:00:00"},
                                {"2026-06-10 23:47:00", "2026-06-11 00:00:00"},
                                {"2026-06-10 23:55:00", "2026-06-11 00:15:00"}};
    for (const OfferCase& c : offers)
        EXPECT_EQ(shown(ScheduleMath::defaultTime(at(c.now), tallinn)), shown(at(c.offered))) << c.now;
}

TEST_F(ScheduleMathTest, LinksTheUserTypes) {
    testing::TempDir dir;
    const auto file = dir.path() / "agenda notes.html";
    std::ofstream(file) << "<p>hi</p>";
    const std::string fileUrl = "file://" + QUrl::fromLocalFile(QString::fromStdString(file.string())).path(QUrl::FullyEncoded).toStdString();
    struct Case {
        std::string text;
        std::optional<std::string> url;
        ScheduleOpen::Kind kind = ScheduleOpen::Kind::web;
    };
    const Case cases[] = {
        {"  https://us02web.zoom.us/j/123456789?pwd=abc \n", "https://us02web.zoom.us/j/123456789?pwd=abc",
         ScheduleOpen::Kind::zoom},
        {"meet.google.com/abc-defg-hij", "https://meet.google.com/abc-defg-hij", ScheduleOpen::Kind::meet},
        {"https://teams.microsoft.com/l/meetup-join/x", "https://teams.microsoft.com/l/meetup-join/x",
         ScheduleOpen::Kind::teams},
        {"msteams:/l/meetup-join/x", "msteams:/l/meetup-join/x", ScheduleOpen::Kind::teams},
        {"youtu.be/dQw4w9WgXcQ", "https://youtu.be/dQw4w9WgXcQ", ScheduleOpen::Kind::youtube},
        {"example.org:8080/page", "https://example.org:8080/page", ScheduleOpen::Kind::web},
        {file.string(), fileUrl, ScheduleOpen::Kind::file},
        {"javascript:alert(1)", std::nullopt},
        {"-o.example.org", std::nullopt},
        {"http://localhost/x", std::nullopt},
        {"hello world.com", std::nullopt},
        {"notalink", std::nullopt},
        {"file:///no/such/file.html", std::nullopt},
        {"/no/such/file", std::nullopt},
        {"https://example.org/\x01", std::nullopt},
        {std::string(10'000, 'a') + ".com", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        const auto url = ScheduleOpen::parse(c.text);
        EXPECT_EQ(url, c.url);
        if (url) {
            EXPECT_EQ(ScheduleOpen::kind({ScheduleTarget::Kind::link, *url}), c.kind);
        }
    }

    EXPECT_EQ(ScheduleOpen::zoomAppURL("https://us02web.zoom.us/j/123456789?pwd=abc&foo=1&uname=Ann"),
              "zoommtg://us02web.zoom.us/join?action=join&confno=123456789&pwd=abc&uname=Ann");
    EXPECT_EQ(ScheduleOpen::zoomAppURL("https://zoom.us/j/12345678?pwd=abc"), std::nullopt);  // 8 digits
    EXPECT_EQ(ScheduleOpen::zoomAppURL("https://zoom.us/x/123456789"), std::nullopt);
    EXPECT_EQ(ScheduleOpen::zoomAppURL("https://example.org/j/123456789"), std::nullopt);

    // The log names scheme and host only.
    EXPECT_EQ(ScheduleOpen::describe({ScheduleTarget::Kind::link, "https://Zoom.us/j/123456789?pwd=secret"}),
              "https://zoom.us");
    EXPECT_EQ(ScheduleOpen::describe({ScheduleTarget::Kind::link, fileUrl}), "file:");
    EXPECT_EQ(ScheduleOpen::name({ScheduleTarget::Kind::link, fileUrl}), "agenda notes.html");
    EXPECT_EQ(ScheduleOpen::name({ScheduleTarget::Kind::app, "file:///usr/share/applications/xterm.desktop"}), "xterm");
    EXPECT_EQ(ScheduleOpen::windowWait(0), 30);
    EXPECT_EQ(ScheduleOpen::windowWait(60), 90);
    EXPECT_EQ(ScheduleOpen::windowWait(300), 120);
    EXPECT_EQ(ScheduleOpen::windowWait(-1), 30);
    EXPECT_EQ(SchedulePlan({}, -5, true).lead, 0);
    EXPECT_EQ(SchedulePlan({}, std::nan(""), true).lead, 0);
}

}  // namespace
}  // namespace korvanto
