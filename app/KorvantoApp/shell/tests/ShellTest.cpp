#include "app/KorvantoApp/shell/Shell.h"

#include <gtest/gtest.h>

namespace korvanto {
namespace {

class ShellTest : public ::testing::Test {
protected:
    void TearDown() override { Localizer::shared().setLanguage("et"); }
};

TEST_F(ShellTest, FreshBridgeHoldsNothingAndItsSlotsDoNothing) {
    Shell shell;
    EXPECT_TRUE(shell.cameras().empty());
    EXPECT_FALSE(shell.cameraError());
    EXPECT_FALSE(shell.screenshotMessage());
    EXPECT_TRUE(shell.hotkeyErrors().empty());
    EXPECT_FALSE(shell.areaArmed());
    EXPECT_FALSE(shell.pictureSecondsLeft());
    EXPECT_FALSE(shell.seriesEndText());
    EXPECT_FALSE(shell.seriesLastFolder());
    EXPECT_FALSE(shell.requestedSettingsTab());
    EXPECT_EQ(shell.series, nullptr);
    for (auto* slot : {&shell.selectArea, &shell.recordArea, &shell.takePicture, &shell.cancelPictureTimer,
                       &shell.startSeries, &shell.stopSeries, &shell.openSettings, &shell.openLibrary,
                       &shell.hidePanel, &shell.takeScreenshot, &shell.relaunch, &shell.cameraChanged})
        (*slot)();
    bool called = false;
    shell.selectTakeArea(std::nullopt, [&](SavedArea) { called = true; });
    EXPECT_FALSE(called);
}

// The synthetic test camera is named in the user's language (it is the program's own); a device keeps
// the name it gives itself.
TEST_F(ShellTest, TheTestCameraIsNamedInTheUsersLanguage) {
    ASSERT_TRUE(Localizer::shared().loadBundledCatalog());
    const std::vector<CameraDevice> devices = {{"usb-1", "Testkaamera", {}}, {"korvanto.fake", "Testkaamera", {}}};
    struct Case {
        const char* language;
        const char* name;
    };
    for (const Case& c : {Case{"et", "Testkaamera"}, Case{"en", "Test camera"}, Case{"es", "Cámara de prueba"}}) {
        Localizer::shared().setLanguage(c.language);
        const auto named = Shell::namedCameras(devices);
        ASSERT_EQ(named.size(), 2u);
        EXPECT_EQ(named[0].name, "Testkaamera") << "a device's own name";
        EXPECT_EQ(named[1].name, c.name) << c.language;
    }
    Localizer::shared().load({});  // the tests after this one read the product's own texts
}

// A camera unplugged since it was chosen is forgotten at launch; a connected one, and no choice, stay.
TEST_F(ShellTest, StaleCameraChoicesAreCleared) {
    struct Case {
        std::optional<std::string> uid, modeUid;
        std::optional<std::string> wantUid, wantModeUid;
    };
    const Case cases[] = {
        {"usb-cam", "video9", "usb-cam", std::nullopt},
        {"gone", "usb-cam", std::nullopt, "usb-cam"},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"gone", "gone", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        MemoryDefaultsStore store;
        AppSettings settings(store);
        settings.cameraUID.set(c.uid);
        settings.cameraModeUID.set(c.modeUid);
        Shell shell;
        shell.setCameras({{"usb-cam", "HD Webcam C270"}, {"video2", "Integrated Camera"}});
        shell.clearStaleCameraChoices(settings);
        EXPECT_EQ(settings.cameraUID(), c.wantUid);
        EXPECT_EQ(settings.cameraModeUID(), c.wantModeUid);
        EXPECT_EQ(AppSettings(store).cameraUID(), c.wantUid);  // written to the store
    }
}

TEST_F(ShellTest, FieldsAnnounceThemselvesAndNoticesFollowTheLanguage) {
    Shell shell;
    std::vector<Shell::Field> fields;
    int any = 0;
    QObject::connect(&shell, &Shell::changed, [&](Shell::Field f) { fields.push_back(f); });
    QObject::connect(&shell, &Shell::anyChanged, [&] { ++any; });
    shell.setAreaArmed(true);
    shell.setAreaArmed(true);  // equal values are announced too
    shell.setHotkeyNotices({LText("Ala"), LText("Aken")});
    EXPECT_EQ(fields, (std::vector<Shell::Field>{Shell::Field::areaArmed, Shell::Field::areaArmed,
                                                  Shell::Field::hotkeyNotices}));
    EXPECT_EQ(any, 3);
    EXPECT_EQ(shell.hotkeyErrors(), (std::vector<std::string>{"Ala", "Aken"}));
    ASSERT_TRUE(Localizer::shared().loadBundledCatalog());
    Localizer::shared().setLanguage("en");
    EXPECT_NE(shell.hotkeyErrors()[0], "Ala");
    shell.setCameraNotice(LText("Kaamera"));
    EXPECT_EQ(shell.cameraError(), L("Kaamera"));
}

}  // namespace
}  // namespace korvanto
