#include <QTest>
#include <gtest/gtest.h>

#include <QLabel>

#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "app/KorvantoApp/text/Localizer.h"
#include "app/KorvantoUI/kit/Popover.h"
#include "app/KorvantoUI/kit/tests/UiTest.h"
#include "app/KorvantoUI/panel/PanelViews.h"
#include "app/KorvantoUI/panel/tests/StandInModel.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

using testing::contains;
using testing::grabbed;
using testing::near;
using testing::pixel;

struct PanelFixture : public ::testing::Test {
    testing::TempDir temp;
    std::unique_ptr<DefaultsStore> defaults;
    std::unique_ptr<AppSettings> settings;
    Shell shell;
    testing::StandInModel model;
    std::vector<std::filesystem::path> revealed;
    std::unique_ptr<PanelView> view;

    void SetUp() override {
        if (!testing::uiApp()) GTEST_SKIP() << "no X display";
        defaults = std::make_unique<MemoryDefaultsStore>();
        settings = std::make_unique<AppSettings>(*defaults);
    }
    PanelView& build(const Palette& p = Palette::darkSet()) {
        FileReveal files{[this](const std::vector<std::filesystem::path>& paths) { revealed = paths; },
                         [] { return QString("Failid"); }};
        view = std::make_unique<PanelView>(p, model, *settings, shell, files);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        QApplication::processEvents();
        return *view;
    }
    template <class T = QWidget>
    T* find(const char* name) {
        return view->findChild<T*>(name);
    }
    void settle() {
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
    }
};

TEST_F(PanelFixture, DarkPanelShowsBrandKindSwitchAndTiles) {
    PanelView& panel = build();
    EXPECT_EQ(panel.width(), 460);
    const QImage image = grabbed(&panel);
    EXPECT_TRUE(near(pixel(image, 3, image.height() / 2), QColor(23, 58, 60)));

    QWidget* tagline = find("header.tagline");
    ASSERT_TRUE(tagline);
    EXPECT_TRUE(contains(grabbed(tagline), QColor(0xB9, 0xAB, 0x98), {}, 12));

    auto* video = find<SegmentButton>("kind.video");
    auto* photo = find<SegmentButton>("kind.photo");
    ASSERT_TRUE(video && photo);
    EXPECT_TRUE(video->selected());
    EXPECT_FALSE(photo->selected());
    const QImage segment = grabbed(video);
    EXPECT_TRUE(near(pixel(segment, 4, segment.height() / 2), QColor(0xF3, 0xEA, 0xD9)));
    EXPECT_TRUE(contains(segment, QColor(0x1F, 0x3D, 0x3E), {}, 12));

    int visible = 0;
    for (const char* name : {"mode.Kogu ekraan", "mode.Ala", "mode.Aken", "mode.Kaamera", "mode.Ainult heli"}) {
        auto* tile = find<ModeTile>(name);
        ASSERT_TRUE(tile) << name;
        visible += tile->isVisible();
    }
    EXPECT_EQ(visible, 5);
    EXPECT_TRUE(find<ModeTile>("mode.Kogu ekraan")->selected());
    EXPECT_EQ(find("header.theme")->property("symbol").toString(), "sun.max");
}

// The header says what the product is in plain words of each language; the code name never shows.
TEST_F(PanelFixture, TheHeaderNamesAScreenRecorderInEachLanguage) {
    struct Case {
        const char* language;
        const char* tagline;
    } cases[] = {{"et", "ekraanisalvesti"}, {"en", "screen recorder"}, {"es", "grabadora de pantalla"}};
    ASSERT_TRUE(Localizer::shared().loadBundledCatalog());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        Localizer::shared().setLanguage(c.language);
        build();
        auto* tagline = find<QLabel>("header.tagline");
        ASSERT_TRUE(tagline);
        EXPECT_EQ(tagline->text(), c.tagline);
        EXPECT_EQ(find("header.brand")->accessibleName(), QString("Lumbrevix ") + c.tagline);
    }
    Localizer::shared().setLanguage("et");
}

