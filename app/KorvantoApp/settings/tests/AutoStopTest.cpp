#include "app/KorvantoApp/settings/AutoStop.h"

#include <gtest/gtest.h>

#include <ctime>

#include "app/KorvantoApp/text/Localizer.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

TEST(AutoStop, FieldsGiveMinutesOrTheirProblem) {
    Localizer::shared().setLanguage("et");
    struct Case {
        const char* hours;
        const char* minutes;
        std::optional<std::int64_t> total;
        std::optional<std::string> problem;
    };
    const Case cases[] = {
        {" 1 ", "30\t", 90, std::nullopt},
        {"", "+5", 5, std::nullopt},
        {"24", "0", 1440, std::nullopt},
        {"24", "", 1440, std::nullopt},
        {"0", "", std::nullopt, "Aeg peab olema pikem kui 0."},
        {"", "", std::nullopt, "Aeg peab olema pikem kui 0."},
        {"24", "1", std::nullopt, "Kõige pikem on 24 tundi."},
        {"1", "60", std::nullopt, "Minuteid saab olla 0–59."},
        {"-1", "70", std::nullopt, "Minuteid saab olla 0–59."},
        {"-1", "", std::nullopt, "Tunnid ei saa olla negatiivsed."},
        {"1.5", "", std::nullopt, "Sisesta tunnid ja minutid numbritena."},
        {"1 30", "", std::nullopt, "Sisesta tunnid ja minutid numbritena."},
        {"", "abc", std::nullopt, "Sisesta tunnid ja minutid numbritena."},
        {"-", "", std::nullopt, "Sisesta tunnid ja minutid numbritena."},
        {"\u0661", "", std::nullopt, "Sisesta tunnid ja minutid numbritena."},  // Arabic-Indic one
        {"1\n", "", std::nullopt, "Sisesta tunnid ja minutid numbritena."},     // line breaks are not trimmed
        {"999999999999999999", "", std::nullopt, "Kõige pikem on 24 tundi."},
        {"99999999999999999999", "", std::nullopt, "Sisesta tunnid ja minutid numbritena."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AutoStop::minutes(c.hours, c.minutes), c.total) << c.hours << "|" << c.minutes;
        EXPECT_EQ(AutoStop::problem(c.hours, c.minutes), c.problem) << c.hours << "|" << c.minutes;
    }
}

TEST(AutoStop, Labels) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {45, "45 min"}, {60, "1 h"}, {90, "1 h 30 min"}, {1440, "24 h"}, {0, "0 min"}, {-59, "-59 min"}, {-90, "-1 h -30 min"}};
    for (const auto& [minutes, text] : cases) EXPECT_EQ(AutoStop::label(minutes), text);
}

TEST(AutoStop, NextClockTimeAndMinutesLeft) {
    testing::ScopedEnvironment environment;
    environment.set("TZ", "Europe/Tallinn");
    ::tzset();
    const auto local = testing::localTime;
    EXPECT_EQ(AutoStop::next(9, 0, local(2026, 3, 10, 8, 59, 59)), local(2026, 3, 10, 9, 0, 0));
    EXPECT_EQ(AutoStop::next(9, 0, local(2026, 3, 10, 9, 0, 0)), local(2026, 3, 11, 9, 0, 0));
    // Across the spring change of clocks the same clock time tomorrow is one hour nearer.
    const auto beforeChange = local(2026, 3, 28, 10, 0, 0);
    const auto next = AutoStop::next(9, 0, beforeChange);
    EXPECT_EQ(next, local(2026, 3, 29, 9, 0, 0));
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::hours>(next - beforeChange).count(), 22);
    environment.set("TZ", std::nullopt);
    ::tzset();

    const auto now = std::chrono::system_clock::now();
    using std::chrono::seconds;
    EXPECT_EQ(AutoStop::minutesLeft(now + seconds(60), now), 1);
    EXPECT_EQ(AutoStop::minutesLeft(now + seconds(61), now), 2);
    EXPECT_EQ(AutoStop::minutesLeft(now + seconds(30), now), 1);
    EXPECT_EQ(AutoStop::minutesLeft(now - seconds(30), now), 0);
}

TEST(SavedArea, TextForm) {
    EXPECT_EQ((SavedArea{2, {120.7, -40, 800, 450}}).encoded(), "2;120;-40;800;450");
    EXPECT_EQ((SavedArea{0, {-0.5, -1.9, 1.2, 3}}).encoded(), "0;0;-1;1;3");
    const SavedArea expected{1, {2, 3, 4, 5}};
    for (const char* text : {"1;2;3;4;5", ";1;2;3;4;5;", "1;x;2;3;4;5", "1;;2;3;4;5"}) {
        EXPECT_EQ(SavedArea::decode(text), expected) << text;
    }
    for (const char* text : {"1;2;3;0;5", "1;2;3;4", "1;2;3;4;5;6", "4294967296;0;0;1;1", "-1;0;0;1;1", "",
                             "1; 2;3;4;5"}) {
        EXPECT_EQ(SavedArea::decode(text), std::nullopt) << text;
    }
    EXPECT_EQ(SavedArea::decode("4294967295;-5;-6;1;1"), (SavedArea{4294967295u, {-5, -6, 1, 1}}));
    const SavedArea area{7, {-100, 20, 640, 480}};
    EXPECT_EQ(SavedArea::decode(area.encoded()), area);
}

}  // namespace
}  // namespace korvanto
