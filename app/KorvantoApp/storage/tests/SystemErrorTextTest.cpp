#include "app/KorvantoApp/storage/SystemErrorText.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "app/KorvantoApp/text/Localizer.h"

namespace korvanto {
namespace {

class SystemErrorTextTest : public ::testing::Test {
protected:
    void TearDown() override {
        Localizer::shared().setLanguage("et");
        Localizer::shared().load({});
    }
};

TEST_F(SystemErrorTextTest, DomainAndCodeChooseTheText) {
    const std::string general =
        "Salvestus ei käivitunud: macOS-i ekraanisalvestuses tekkis viga. Proovi uuesti; kui see kordub, taaskäivita "
        "Lumbrevix.";
    const std::string windowStart = "Valitud akent ei saanud salvestada: see suleti, peideti või minimeeriti vahepeal. "
                                    "Too aken ette (või vali uus aken) ja vajuta uuesti Salvesta.";
    const std::string generalStop = "macOS katkestas ekraanisalvestuse. Kõik seni salvestatu on kettal alles – vajuta Lõpeta.";
    const std::string windowStop = "Salvestatav aken suleti või peideti. Kõik seni salvestatu on kettal alles – vajuta Lõpeta.";

    EXPECT_EQ(SystemErrorText::parse("Error Domain=SCStreamErrorDomain Code=-3817 \"stopped\""),
              std::make_pair(std::string("SCStreamErrorDomain"), std::int64_t{-3817}));
    EXPECT_EQ(SystemErrorText::parse("CoreGraphicsErrorDomain=1000"),
              std::make_pair(std::string("CoreGraphicsErrorDomain"), std::int64_t{1000}));
    EXPECT_EQ(SystemErrorText::parse("NSOSStatusErrorDomain Code=-50"),
              std::make_pair(std::string("NSOSStatusErrorDomain"), std::int64_t{-50}));
    EXPECT_FALSE(SystemErrorText::parse("no domain here"));
    EXPECT_FALSE(SystemErrorText::parse("XErrorDomain Code=99999999999999999999"));
    EXPECT_FALSE(SystemErrorText::start("plain failure", false));

    struct Case {
        std::string description;
        bool windowMode;
        std::string start;
        std::string stopped;
    };
    const Case cases[] = {
        {"SCStreamErrorDomain Code=-3817", false, general, generalStop},  // no stop button of a menu bar here
        {"SCStreamErrorDomain Code=-3821", true,
         "macOS peatas ekraanisalvestuse (ekraan lukustus või kuvar ühendati lahti). Vajuta uuesti Salvesta.", generalStop},
        {"NSOSStatusErrorDomain Code=-50", false, general, generalStop},
        {"CoreGraphicsErrorDomain=1000", true, windowStart, windowStop},
        {"CoreGraphicsErrorDomain=1000", false, general, generalStop},
        {"SCStreamErrorDomain Code=-3806", false, general, generalStop},
        {"SCStreamErrorDomain Code=-3806", true, windowStart, windowStop},
        {"scstreamErrorDomain Code=-3817", false, general, generalStop},  // domains match exactly
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SystemErrorText::start(c.description, c.windowMode), c.start) << c.description << c.windowMode;
        EXPECT_EQ(SystemErrorText::stopped(c.description, c.windowMode), c.stopped) << c.description << c.windowMode;
    }
    EXPECT_EQ(SystemErrorText::start("SCStreamErrorDomain Code=-3801", false),
              CoreText::captureError({CaptureError::Kind::noScreenPermission, {}}));
}

TEST_F(SystemErrorTextTest, PlatformErrorNumbersInTheUserLanguage) {
    ASSERT_TRUE(Localizer::shared().loadBundledCatalog());
    Localizer::shared().setLanguage("en");
    struct Case {
        int error;
        std::string text;
    };
    for (const Case& c : {Case{ENOSPC, "not enough free space on the disk"}, Case{EDQUOT, "not enough free space on the disk"},
                          Case{EROFS, "the folder is read-only"}, Case{EACCES, "no permission to write or read there"},
                          Case{EPERM, "no permission to write or read there"},
                          Case{ENOENT, "the folder or file was not found"},
                          Case{ENOTDIR, "one part of the path is a file, not a folder"},
                          Case{ELOOP, "the folder is a link that leads round in a circle back to itself"},
                          Case{ENOTSUP, "system error 95"}}) {
        EXPECT_EQ(SystemErrorText::errnoText(c.error), c.text) << c.error;
        EXPECT_EQ(SystemErrorText::mediaErrorText(-c.error), c.text) << c.error;  // AVERROR(errno)
    }
    EXPECT_EQ(SystemErrorText::mediaErrorText(-0x41444e49), "the file's data is damaged");  // AVERROR_INVALIDDATA
    EXPECT_EQ(SystemErrorText::mediaErrorText(-0x20464f45), "the file ended unexpectedly");  // AVERROR_EOF

    EXPECT_EQ(CoreText::captureError(CaptureError::failed("no X display")), "Screen recording could not start: no X display");
    EXPECT_EQ(CoreText::micReason("annab signaali (tipp -23 dB)"), "gives a signal (peak -23 dB)");
    EXPECT_EQ(CoreText::micReasons({"sisseehitatud mikrofon", "tundmatu"}),
              (std::vector<std::string>{"built-in microphone", "tundmatu"}));
    EXPECT_EQ(CoreText::clock(75.4), "1:15");
    EXPECT_EQ(CoreText::clock(3725), "1:02:05");
    EXPECT_EQ(CoreText::clock(59.5), "1:00");
}

TEST_F(SystemErrorTextTest, RepairTexts) {
    ForeignRepair::Outcome outcome;
    outcome.output = "/home/u/Videos/Broken (päästetud).mp4";
    outcome.seconds = 95;
    outcome.droppedFrames = 3;
    outcome.audioTracksFound = 2;
    outcome.audioTracksDelivered = 2;
    outcome.audioSeconds = 90.4;
    outcome.audioMixed = true;
    EXPECT_EQ(CoreText::repairSummary(outcome),
              "Päästetud: Broken (päästetud).mp4 – pilt 1:35, heli 1:30 (2 heliallikat ühendatud üheks rajaks). "
              "3 loetamatut kaadrit jäeti välja. Originaal on puutumata.");
    outcome.syncUncertain = true;
    EXPECT_EQ(CoreText::repairSummary(outcome),
              "Päästetud: Broken (päästetud).mp4 – pilt 1:35, heli 1:30 (2 heliallikat ühendatud üheks rajaks). "
              "3 loetamatut kaadrit jäeti välja. Heli ja pilt ei pruugi kahjustatud kohtade järel täpselt kokku "
              "sobida. Originaal on puutumata.");

    struct Case {
        std::int64_t found, delivered;
        bool reference;
        double unread;
        std::string clause;
    };
    for (const Case& c : {Case{1, 0, true, 0, ", heli ei õnnestunud taastada (ainult pilt)"},
                          Case{0, 0, false, 0, ", heli taastamiseks on vaja sama rakenduse tervet salvestust (praegu ainult pilt)"},
                          Case{0, 0, true, 0.5, ", osa failist (tõenäoliselt heli) jäi lugemata – ainult pilt"},
                          Case{0, 0, true, 0.02, ", heli failis ei olnud"}}) {
        ForeignRepair::Outcome o;
        o.output = "x.mp4";
        o.seconds = 75.4;
        o.audioTracksFound = c.found;
        o.audioTracksDelivered = c.delivered;
        if (c.reference) o.reference = "ref.mp4";
        o.unreadShare = c.unread;
        EXPECT_EQ(CoreText::repairSummary(o), "Päästetud: x.mp4 – pilt 1:15" + c.clause + ". Originaal on puutumata.");
    }

    using Kind = ForeignRepair::Failure::Kind;
    EXPECT_EQ(CoreText::repairFailure({Kind::noSpace, 1'250'000'000, {}}),
              "Kettal pole ruumi: päästmiseks on vaja umbes 1,25 GB vaba ruumi.");
    EXPECT_EQ(CoreText::repairFailure({Kind::hasIndex, 0, {}}),
              "Failil on sisukord olemas, viga on mujal – seda tüüpi viga ei oska Lumbrevix parandada.");
    EXPECT_EQ(CoreText::repairFailure({Kind::writeFailed, 0, "disk gone"}), "Päästetud faili kirjutamine ebaõnnestus (disk gone).");
    EXPECT_EQ(CoreText::byteCount(850'400), "850 KB");
    EXPECT_EQ(CoreText::byteCount(12'345'678), "12,3 MB");
}

}  // namespace
}  // namespace korvanto