TEST_F(PanelFixture, KindSwitchAndTilesWriteThePreferences) {
    build();
    settings->mode.set(RecordMode::audio);
    settle();
    EXPECT_TRUE(find<ModeTile>("mode.Ainult heli")->selected());
    QTest::mouseClick(find("kind.photo"), Qt::LeftButton);
    settle();
    EXPECT_TRUE(settings->photoMode());
    EXPECT_EQ(settings->mode(), RecordMode::display);
    int visible = 0;
    for (auto* tile : view->findChildren<ModeTile*>()) visible += tile->isVisible();
    EXPECT_EQ(visible, 3);

    // Area stays area; the window tile loads the window list; the camera tile picks the first camera.
    QTest::mouseClick(find("mode.Ala"), Qt::LeftButton);
    QTest::mouseClick(find("kind.video"), Qt::LeftButton);
    settle();
    EXPECT_EQ(settings->mode(), RecordMode::area);
    int cameraChanges = 0;
    shell.cameraChanged = [&] { ++cameraChanges; };
    shell.setCameras({{"cam-1", "Üks"}, {"cam-2", "Kaks"}});
    QTest::mouseClick(find("mode.Aken"), Qt::LeftButton);
    EXPECT_EQ(model.calls["loadWindows"], 1);
    EXPECT_EQ(cameraChanges, 0);
    QTest::mouseClick(find("mode.Kaamera"), Qt::LeftButton);
    EXPECT_EQ(settings->cameraModeUID(), std::optional<std::string>("cam-1"));
    EXPECT_EQ(cameraChanges, 1);
}

TEST_F(PanelFixture, PhasesSwitchInPlace) {
    build();
    auto current = [&] { return view->currentPhaseView()->objectName().toStdString(); };
    model.setPhase(PanelPhase::countdown);
    EXPECT_EQ(current(), "setup");
    model.setPhase(PanelPhase::starting);
    EXPECT_EQ(current(), "phase.starting");
    EXPECT_EQ(find("phase.starting")->findChild<Busy*>()->text(), "Käivitan salvestust…");
    QTest::mouseClick(find("start.cancel"), Qt::LeftButton);
    EXPECT_EQ(model.calls["cancelStart"], 1);

    model.setPhase(PanelPhase::stopping);
    auto* progress = find<Busy>("stopping.progress");
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->text(), "Panen faili kokku…");
    struct Case {
        double fraction;
        const char* text;
    };
    for (const Case& c : {Case{0.4237, "Panen faili kokku… 42 %"}, Case{0.994, "Panen faili kokku… 99 %"},
                          Case{0.995, "Panen faili kokku… viimistlen"}}) {
        model.progress = c.fraction;
        model.announce(PanelModel::Field::progress);
        EXPECT_EQ(progress->text().toStdString(), c.text);
    }
    EXPECT_FALSE(find("stopping.startQueued")->isVisible());
    model.queued = true;
    model.announce(PanelModel::Field::progress);
    EXPECT_TRUE(find("stopping.startQueued")->isVisible());
    model.setPhase(PanelPhase::recording);
    EXPECT_EQ(current(), "RecordingView");
    model.setPhase(PanelPhase::done);
    EXPECT_EQ(current(), "DoneView");
}

TEST_F(PanelFixture, RecoveryBoxStandsAboveAnyPhase) {
    build();
    EXPECT_FALSE(find("recovery") && find("recovery")->isVisible());
    model.isRecovering = true;
    model.announce(PanelModel::Field::recovery);
    QWidget* box = find("recovery");
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->isVisible());
    EXPECT_FALSE(find("recovery.close")->isVisible());  // no close button while recovering
    model.setPhase(PanelPhase::recording);
    EXPECT_TRUE(box->isVisible());
    EXPECT_LT(box->y(), view->currentPhaseView()->mapTo(view.get(), QPoint(0, 0)).y());

    model.isRecovering = false;
    model.messages = {"Taastatud: 2026-12-16 08.00.00 (taastatud).mp4"};
    model.kept = {"/tmp/sessions/2026-12-16 08.00.00"};
    model.announce(PanelModel::Field::recovery);
    EXPECT_TRUE(find("recovery.close")->isVisible());
    auto* showParts = find<QAbstractButton>("recovery.showParts");
    ASSERT_TRUE(showParts);
    EXPECT_EQ(showParts->text(), "Näita osi");
    EXPECT_EQ(showParts->toolTip(), "Avab faili asukoha rakenduses Failid");
    QTest::mouseClick(showParts, Qt::LeftButton);
    EXPECT_EQ(revealed, std::vector<std::filesystem::path>{"/tmp/sessions/2026-12-16 08.00.00"});
    QTest::mouseClick(find("recovery.close"), Qt::LeftButton);
    EXPECT_EQ(model.calls["dismissRecovery"], 1);
    const QImage image = grabbed(view.get());
    const QPoint inBox = box->mapTo(view.get(), QPoint(5, box->height() / 2));
    // Green at 0.14 over the dark background.
    const QColor bg(23, 58, 60), green(111, 214, 154);
    const QColor mixed(qRound(bg.red() * 0.86 + green.red() * 0.14), qRound(bg.green() * 0.86 + green.green() * 0.14),
                       qRound(bg.blue() * 0.86 + green.blue() * 0.14));
    EXPECT_TRUE(near(pixel(image, inBox.x(), inBox.y()), mixed, 4));
}

