// The camera-latency section in process: what it shows for no camera, one camera, several and the test
// pattern; the stepper, its bounds and the reset; the buttons while a measurement runs. And a whole flash
// measurement on the test display, with the synthetic camera that films the screen a set time late.

#include <QComboBox>
#include <QLabel>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>


#include "app/KorvantoApp/latency/CameraLatencyStore.h"
#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "app/KorvantoApp/text/Localizer.h"
#include "app/KorvantoUI/kit/Controls.h"
#include "app/KorvantoUI/kit/SettingRow.h"
#include "app/KorvantoUI/kit/tests/UiTest.h"
#include "app/KorvantoUI/settings/CameraLatencySection.h"
#include "app/KorvantoUI/settings/LatencyScreenWindows.h"
#include "platform/camera/synthetic/SyntheticCamera.h"
#include "platform/exec/Executor.h"
#include "platform/exec/qt/QtExecutor.h"
#include "platform/sound/SoundServer.h"

namespace korvanto {
namespace {

// A camera that never delivers a picture.
class StillCamera final : public CameraStream {
public:
    StillCamera() : CameraStream("cam") {}
    void stop() override {}
};

class CameraLatencySectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_DISPLAY();
        scope = std::make_unique<MainExecutor::Scope>(QtExecutor::make());
        ASSERT_TRUE(Localizer::shared().loadBundledCatalog());
        Localizer::shared().setLanguage("et");
        settings = std::make_unique<AppSettings>(defaults);
    }
    void TearDown() override { section.reset(); }

    void open(std::vector<CameraDevice> cameras, CameraLatencyRunner::Facilities f = {}) {
        if (!f.openCamera) f.openCamera = [](const std::string&) -> CameraOpenResult { return {std::make_shared<StillCamera>(), std::nullopt}; };
        f.defaults = &defaults;
        section = std::make_unique<CameraLatencySection>(
            Palette::darkSet(), CameraLatencySection::Deps{*settings, [cameras] { return cameras; }, CameraLatencyRunner::make(f)});
        section->resize(520, 260);
        section->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(section.get()));
    }
    template <class T = QWidget>
    T* find(const QString& name) const {
        return section->findChild<T*>(name);
    }
    QString value() const { return find<QLabel>("latency.value")->text(); }
    bool shown(const QString& name) const { return find(name)->isVisibleTo(section.get()); }
    bool enabled(const QString& name) const { return find(name)->isEnabled(); }
    void click(const QString& name) { QTest::mouseClick(find(name), Qt::LeftButton); }
    std::optional<double> stored(const std::string& uid) { return CameraLatencyStore(defaults).ms(uid); }

    std::unique_ptr<MainExecutor::Scope> scope;
    MemoryDefaultsStore defaults;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<CameraLatencySection> section;
};

TEST_F(CameraLatencySectionTest, NoCameraOneCameraAndTheTestPattern) {
    open({});
    EXPECT_EQ(value(), "mõõtmata");
    EXPECT_FALSE(enabled("latency.flash"));
    EXPECT_FALSE(enabled("latency.clap"));
    EXPECT_FALSE(find("latency.manualRow")->isEnabled());
    EXPECT_FALSE(find<QComboBox>("latency.camera")->isVisibleTo(section.get()));

    // One camera: no picker, it is the camera measured.
    open({{"usb-cam", "Kaamera A", "/dev/video0"}});
    EXPECT_EQ(section->camera(), "usb-cam");
    EXPECT_TRUE(enabled("latency.flash"));
    EXPECT_FALSE(find<QComboBox>("latency.camera")->isVisibleTo(section.get()));

    // The settings name the test pattern: no measuring, but the manual value is kept under its uid.
    settings->cameraUID.set(std::string(CameraLatencyStore::testPatternUID));
    open({{"usb-cam", "Kaamera A", "/dev/video0"}, {"korvanto.testpattern", "Testmuster", ""}});
    EXPECT_EQ(section->camera(), "korvanto.testpattern");
    EXPECT_FALSE(enabled("latency.flash"));
    EXPECT_FALSE(enabled("latency.clap"));
    click("latency.manual.up");
    EXPECT_EQ(stored("korvanto.testpattern"), 10);
}

