#include <gtest/gtest.h>

#include <tuple>

#include "app/KorvantoApp/pictures/PictureCountdown.h"
#include "app/KorvantoApp/pictures/PictureSeries.h"
#include "app/KorvantoApp/pictures/SeriesPlan.h"
#include "app/KorvantoApp/text/Localizer.h"

namespace korvanto {
namespace {

class PictureValues : public ::testing::Test {
protected:
    void SetUp() override { Localizer::shared().setLanguage("et"); }
    void TearDown() override { Localizer::shared().setLanguage("et"); }
};

TEST_F(PictureValues, CustomDelayRules) {
    struct Case {
        const char* typed;
        std::optional<int> seconds;
    };
    const Case cases[] = {
        {"12", 12},   {"12,5", 12},      {"12.9", 12},     {" 7 s", 7},     {"1 2", 12},  {"0", 1},
        {"75", 60},   {"12345", 60},     {"00001", 60},    {"abc", std::nullopt}, {",5", std::nullopt},
        {"", std::nullopt}, {"-7", 7},   {"\u0663", 60},   // Arabic-Indic three: numeric, not 0–9
        {"\u00bd", 60},                  // one half: numeric
        {"60", 60},   {"1", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(PictureCountdown::parseCustom(c.typed), c.seconds) << c.typed;

    EXPECT_EQ(PictureCountdown::choices, (std::array<int, 4>{0, 3, 5, 10}));
    for (int d : {0, 3, 5, 10}) EXPECT_FALSE(PictureCountdown::isCustom(d)) << d;
    for (int d : {-1, 1, 2, 4, 9, 11, 15, 61}) EXPECT_TRUE(PictureCountdown::isCustom(d)) << d;
    EXPECT_EQ(PictureCountdown::sanitize(61), 0);
    EXPECT_EQ(PictureCountdown::sanitize(0), 0);
    EXPECT_EQ(PictureCountdown::sanitize(60), 60);
    EXPECT_EQ(PictureCountdown::clampCustom(0), 1);
    EXPECT_EQ(PictureCountdown::clampCustom(99), 60);
}

TEST_F(PictureValues, TypedSeriesIntervalAndTimerHint) {
    struct Case {
        const char* typed;
        std::optional<int> seconds;
    };
    const Case cases[] = {
        {"30", 30},  {"0", 1},   {"5000", 3600}, {"1,5", 15}, {"-7", 7},  {"  12 s ", 12},
        {"9223372036854775807", 3600},                  // the largest 64-bit number still reads
        {"9223372036854775808", std::nullopt},          // one more does not
        {"1234567890123456789012345", std::nullopt},
        {"letters", std::nullopt}, {"", std::nullopt},
        {"\u0663", std::nullopt},                       // a numeric character that is not 0–9
    };
    for (const auto& c : cases) EXPECT_EQ(SeriesPlan::parseInterval(c.typed), c.seconds) << c.typed;
    // A typed count or number of minutes reads the same way, clamped to its own range.
    const std::tuple<const char*, std::optional<int>, std::optional<int>> counts[] = {
        {"250", 250, 250},     {"0", 1, 1},   {"123456", 99999, 10080}, {"1 000", 1000, 1000},
        {"9223372036854775808", std::nullopt, std::nullopt},          {"pilti", std::nullopt, std::nullopt},
    };
    for (const auto& [typed, count, minutes] : counts) {
        EXPECT_EQ(SeriesPlan::parseCount(typed), count) << typed;
        EXPECT_EQ(SeriesPlan::parseMinutes(typed), minutes) << typed;
    }

    EXPECT_EQ(PictureCountdown::hint(0, RecordMode::window), "Pilt tehakse kohe");
    EXPECT_EQ(PictureCountdown::hint(3, RecordMode::window), "Menüü jaoks vali Kogu ekraan või Ala");
    EXPECT_EQ(PictureCountdown::hint(3, RecordMode::display), "Jõuad avada menüü");
    EXPECT_EQ(PictureCountdown::hint(15, RecordMode::area), "Jõuad avada menüü");
}

TEST_F(PictureValues, CountdownCountsDownAndFiresOnce) {
    PictureCountdown countdown(false);
    int fired = 0;
    std::vector<std::optional<int>> seen;
    QObject::connect(&countdown, &ObservableModel::anyChanged, [&] { seen.push_back(countdown.remaining()); });

    EXPECT_TRUE(countdown.start(0, [&] { ++fired; }));  // no delay: at once, nothing published
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(countdown.start(-3, [&] { ++fired; }));
    EXPECT_EQ(fired, 2);

    EXPECT_TRUE(countdown.start(3, [&] { ++fired; }));
    EXPECT_FALSE(countdown.start(5, [&] { fired += 100; }));  // the first one goes on
    EXPECT_TRUE(countdown.isRunning());
    countdown.tick();
    countdown.tick();
    EXPECT_EQ(fired, 2);
    countdown.tick();
    EXPECT_EQ(fired, 3);
    EXPECT_FALSE(countdown.isRunning());
    EXPECT_EQ(seen, (std::vector<std::optional<int>>{3, 2, 1, std::nullopt}));

    // Cancelled: the action never runs; the action may start a new countdown.
    EXPECT_FALSE(countdown.cancel());
    EXPECT_TRUE(countdown.start(2, [&] { fired += 100; }));
    EXPECT_TRUE(countdown.cancel());
    countdown.tick();
    countdown.tick();
    EXPECT_EQ(fired, 3);
    EXPECT_TRUE(countdown.start(1, [&] { countdown.start(1, [&] { ++fired; }); }));
    countdown.tick();
    EXPECT_TRUE(countdown.isRunning());
    countdown.tick();
    EXPECT_EQ(fired, 4);
}

TEST_F(PictureValues, PlanClampsAndExplainsItself) {
    const SeriesPlan plan(0, SeriesStop::count, 0, 20000);
    EXPECT_EQ(plan.interval, 1);
    EXPECT_EQ(plan.count, 1);
    EXPECT_EQ(plan.minutes, 10080);
    EXPECT_EQ(SeriesPlan(200000, SeriesStop::never, 200000, 0), SeriesPlan(3600, SeriesStop::never, 99999, 1));
    EXPECT_EQ(SeriesPlan::clampInterval(5000), 3600);
    EXPECT_EQ(SeriesPlan::quickChoices(), (std::vector<int>{5, 10, 30, 60}));

    const std::pair<int, const char*> durations[] = {{59, "59 s"},   {60, "1 min"}, {61, "1 min 1 s"},
                                                     {90, "1 min 30 s"}, {3600, "1 h"}, {3630, "1 h"},
                                                     {3659, "1 h"},  {3660, "1 h 1 min"}, {7384, "2 h 3 min"}};
    for (const auto& [seconds, text] : durations) EXPECT_EQ(SeriesPlan::duration(seconds), text) << seconds;

    EXPECT_EQ(SeriesPlan(10, SeriesStop::never, 1, 1).sentence(0), "Esimene pilt kohe, siis iga 10 s järel. Lõpetad ise.");
    EXPECT_EQ(SeriesPlan(90, SeriesStop::count, 100, 1).sentence(5),
              "Esimene pilt 5 s pärast, siis iga 1 min 30 s järel. Lõpp pärast 100 salvestatud pilti.");
    EXPECT_EQ(SeriesPlan(10, SeriesStop::minutes, 1, 45).sentence(3),
              "Esimene pilt 3 s pärast, siis iga 10 s järel. Lõpp 45 min pärast.");

    const SeriesPlan ten(10, SeriesStop::minutes, 1, 2);
    EXPECT_EQ(ten.slot(9.9999995), 1);
    EXPECT_EQ(ten.slot(9.99), 0);
    EXPECT_EQ(ten.slot(-3), 0);
    EXPECT_EQ(ten.time(3), 30.0);
    EXPECT_EQ(ten.endSeconds(), 120.0);
    EXPECT_EQ(SeriesPlan(10, SeriesStop::count, 1, 2).endSeconds(), std::nullopt);

    EXPECT_EQ(SeriesNames::pictureFile("Sari", 7, "png"), "Sari \u2014 007.png");
    EXPECT_EQ(SeriesNames::pictureFile("Sari", 999, "jpg"), "Sari \u2014 999.jpg");
    EXPECT_EQ(SeriesNames::pictureFile("Sari", 1000, "png"), "Sari \u2014 1000.png");
    EXPECT_EQ(SeriesNames::pictureFile("Sari", 12345, "png"), "Sari \u2014 12345.png");
}

TEST_F(PictureValues, SeriesTextsInEveryLanguage) {
    ASSERT_TRUE(Localizer::shared().loadBundledCatalog());
    EXPECT_EQ(PictureSeries::pictures(1), "1 pilt");
    EXPECT_EQ(PictureSeries::pictures(0), "0 pilti");
    EXPECT_EQ(PictureSeries::pictures(2), "2 pilti");
    EXPECT_EQ(seriesEndText(SeriesEnd::minutes), "aeg sai täis");
    EXPECT_EQ(PictureSeries::endText(SeriesEnd::count, 3, 0), "Pildisari lõppes: 3 pilti (kõik pildid on tehtud).");
    const std::string skipped = PictureSeries::endText(SeriesEnd::user, 1, 1);
    EXPECT_EQ(skipped.rfind("Pildisari lõppes: 1 pilt (lõpetasid ise). Vahele jäi 1 pilt (", 0), 0u) << skipped;
    EXPECT_EQ(skipped.find("Mac"), std::string::npos) << skipped;

    Localizer::shared().setLanguage("en");
    EXPECT_EQ(PictureSeries::pictures(1), "1 picture");
    EXPECT_EQ(PictureSeries::endText(SeriesEnd::minutes, 2, 0), "Picture series ended: 2 pictures (time is up).");
    for (auto reason : allCases<SeriesEnd>()) EXPECT_FALSE(seriesEndText(reason).empty());
}

}  // namespace
}  // namespace korvanto