TEST_F(PanelFixture, SetupShowsItsConditionalElements) {
    build();
    auto shown = [&](const char* name) { return find(name) && find(name)->isVisible(); };
    EXPECT_TRUE(shown("MicRow"));
    EXPECT_TRUE(shown("CameraRow"));
    EXPECT_FALSE(shown("PictureTimerRow"));
    EXPECT_EQ(find("PictureSeriesRow"), nullptr) << "the picture rows are made before picture mode is chosen";
    settings->mode.set(RecordMode::audio);
    settle();
    EXPECT_FALSE(shown("CameraRow"));
    EXPECT_FALSE(shown("PictureRow"));

    model.appSound = "Zoom ei kõla salvestusel.";
    model.warnings = {"Kettal on vähe ruumi."};
    model.permission = true;
    model.error = model.notice;  // the same as the box: not repeated in red
    model.repair = "/tmp/sessions/x";
    model.announce(PanelModel::Field::setup);
    EXPECT_TRUE(shown("appSound.warning"));
    EXPECT_TRUE(shown("permission"));
    EXPECT_FALSE(shown("setup.error"));
    EXPECT_TRUE(shown("repair.now"));
    QTest::mouseClick(find("appSound.allApps"), Qt::LeftButton);
    QTest::mouseClick(find("repair.later"), Qt::LeftButton);
    QTest::mouseClick(find("permission.settings"), Qt::LeftButton);
    EXPECT_EQ(model.calls["recordAllAppsFromNow"], 1);
    EXPECT_EQ(model.calls["repairLater"], 1);
    EXPECT_EQ(model.calls["openScreenPermissionSettings"], 1);
    // A fresh bridge: the relaunch button does nothing; a wired one relaunches.
    QTest::mouseClick(find("permission.relaunch"), Qt::LeftButton);
    int relaunches = 0;
    shell.relaunch = [&] { ++relaunches; };
    QTest::mouseClick(find("permission.relaunch"), Qt::LeftButton);
    EXPECT_EQ(relaunches, 1);

    model.error = "Salvestus ei alanud.";
    model.isRecovering = true;  // a running repair hides the offer
    model.announce(PanelModel::Field::setup);
    EXPECT_TRUE(shown("setup.error"));
    EXPECT_FALSE(shown("repair.now"));

    // Picture mode: picture rows, no warnings, no audio rows; with a series on, no markup row.
    settings->seriesOn.set(true);
    QTest::mouseClick(find("kind.photo"), Qt::LeftButton);
    settle();
    EXPECT_TRUE(shown("PictureTimerRow"));
    EXPECT_FALSE(shown("PictureMarkupRow"));
    EXPECT_FALSE(shown("MicRow"));
    EXPECT_FALSE(shown("appSound.warning"));
}

TEST_F(PanelFixture, LightThemeShowsTheMoonAndItsBackground) {
    build(Palette::lightSet());
    const QImage image = grabbed(view.get());
    EXPECT_TRUE(near(pixel(image, 3, image.height() / 2), QColor(0xF7, 0xF1, 0xE7)));
    EXPECT_EQ(find("header.theme")->property("symbol").toString(), "moon");
    QTest::mouseClick(find("header.theme"), Qt::LeftButton);
    EXPECT_EQ(settings->theme(), Theme::dark);
    settings->panelPinned.set(false);
    settle();
    EXPECT_EQ(find("header.pin")->property("symbol").toString(), "pin");
    QTest::mouseClick(find("header.pin"), Qt::LeftButton);
    settle();
    EXPECT_TRUE(settings->panelPinned());
    EXPECT_EQ(find("header.pin")->property("value").toString(), "sees");
    EXPECT_EQ(find("header.pin")->property("symbol").toString(), "pin.fill");
}

}  // namespace
}  // namespace korvanto