TEST_F(CameraLatencySectionTest, StepperMovesTheStoredValueWithinItsBoundsAndResetClearsIt) {
    CameraLatencyStore(defaults).set(87.5, CameraLatencyStore::Method::flash, "b", {});
    open({{"a", "Kaamera A", "/dev/video0"}, {"b", "Kaamera B", "/dev/video2"}});
    auto* picker = find<QComboBox>("latency.camera");
    ASSERT_TRUE(picker->isVisibleTo(section.get()));
    EXPECT_EQ(value(), "mõõtmata");  // the first camera, nothing stored
    EXPECT_FALSE(shown("latency.reset"));
    EXPECT_FALSE(enabled("latency.manual.down"));

    picker->setCurrentIndex(1);
    Q_EMIT picker->activated(1);
    EXPECT_EQ(value(), "88 ms");
    click("latency.manual.up");
    EXPECT_EQ(stored("b"), 97.5);
    EXPECT_EQ(defaults.object("cameraLatency.method.b"), DefaultsValue("manual"));
    EXPECT_EQ(value(), "98 ms");
    EXPECT_TRUE(shown("latency.reset"));

    CameraLatencyStore(defaults).set(595, CameraLatencyStore::Method::manual, "b", {});
    click("latency.manual.up");
    EXPECT_EQ(stored("b"), 600);
    EXPECT_FALSE(enabled("latency.manual.up"));

    click("latency.reset");
    EXPECT_FALSE(stored("b").has_value());
    EXPECT_EQ(value(), "mõõtmata");
    EXPECT_FALSE(shown("latency.reset"));
}

TEST_F(CameraLatencySectionTest, WhileMeasuringTheButtonsWaitAndCancelShows) {
    open({{"usb-cam", "Kaamera A", "/dev/video0"}});
    EXPECT_FALSE(shown("latency.cancel"));
    click("latency.flash");
    ASSERT_TRUE(section->runner().isRunning());
    EXPECT_FALSE(enabled("latency.flash"));
    EXPECT_FALSE(enabled("latency.clap"));
    EXPECT_TRUE(shown("latency.cancel"));
    EXPECT_TRUE(find("latency.manualRow")->isEnabled());
    click("latency.cancel");
    EXPECT_FALSE(shown("latency.cancel"));
    EXPECT_TRUE(enabled("latency.flash"));
    EXPECT_EQ(find<QLabel>("latency.status")->text(), "Mõõtmine katkestati.");
}

// Covers every screen with its flashes: alone on the display.
class LatencyFlashDesktop : public CameraLatencySectionTest {};

TEST_F(LatencyFlashDesktop, AFlashMeasurementOnTheDisplayFindsTheCamerasDelay) {
    constexpr int kDelayMs = 150;
    CameraLatencyRunner::Facilities f;
    // The synthetic camera filming the middle of the test display, the delay late.
    f.openCamera = [](const std::string&) { return SyntheticCamera::open(*SyntheticCamera::parse("screen:64x36@30,delay=150")); };
    auto windows = std::make_shared<LatencyScreenWindows>();
    f.windows = windows;
    open({{"korvanto.fake", "Testkaamera", ""}}, f);
    click("latency.flash");
    ASSERT_TRUE(testing::processUntil([&] { return !windows->windows().empty(); }, std::chrono::seconds(1)));
    EXPECT_EQ(windows->windows().size(), QGuiApplication::screens().size());
    ASSERT_TRUE(testing::processUntil([&] { return !section->runner().isRunning(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(windows->windows().empty());
    const auto ms = stored("korvanto.fake");
    ASSERT_TRUE(ms.has_value()) << find<QLabel>("latency.status")->text().toStdString();
    // The camera's own frame interval adds up to a picture on average.
    EXPECT_GE(*ms, kDelayMs - 10);
    EXPECT_LE(*ms, kDelayMs + 50);
    EXPECT_EQ(value(), QString("%1 ms").arg(std::llround(*ms)));
}

}  // namespace
}  // namespace korvanto
