#include "app/KorvantoApp/settings/Quality.h"

#include <gtest/gtest.h>

#include "app/KorvantoApp/text/Localizer.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

class QualityTest : public ::testing::Test {
protected:
    void TearDown() override { Localizer::shared().setLanguage("et"); }
};

TEST_F(QualityTest, BitRates) {
    struct Case {
        Quality quality;
        std::int64_t width, height, fps, bitrate;
    };
    const Case cases[] = {
        {Quality::normal, 1920, 1080, 30, 4'354'560},
        {Quality::tiny, 1280, 720, 30, 600'000},
        {Quality::tiny, 320, 240, 15, 600'000},
        {Quality::small, 320, 240, 15, 1'000'000},
        {Quality::normal, 320, 240, 15, 2'000'000},
        {Quality::high, 320, 240, 15, 3'000'000},
        {Quality::high, 3840, 2160, 60, 59'719'680},
        {Quality::small, 2560, 1440, 30, 3'870'720},
        {Quality::tiny, 3840, 2160, 15, 1'492'992},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(videoBitrate(c.quality, c.width, c.height, c.fps), c.bitrate)
            << rawValue(c.quality) << " " << c.width << "x" << c.height << "@" << c.fps;
    }
    EXPECT_EQ(enumFromRaw<Quality>("tiny"), Quality::tiny);
    EXPECT_EQ(enumFromRaw<Quality>("Normal"), std::nullopt);
    EXPECT_EQ(enumFromRaw<Quality>("medium"), std::nullopt);
    EXPECT_EQ(allCases<Quality>(), (std::array{Quality::tiny, Quality::small, Quality::normal, Quality::high}));
}

TEST_F(QualityTest, SizeEstimatesAndTheirText) {
    struct Estimate {
        double seconds;
        std::int64_t bitrate;
        bool audio;
        std::int64_t bytes;
    };
    const Estimate estimates[] = {
        {600, 4'354'560, true, 344'401'920},
        {10'800, 4'354'560, true, 6'199'234'559},
        {0, 4'354'560, true, 0},
        {600, 4'354'560, false, 329'857'920},
        {1.5, 600'000, false, 113'625},
    };
    for (const auto& e : estimates) {
        EXPECT_EQ(SizeEstimate::bytes(e.seconds, e.bitrate, e.audio), e.bytes) << e.seconds << " " << e.bitrate;
    }

    struct Text {
        std::int64_t bytes;
        const char* estonian;
        const char* english;
    };
    const Text texts[] = {
        {0, "0 MB", "0 MB"},
        {499'999, "0 MB", "0 MB"},
        {500'000, "1 MB", "1 MB"},
        {344'401'920, "344 MB", "344 MB"},
        {999'499'999, "999 MB", "999 MB"},
        {999'500'000, "1000 MB", "1000 MB"},
        {1'000'000'000, "1,0 GB", "1.0 GB"},
        {1'500'000'000, "1,5 GB", "1.5 GB"},
        {6'199'234'559, "6,2 GB", "6.2 GB"},
        {13'638'316'029, "13,6 GB", "13.6 GB"},
    };
    for (const char* language : {"et", "es", "en"}) {
        Localizer::shared().setLanguage(language);
        for (const auto& t : texts) {
            EXPECT_EQ(SizeEstimate::text(t.bytes), std::string(language) == "en" ? t.english : t.estonian)
                << language << " " << t.bytes;
        }
    }
}

TEST_F(QualityTest, DiskGuardThresholdsAndWarning) {
    Localizer::shared().setLanguage("et");
    EXPECT_EQ(DiskGuard::stopBelow, 1'500'000'000);
    EXPECT_EQ(DiskGuard::warnBelow, 3'000'000'000);
    EXPECT_EQ(DiskGuard::needed(6'199'234'559, false), 13'638'316'029);
    EXPECT_EQ(DiskGuard::needed(1'000'000'000, true), 3'200'000'000);

    const std::pair<double, const char*> durations[] = {
        {59, "0 min"}, {60, "1 min"}, {3599.9, "59 min"}, {3600, "1 h"}, {3601, "1 h"}, {3660, "1 h 1 min"},
        {5400, "1 h 30 min"}, {10'800, "3 h"}};
    for (const auto& [seconds, text] : durations) EXPECT_EQ(DiskGuard::durationText(seconds), text) << seconds;

    const std::int64_t estimate = 6'199'234'559;
    const std::int64_t need = 13'638'316'029;
    using Volume = DiskGuard::Volume;
    EXPECT_EQ(DiskGuard::preStartWarning(estimate, 10'800, {{"Andmed", need, true}}, false), "");
    EXPECT_EQ(DiskGuard::preStartWarning(estimate, 10'800, {}, false), "");

    const std::string main =
        "Ruumi võib jääda väheks: 3 h salvestus vajab lõpetamisel kuni 13,6 GB (salvestuse tükid ja valmis fail on "
        "siis korraga kettal), aga „Andmed“ on vaba 9,0 GB.";
    const std::string stop = " Salvestus peatub ise ja salvestab kõik, kui vaba ruumi jääb alla 1,5 GB.";
    const std::string later = " Kui valmis fail salvestuste kausta ei mahu, jääb salvestus alles ja selle saab hiljem "
                              "kokku panna (Salvestused → Paranda).";
    EXPECT_EQ(DiskGuard::preStartWarning(estimate, 10'800, {{"Andmed", 9'000'000'000, true}}, false), main + stop);
    EXPECT_EQ(DiskGuard::preStartWarning(estimate, 10'800, {{"Andmed", need - 1, true}}, false),
              "Ruumi võib jääda väheks: 3 h salvestus vajab lõpetamisel kuni 13,6 GB (salvestuse tükid ja valmis "
              "fail on siis korraga kettal), aga „Andmed“ on vaba 13,6 GB." + stop);

    const std::vector<Volume> mixed = {{"USB", 100'000'000, false}, {"Andmed", 9'000'000'000, true},
                                       {"Suur", need, false}};
    EXPECT_EQ(DiskGuard::preStartWarning(estimate, 10'800, mixed, false),
              "Ruumi võib jääda väheks: 3 h salvestus vajab lõpetamisel kuni 13,6 GB (salvestuse tükid ja valmis "
              "fail on siis korraga kettal), aga „USB“ on vaba 100 MB, „Andmed“ on vaba 9,0 GB." + stop + later);
    // Less than the stop limit where the parts go: a recording does not start, and the warning says that
    // instead of promising a stop there. The finished file's disk alone does not keep it from starting.
    const std::string cannotStart = "Salvestust ei saa alustada: „Andmed“ on vaba 1 MB, aga salvestamiseks peab vaba "
                                    "ruumi olema vähemalt 1,5 GB. Vabasta kettal ruumi.";
    EXPECT_EQ(DiskGuard::preStartWarning(estimate, 10'800, {{"Andmed", 1'000'000, true}}, false), cannotStart);
    EXPECT_EQ(DiskGuard::preStartWarning(estimate, 10'800, {{"USB", 100'000'000, false}, {"Andmed", 1'000'000, true}}, false),
              cannotStart);
    EXPECT_EQ(DiskGuard::preStartWarning(1'000'000, 60, {{"Andmed", 1'000'000, true}}, false), cannotStart)
        << "however little the recording needs";
    EXPECT_EQ(DiskGuard::preStartWarning(1'000'000, 60, {{"Andmed", DiskGuard::stopBelow, true}}, false), "");
    EXPECT_EQ(DiskGuard::preStartWarning(estimate, 10'800, {{"Andmed", DiskGuard::stopBelow - 1, true}}, false),
              "Salvestust ei saa alustada: „Andmed“ on vaba 1,4 GB, aga salvestamiseks peab vaba ruumi olema vähemalt "
              "1,5 GB. Vabasta kettal ruumi.");
    EXPECT_EQ(DiskGuard::preStartWarning(estimate, 10'800, {{"Andmed", 9'000'000'000, true}, {"USB", 1'000'000, false}}, false),
              "Ruumi võib jääda väheks: 3 h salvestus vajab lõpetamisel kuni 13,6 GB (salvestuse tükid ja valmis fail on "
              "siis korraga kettal), aga „Andmed“ on vaba 9,0 GB, „USB“ on vaba 1 MB." + stop + later);
    // With separate tracks the need grows to 3.2 times the estimate.
    EXPECT_NE(DiskGuard::preStartWarning(estimate, 10'800, {{"Suur", need, true}}, true), "");
}

TEST_F(QualityTest, VolumesOfARecordingComeFromTheFileSystem) {
    testing::TempDir dir;
    const auto volumes = DiskGuard::volumes((dir / "sessions" / "not-yet").string(), dir.path().string());
    ASSERT_EQ(volumes.size(), 1u);  // one file system holds both
    EXPECT_TRUE(volumes[0].holdsParts);
    EXPECT_GT(volumes[0].free, 0);
    EXPECT_FALSE(volumes[0].name.empty());
    const auto two = DiskGuard::volumes(dir.path().string(), "/proc");
    ASSERT_EQ(two.size(), 2u);
    EXPECT_FALSE(two[1].holdsParts);
    EXPECT_EQ(two[1].name, "/proc");
}

}  // namespace
}  // namespace korvanto
