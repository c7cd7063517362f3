#include "app/KorvantoApp/panel/PanelLogic.h"

#include <gtest/gtest.h>

#include <ctime>

#include "app/KorvantoApp/text/Localizer.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

using Date = std::chrono::system_clock::time_point;

// A local time of the fixture's zone (UTC).
Date local(int year, int month, int day, int hour, int minute, int second = 0) {
    return testing::localTime(year, month, day, hour, minute, second);
}

class PanelLogicTest : public ::testing::Test {
protected:
    void SetUp() override {
        zone.set("TZ", "UTC");
        ::tzset();
        Localizer::shared().load({{"Kuvatõmmis", "Screenshot", "Captura de pantalla", std::nullopt, ""}});
        Localizer::shared().setLanguage("et");
    }
    void TearDown() override {
        Localizer::shared().setLanguage("et");
        Localizer::shared().load({});
    }
    ~PanelLogicTest() override { ::tzset(); }

    testing::ScopedEnvironment zone;
};

TEST_F(PanelLogicTest, FooterChoosesItsControlByTheFirstRowThatHolds) {
    struct Case {
        const char* what;
        FooterInput in;
        FooterControl control;
        std::string title;
        bool enabled;
        std::optional<std::string> caption;
        bool green;
    };
    FooterInput idle;
    FooterInput countdown = idle;
    countdown.countdownLeft = 3;
    countdown.photoMode = true;
    countdown.pictureSecondsLeft = 2;  // the controller's countdown comes first
    FooterInput timer;
    timer.photoMode = true;
    timer.pictureSecondsLeft = 4;
    timer.seriesSet = timer.seriesRunning = true;
    FooterInput seriesRunning;
    seriesRunning.photoMode = true;
    seriesRunning.seriesSet = seriesRunning.seriesRunning = true;
    seriesRunning.canRecord = false;  // a running series stops recording: the series footer still shows
    FooterInput seriesChosenNoObject;
    seriesChosenNoObject.photoMode = true;
    seriesChosenNoObject.seriesOn = true;
    FooterInput pictureWindowless;
    pictureWindowless.photoMode = true;
    pictureWindowless.mode = RecordMode::window;
    FooterInput pictureNoDisplays;
    pictureNoDisplays.photoMode = true;
    pictureNoDisplays.displaysEmpty = true;
    FooterInput take = idle;
    take.takeSources = 3;
    FooterInput windowless;
    windowless.mode = RecordMode::window;
    windowless.recordButtonEnabled = false;
    windowless.recordButtonHint = "Vali enne aken, mida salvestada.";
    FooterInput areaNone;
    areaNone.mode = RecordMode::area;
    areaNone.areaUsable = true;  // usable but not armed
    FooterInput areaNoDisplays = areaNone;
    areaNoDisplays.displaysEmpty = true;
    FooterInput areaArmed;
    areaArmed.mode = RecordMode::area;
    areaArmed.areaArmed = areaArmed.areaUsable = true;
    FooterInput areaStale = areaArmed;
    areaStale.areaUsable = false;  // the armed area no longer fits a display

    const Case cases[] = {
        {"idle", idle, FooterControl::record, "●  Salvesta", true, "Salvestub kettale iga sekund", true},
        {"countdown", countdown, FooterControl::countdownCancel, "3…  Tühista", true, std::nullopt, false},
        {"self-timer", timer, FooterControl::timerCancel, "4…  Tühista", true, std::nullopt, false},
        {"series running", seriesRunning, FooterControl::series, "", true, std::nullopt, false},
        {"series chosen, no series object", seriesChosenNoObject, FooterControl::picture, "Pildista", true,
         "Pilt läheb salvestuste kausta ja lõikelauale", false},
        {"picture without window", pictureWindowless, FooterControl::picture, "Pildista", false,
         "Pilt läheb salvestuste kausta ja lõikelauale", false},
        {"picture without displays", pictureNoDisplays, FooterControl::picture, "Pildista", false,
         "Pilt läheb salvestuste kausta ja lõikelauale", false},
        {"take of three", take, FooterControl::record, "●  Salvesta 3 faili", true, "Salvestub kettale iga sekund", true},
        {"window not chosen", windowless, FooterControl::record, "●  Salvesta", false, "Vali enne aken, mida salvestada.",
         false},
        {"area not armed", areaNone, FooterControl::area, "Vali ala", true, "Siis tuleb ala ümber raam ja nupp Salvesta",
         false},
        {"area without displays", areaNoDisplays, FooterControl::area, "Vali ala", false,
         "Siis tuleb ala ümber raam ja nupp Salvesta", false},
        {"area armed", areaArmed, FooterControl::record, "●  Salvesta", true, std::nullopt, false},
        {"area stale", areaStale, FooterControl::area, "Vali ala", true, "Siis tuleb ala ümber raam ja nupp Salvesta", false},
    };
    for (const auto& c : cases) {
        const FooterLook look = footerLook(c.in);
        EXPECT_EQ(look.control, c.control) << c.what;
        EXPECT_EQ(look.title, c.title) << c.what;
        EXPECT_EQ(look.enabled, c.enabled) << c.what;
        EXPECT_EQ(look.caption, c.caption) << c.what;
        EXPECT_EQ(look.captionGreen, c.green) << c.what;
    }
    EXPECT_TRUE(footerLook(areaArmed).newArea);
    EXPECT_TRUE(footerLook(windowless).captionIsHint);
    EXPECT_EQ(footerLook(pictureWindowless).tooltip, "Pilt valitud aknast");
    EXPECT_EQ(footerLook(pictureNoDisplays).tooltip, "Pilt valitud ekraanist");
    FooterInput pictureArea;
    pictureArea.photoMode = true;
    pictureArea.mode = RecordMode::area;
    EXPECT_EQ(footerLook(pictureArea).title, "Vali ala");
    EXPECT_EQ(footerLook(pictureArea).symbol, "rectangle.dashed");
    EXPECT_EQ(footerLook(pictureArea).tooltip, "Lohista ala hiirega. Pilt tehakse, kui hiire lahti lased.");
}

