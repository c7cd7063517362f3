// The display records offered to the user: their JSON form, names and monitor keys from the screen
// source's monitors, and outside text made plain.
#include <gtest/gtest.h>

#include "app/KorvantoApp/engines/LiveEnvironment.h"

namespace korvanto {
namespace {

TEST(DisplayInfo, JsonFormKeepsAnAbsentMonitorKeyAbsent) {
    const DisplayInfo withKey{7, "DELL U2415", 1920, 1200, 1920, true, "4268:41156:0"};
    const DisplayInfo withoutKey{8, "Ekraan 2", 1280, 720, 1280, false, std::nullopt};
    for (const DisplayInfo& d : {withKey, withoutKey}) {
        const Json json = toJson(d);
        EXPECT_EQ(json.contains("monitorKey"), d.monitorKey.has_value());
        EXPECT_EQ(displayInfoFromJson(json), d);
        EXPECT_EQ(displayInfoFromJson(*parseJson(jsonText(json))), d);
    }
    for (const char* required : {"id", "name", "width", "height", "pixelWidth", "isMain"}) {
        Json json = toJson(withKey);
        json.erase(required);
        EXPECT_FALSE(displayInfoFromJson(json)) << required;
    }
    Json mistyped = toJson(withKey);
    mistyped["isMain"] = 1;
    EXPECT_FALSE(displayInfoFromJson(mistyped));
    mistyped = toJson(withKey);
    mistyped["monitorKey"] = 5;
    EXPECT_FALSE(displayInfoFromJson(mistyped));
}

TEST(DisplayList, NamesAndKeysFromTheMonitors) {
    ScreenDisplay dell{11, {0, 0, 1920, 1200}, 1, "DP-1", false, "DP-1", EdidIdentity{0x10AC, 41156, 808, "DELL U2415"}};
    ScreenDisplay laptop{12, {1920, 0, 1440, 900}, 1, "eDP-1", true, "eDP-1", EdidIdentity{0x30E4, 1234, 0, ""}};
    ScreenDisplay plain{13, {3360, 0, 1024, 768}, 1, "HDMI-1", false, "HDMI-1", std::nullopt};
    ScreenDisplay byHand{0x1234, {0, 1200, 800, 600}, 1, "extra", false, "", std::nullopt};

    const auto list = LiveEnvironment::listDisplays({dell, laptop, plain, byHand});
    ASSERT_EQ(list.size(), 4u);
    // The main display first; the others in the source's order, numbered by their place there.
    EXPECT_EQ(list[0], (DisplayInfo{12, "Sisseehitatud ekraan", 1440, 900, 1440, true, "12516:1234:0"}));
    EXPECT_EQ(list[1], (DisplayInfo{11, "DELL U2415", 1920, 1200, 1920, false, "4268:41156:808"}));
    EXPECT_EQ(list[2], (DisplayInfo{13, "Ekraan 3", 1024, 768, 1024, false, "0:0:0"}));
    EXPECT_EQ(list[3], (DisplayInfo{0x1234, "Ekraan 4", 800, 600, 800, false, "0:0:0"}));
    EXPECT_TRUE(LiveEnvironment::listDisplays({}).empty());
}

TEST(DisplayList, OutsideTextBecomesPlain) {
    EXPECT_EQ(plainOutsideText("Built-in Audio Analog Stereo"), "Built-in Audio Analog Stereo");
    EXPECT_EQ(plainOutsideText("Kõrvaklapid"), "Kõrvaklapid");
    EXPECT_EQ(plainOutsideText("Mic\n\t\x1b[31mred\x7f"), "Mic[31mred");
    EXPECT_EQ(plainOutsideText("a\xC2\x85" "b"), "ab");           // NEL, a C1 control
    EXPECT_EQ(plainOutsideText("bad \xFF end"), "bad \xEF\xBF\xBD end");  // invalid byte replaced
}

}  // namespace
}  // namespace korvanto