TEST_F(PanelLogicTest, RecordTooltipNamesTheShortcutWhenOneIsSet) {
    FooterInput in;
    EXPECT_EQ(footerLook(in).tooltip, "Salvesta");
    in.hotkeyRecord = Hotkey::defaultRecord;
    EXPECT_EQ(footerLook(in).tooltip, "Salvesta (" + Hotkey::defaultRecord.label() + ")");
}

TEST_F(PanelLogicTest, ProtectionLineByDiskAgeAndPause) {
    struct Case {
        bool paused;
        std::optional<double> age;
        std::string text;
        bool warns;
    };
    const Case cases[] = {
        {false, std::nullopt, "Esimene sekund salvestub…", false},
        {false, 5.0, "Kõik on alles · salvestatud 5 s tagasi", false},
        {false, 5.4, "Salvestamine viibib · viimati 5 s tagasi", true},
        {false, 2.5, "Kõik on alles · salvestatud 3 s tagasi", false},
        {true, 30.0, "Paus · kõik senine on alles", false},
        {true, std::nullopt, "Paus · kõik senine on alles", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(protectionLine(c.paused, c.age), c.text);
        EXPECT_EQ(protectionWarns(c.paused, c.age), c.warns) << c.text;
    }
    EXPECT_EQ(micLineText(true, "Kõrvaklapid"), "Väljas");
    EXPECT_EQ(micLineText(false, std::nullopt), "");
    EXPECT_EQ(micLineText(false, "Kõrvaklapid"), "Kõrvaklapid");
}

TEST_F(PanelLogicTest, EndTimeTextAndChoicesAgainstTheGivenClock) {
    using std::chrono::minutes;
    using std::chrono::seconds;
    EXPECT_EQ(EndTime::text(std::nullopt, std::nullopt, local(2026, 11, 20, 15, 0)), "ise ei lõpeta");
    EXPECT_EQ(EndTime::text(std::nullopt, 90, local(2026, 11, 20, 15, 0)), "automaatselt 1 h 30 min järel");

    const Date lateEvening = local(2026, 11, 20, 23, 50);
    const Date quick = EndTime::in(30, lateEvening);
    EXPECT_EQ(quick, local(2026, 11, 21, 0, 20));
    EXPECT_EQ(EndTime::text(quick, std::nullopt, lateEvening), "homme kell 00:20 · veel 30 min");

    const Date afternoon = local(2026, 11, 20, 14, 30, 20);
    const Date sameMinute = EndTime::at(14, 30, afternoon);
    EXPECT_EQ(sameMinute, local(2026, 11, 21, 14, 30));
    EXPECT_EQ(EndTime::text(sameMinute, std::nullopt, afternoon), "homme kell 14:30 · veel 23 h 59 min");
    const Date nextMinute = EndTime::at(14, 31, afternoon);
    EXPECT_EQ(nextMinute, local(2026, 11, 20, 14, 31));
    EXPECT_EQ(EndTime::text(nextMinute, std::nullopt, afternoon), "kell 14:31 · veel 1 min");

    const Date end = local(2026, 11, 20, 18, 0);
    struct Case {
        Date now;
        std::string text;
    };
    const Case cases[] = {
        {end - minutes(60), "kell 18:00 · veel 1 h"},
        {end - minutes(59) - seconds(10), "kell 18:00 · veel 1 h"},  // rounded up
        {end - minutes(90) - seconds(30), "kell 18:00 · veel 1 h 30 min"},  // from an hour on: cut
        {end - seconds(20), "kell 18:00 · veel 1 min"},
        {end + seconds(20), "kell 18:00 · veel 1 min"},  // passed, not yet stopped
    };
    for (const auto& c : cases) EXPECT_EQ(EndTime::text(end, 45, c.now), c.text);
    EXPECT_EQ(EndTime::quickTitle(15), "15 min pärast");
    EXPECT_EQ(EndTime::quickTitle(120), "2 h pärast");
}

TEST_F(PanelLogicTest, FileNamePreviewUsesTheDeliveryRules) {
    MemoryDefaultsStore store;
    AppSettings settings{store};
    const Date at = local(2026, 11, 20, 15, 10);
    struct Case {
        const char* title;
        const char* prefix;
        bool picture;
        RecordMode mode;
        VideoFormat format;
        PictureFormat pictureFormat;
        std::string name;
    };
    const Case cases[] = {
        {"", "", false, RecordMode::display, VideoFormat::mp4, PictureFormat::png, "2026-11-20 15.10.00.mp4"},
        {" Kool/2024:1 ", "", false, RecordMode::display, VideoFormat::mov, PictureFormat::png,
         "Kool-2024-1 2026-11-20 15.10.00.mov"},
        {"", "Loeng", false, RecordMode::window, VideoFormat::mp4, PictureFormat::png, "Loeng 2026-11-20 15.10.00.mp4"},
        {"   ", "", false, RecordMode::display, VideoFormat::mp4, PictureFormat::png, "2026-11-20 15.10.00.mp4"},
        {"..peidus", "", false, RecordMode::display, VideoFormat::mp4, PictureFormat::png, "peidus 2026-11-20 15.10.00.mp4"},
        {"Loeng", "", false, RecordMode::audio, VideoFormat::mov, PictureFormat::png, "Loeng 2026-11-20 15.10.00.m4a"},
        {"", "", true, RecordMode::display, VideoFormat::mp4, PictureFormat::png, "Kuvatõmmis 2026-11-20 15.10.00.png"},
        {"", "Loeng", true, RecordMode::display, VideoFormat::mp4, PictureFormat::jpg,
         "Loeng Kuvatõmmis 2026-11-20 15.10.00.jpg"},
        {"Juhend", "Loeng", true, RecordMode::area, VideoFormat::mp4, PictureFormat::png, "Juhend 2026-11-20 15.10.00.png"},
    };
    for (const auto& c : cases) {
        settings.recordingTitle.set(c.picture ? "" : c.title);
        settings.pictureTitle.set(c.picture ? c.title : "");
        settings.filePrefix.set(c.prefix);
        settings.mode.set(c.mode);
        settings.format.set(c.format);
        settings.pictureFormat.set(c.pictureFormat);
        EXPECT_EQ(fileNamePreview(settings, c.picture, at), c.name) << c.title << "|" << c.prefix;
    }
    // A title longer than a file name may be is cut as the delivery cuts it.
    settings.recordingTitle.set(std::string(400, 'a'));
    settings.mode.set(RecordMode::display);
    const std::string cut = fileNamePreview(settings, false, at);
    EXPECT_LE(cut.size(), 255u);
    EXPECT_EQ(cut, settings.recordingFileName("2026-11-20 15.10.00") + ".mp4");

    Localizer::shared().setLanguage("en");
    settings.filePrefix.set("");
    settings.pictureTitle.set("");
    EXPECT_EQ(fileNamePreview(settings, true, at), "Screenshot 2026-11-20 15.10.00.png");
}

TEST_F(PanelLogicTest, EmptyFieldParagraphQuotesTheTrimmedPrefix) {
    EXPECT_EQ(fileNameDefaultParagraph(" \tLoeng "),
              "Kui jätad välja tühjaks, kasutatakse vaikimisi nime „Loeng“. Seda saad muuta: Seaded → Üldine → "
              "Failinime algus.");
    EXPECT_EQ(fileNameDefaultParagraph("  "),
              "Kui jätad välja tühjaks, saab fail nimeks ainult kuupäeva ja kellaaja. Vaikimisi nime saad panna: "
              "Seaded → Üldine → Failinime algus.");
}

}  // namespace
}  // namespace korvanto
