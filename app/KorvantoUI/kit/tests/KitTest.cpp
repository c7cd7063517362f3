#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QVBoxLayout>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QPointer>
#include <cstdlib>

#include "app/KorvantoApp/text/Localizer.h"
#include "app/KorvantoUI/kit/Controls.h"
#include "app/KorvantoUI/kit/Levels.h"
#include "app/KorvantoUI/kit/LocalizedRoot.h"
#include "app/KorvantoUI/kit/LumbrevixPanel.h"
#include "app/KorvantoUI/kit/MenuPopper.h"
#include "app/KorvantoUI/kit/Palette.h"
#include "app/KorvantoUI/kit/Popover.h"
#include "app/KorvantoUI/kit/WrappedLabel.h"
#include "app/KorvantoUI/kit/tests/UiTest.h"
#include "testsupport/DesktopSession.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

using testing::grabbed;
using testing::near;
using testing::pixel;

TEST(PaletteTest, SetsHoldTheirColoursAndSystemFollowsTheWindowLightness) {
    const Palette& dark = Palette::darkSet();
    const Palette& light = Palette::lightSet();
    EXPECT_EQ(dark.bg, QColor(23, 58, 60));
    EXPECT_EQ(dark.tileOn, QColor(0xF3, 0xEA, 0xD9));
    EXPECT_EQ(dark.onTile, QColor(0x1F, 0x3D, 0x3E));
    EXPECT_EQ(dark.why, QColor(0xB9, 0xAB, 0x98));
    EXPECT_EQ(dark.chip, dark.line);
    EXPECT_EQ(light.bg, QColor(0xF7, 0xF1, 0xE7));
    EXPECT_EQ(light.onTile, QColor(Qt::white));
    EXPECT_EQ(light.icon, QColor(154, 91, 53));

    QPalette system;
    system.setColor(QPalette::Window, QColor(40, 40, 40));
    EXPECT_TRUE(Palette::forTheme(Theme::system, system).dark);
    system.setColor(QPalette::Window, QColor(239, 239, 239));
    EXPECT_FALSE(Palette::forTheme(Theme::system, system).dark);
    EXPECT_TRUE(Palette::forTheme(Theme::dark, system).dark);
    EXPECT_FALSE(Palette::forTheme(Theme::light, QPalette(QColor(10, 10, 10))).dark);
}

TEST(ControlsTest, TilesSegmentsAndPillsPaintTheirStates) {
    REQUIRE_DISPLAY();
    const Palette& p = Palette::darkSet();
    ModeTile tile(p, "display", "Kogu ekraan");
    tile.resize(80, 68);
    EXPECT_EQ(tile.objectName(), "mode.Kogu ekraan");
    EXPECT_EQ(tile.accessibleName(), "Kogu ekraan");
    EXPECT_TRUE(near(pixel(grabbed(&tile), 6, 40), p.tile));
    tile.setSelected(true);
    EXPECT_TRUE(near(pixel(grabbed(&tile), 6, 40), p.tileOn));
    EXPECT_EQ(tile.property("value").toString(), "valitud");

    // A tile with a note is faded and still acts.
    tile.setSelected(false);
    tile.setDisabledNote(QString("pole saadaval"));
    EXPECT_FALSE(near(pixel(grabbed(&tile), 6, 40), p.tile));
    int clicks = 0;
    QObject::connect(&tile, &QAbstractButton::clicked, [&] { ++clicks; });
    tile.show();
    QTest::mouseClick(&tile, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);

    // A value no option has leaves every segment unselected; a click selects, also when selected.
    Segmented segmented(p, {{QVariant(15), "15"}, {QVariant(30), "30"}});
    segmented.setSelection(QVariant(24));
    auto* fifteen = segmented.findChild<SegmentButton*>("seg.15");
    auto* thirty = segmented.findChild<SegmentButton*>("seg.30");
    ASSERT_TRUE(fifteen && thirty);
    EXPECT_FALSE(fifteen->selected() || thirty->selected());
    int chosen = 0;
    QObject::connect(&segmented, &Segmented::chosen, [&] { ++chosen; });
    segmented.show();
    QTest::mouseClick(thirty, Qt::LeftButton);
    QTest::mouseClick(thirty, Qt::LeftButton);
    EXPECT_TRUE(thirty->selected());
    EXPECT_EQ(chosen, 2);
    EXPECT_EQ(segmented.selection(), QVariant(30));

    PillButton pill("Tühista", p.tile, p.text, 18);
    pill.resize(pill.sizeHint());
    const QImage up = grabbed(&pill);
    EXPECT_TRUE(testing::contains(up, p.tile, QRect(0, pill.height() / 2 + 2, pill.width(), 4), 6));
}

// The remembered heights follow every change a plain word-wrapped QLabel would follow.
TEST(WrappedLabelTest, HeightsFollowTheTextAndTheFont) {
    REQUIRE_DISPLAY();
    WrappedLabel ours;
    QLabel plain;
    plain.setTextFormat(Qt::PlainText);
    plain.setWordWrap(true);
    const QString longText = QStringLiteral("A text long enough to wrap over several lines at a narrow width. ").repeated(4);
    const std::vector<std::function<void(QLabel&)>> changes{
        [](QLabel& l) { l.setText(QStringLiteral("Short")); },
        [&](QLabel& l) { l.setText(longText); },
        [](QLabel& l) { l.setFont(pixelFont(22)); },
        [](QLabel& l) { l.setContentsMargins(0, 10, 0, 10); },
        [](QLabel& l) { l.setText(QString()); },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(i);
        changes[i](ours);
        changes[i](plain);
        for (int width : {80, 200, 80, 640}) EXPECT_EQ(ours.heightForWidth(width), plain.heightForWidth(width)) << width;
    }
    EXPECT_GT(plain.heightForWidth(80), 0);
}

TEST(LevelsTest, BarRedrawsOnlyWhenItsKeyChanges) {
    REQUIRE_DISPLAY();
    EXPECT_NEAR(Meter::fraction(0.001), 0, 1e-6);
    EXPECT_NEAR(Meter::fraction(0.0316), 0.5, 0.01);
    EXPECT_EQ(Meter::fraction(1.0), 1);
    EXPECT_EQ(Meter::fraction(-1), 0);

    const Palette& p = Palette::darkSet();
    LevelBar bar(p);
    bar.showLevels(MeterLevels{0, 0.0316f});
    const int redraws = bar.redraws();
    bar.showLevels(MeterLevels{0.9f, 0.03161f});  // same step of 84 for the microphone
    EXPECT_EQ(bar.redraws(), redraws);
    EXPECT_EQ(bar.property("value").toString(), "49 %");

    bar.showLevels(MeterLevels{0, 2.0f});  // above 1: a full red bar
    EXPECT_EQ(bar.property("value").toString(), "100 %");
    EXPECT_TRUE(near(pixel(grabbed(&bar), 42, 4), p.red));

    // Inactive: faded track only, "väljas", and no redraws while the level moves.
    bar.configure(p, false);
    EXPECT_EQ(bar.property("value").toString(), "väljas");
    const int inactive = bar.redraws();
    bar.showLevels(MeterLevels{0, 0.45f});
    bar.showLevels(MeterLevels{0, 0.01f});
    EXPECT_EQ(bar.redraws(), inactive);
    EXPECT_FALSE(near(pixel(grabbed(&bar), 42, 4), p.line));  // drawn at opacity 0.45

    bar.configure(p, true);
    bar.showLevels(std::nullopt);  // the feed is gone: empty
    EXPECT_EQ(bar.fillFraction(), 0);
}

TEST(LevelsTest, WaveformKeepsAWidthBoundHistory) {
    REQUIRE_DISPLAY();
    float level = 0.5f;
    Waveform wave(Palette::darkSet(), [&] { return MeterLevels{level, 0}; });
    wave.resize(100, 40);
    for (int i = 0; i < 40; ++i) wave.sample();
    EXPECT_EQ(wave.history().size(), 27u);
    wave.setPaused(true);
    wave.sample();
    EXPECT_EQ(wave.history().back(), 0);
    EXPECT_EQ(wave.objectName(), "rec.waveform");
}

// The waveform draws a sample by scrolling the bars it drew before: after levels that rise and fall,
// a pause and more samples than fit, the picture is the one drawn anew from the same history.
TEST(LevelsTest, WaveformScrollsToThePictureItWouldDrawAnew) {
    REQUIRE_DISPLAY();
    const Palette& p = Palette::darkSet();
    float level = 0;
    auto feed = [&] { return MeterLevels{level, 0}; };
    Waveform scrolled(p, feed);
    Waveform fresh(p, feed);
    for (Waveform* wave : {&scrolled, &fresh}) wave->resize(120, 34);
    (void)scrolled.grab();  // drawn once: the samples after it scroll what is drawn
    auto play = [&](Waveform& wave, bool grabBetween) {
        for (int i = 0; i < 100; ++i) {
            level = static_cast<float>(std::pow(10.0, -3.0 * (i % 13) / 13.0));
            if (i == 40) wave.setPaused(true);
            if (i == 48) wave.setPaused(false);
            wave.sample();
            if (grabBetween && i % 9 == 0) (void)wave.grab();
        }
    };
    play(scrolled, true);
    play(fresh, false);
    ASSERT_EQ(scrolled.history(), fresh.history());
    const QImage a = grabbed(&scrolled);
    const QImage b = grabbed(&fresh);
    ASSERT_EQ(a.size(), b.size());
    int differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) differing += !near(QColor(a.pixel(x, y)), QColor(b.pixel(x, y)), 2);
    EXPECT_EQ(differing, 0);
    EXPECT_TRUE(testing::contains(a, p.green, {}, 40));  // bars were drawn
}

// A sample that leaves the picture as it is (every bar in sight alike, as in silence) asks for no
// repaint; a different level, or a pause, does.
TEST(LevelsTest, WaveformRepaintsOnlyWhenItsPictureChanges) {
    REQUIRE_DISPLAY();
    float level = 0.4f;
    Waveform wave(Palette::darkSet(), [&] { return MeterLevels{level, 0}; });
    wave.resize(100, 34);  // 23 bars
    for (int i = 0; i < 23; ++i) {
        const int before = wave.redraws();
        wave.sample();
        EXPECT_EQ(wave.redraws(), before + 1) << "bar " << i << " appears";
    }
    const int steady = wave.redraws();
    for (int i = 0; i < 10; ++i) wave.sample();
    EXPECT_EQ(wave.redraws(), steady);

    level = 0.9f;
    wave.sample();
    EXPECT_EQ(wave.redraws(), steady + 1);
    wave.setPaused(true);
    EXPECT_EQ(wave.redraws(), steady + 2);  // the bars fade at once
    wave.setPaused(true);
    EXPECT_EQ(wave.redraws(), steady + 2);
}

TEST(MenuPopperTest, BuildsEscapedEntriesAndPopsBelowTheAnchor) {
    REQUIRE_DISPLAY();
    int ran = 0;
    std::vector<MenuEntry> entries{
        {MenuEntry::Header{"Ekraanid"}},
        {MenuEntry::Item{"Tom & Jerry", true, true, [&] { ++ran; }, "menu.x"}},
        {MenuEntry::Item{"Väljas", false, false, [&] { ++ran; }}},
        {MenuEntry::Separator{}},
        {MenuEntry::Submenu{"Veel", {{MenuEntry::Item{"Sees", false, true, [&] { ++ran; }}}}}},
    };
    std::unique_ptr<QMenu> menu(MenuPopper::build(entries));
    const auto actions = menu->actions();
    ASSERT_EQ(actions.size(), 5);
    EXPECT_EQ(actions[1]->text(), "Tom && Jerry");
    EXPECT_TRUE(actions[1]->isChecked());
    EXPECT_EQ(actions[1]->objectName(), "menu.x");
    EXPECT_FALSE(actions[2]->isEnabled());
    ASSERT_TRUE(actions[4]->menu());
    actions[1]->trigger();
    testing::processUntil([&] { return ran == 1; });
    EXPECT_EQ(ran, 1);

    QWidget window;
    window.resize(300, 200);
    auto* anchor = new QLabel("Ekraan", &window);
    anchor->setGeometry(20, 30, 100, 20);
    // No visible window at all: no place, nothing pops.
    EXPECT_FALSE(MenuPopper::popPoint(anchor));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(MenuPopper::popPoint(anchor), anchor->mapToGlobal(QPoint(0, 24)));
    anchor->hide();
    EXPECT_EQ(MenuPopper::popPoint(anchor), window.mapToGlobal(QPoint(50, 60)));
}

TEST(PopoverTest, EscapeInThePanelClosesEveryPopoverFirst) {
    REQUIRE_DISPLAY();
    const Palette& p = Palette::darkSet();
    LumbrevixPanel panel;
    auto* content = new QWidget;
    content->setMinimumHeight(200);
    panel.setContent(content);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    int escapes = 0;
    QObject::connect(&panel, &LumbrevixPanel::escapePressed, [&] { ++escapes; });

    QPointer<PanelPopover> first = new PanelPopover(p, new QLabel("üks"), content);
    QPointer<PanelPopover> second = new PanelPopover(p, new QLabel("kaks"), content);
    first->popUp();
    second->popUp();
    EXPECT_EQ(PanelPopovers::shared().open(), 2);
    QTest::keyClick(&panel, Qt::Key_Escape);
    testing::processUntil([&] { return !first && !second; });
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
    EXPECT_EQ(PanelPopovers::shared().open(), 0);
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(escapes, 0);
    // With none open, Escape is the panel's own.
    QTest::keyClick(&panel, Qt::Key_Escape);
    EXPECT_EQ(escapes, 1);
}

// Monitors added and removed while a popover of the panel is open (its own monitor among them): the
// popover lives on, Escape closes it, and neither the pointer nor the keyboard stays grabbed.
TEST(PopoverTest, MonitorsComingAndGoingUnderAnOpenPopoverLeaveNothingGrabbed) {
    REQUIRE_DISPLAY();
    const Palette& p = Palette::lightSet();
    LumbrevixPanel panel;
    auto* content = new QWidget;
    content->setMinimumHeight(200);
    panel.setContent(content);
    panel.placeAt(QPoint(1300, 100));
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    QPointer<PanelPopover> popover = new PanelPopover(p, new QLabel("kolm"), content);
    popover->popUp();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popover.data()));
    ASSERT_EQ(PanelPopovers::shared().open(), 1);
    for (const bool split : {true, false, true, false}) {
        if (split) {
            testing::runCommand({"xrandr", "--setmonitor", "L", "960/254x1080/286+0+0", "screen"});
            testing::runCommand({"xrandr", "--setmonitor", "R", "960/254x1080/286+960+0", "none"});
        } else {
            testing::runCommand({"xrandr", "--delmonitor", "R"});
            testing::runCommand({"xrandr", "--delmonitor", "L"});
        }
        EXPECT_TRUE(testing::processUntil([&] { return QGuiApplication::screens().size() == (split ? 2 : 1); }));
    }
    ASSERT_TRUE(popover);
    QTest::keyClick(popover.data(), Qt::Key_Escape);
    EXPECT_TRUE(testing::processUntil([&] { return !popover; }));
    EXPECT_EQ(PanelPopovers::shared().open(), 0);
    EXPECT_TRUE(panel.isVisible());
    EXPECT_TRUE(testing::processUntil([] { return testing::nothingGrabbed(); })) << "a grab outlived the popover";
}

TEST(SourceRowTest, PopoverRowTogglesAndNeverCallsItsMenu) {
    REQUIRE_DISPLAY();
    const Palette& p = Palette::darkSet();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* row = new SourceRow(p, "Video", nullptr, {}, &window);
    layout->addWidget(row);
    int menus = 0;
    row->setMenu([&] {
        ++menus;
        return std::vector<MenuEntry>{};
    });
    row->setPopover([](std::function<void()>) { return new QLabel("sisu"); });
    row->setValue("1080p · Tavaline · 30 kaadrit · mp4");
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QAbstractButton* value = window.findChild<QAbstractButton*>("src.Video");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->property("value").toString(), "1080p · Tavaline · 30 kaadrit · mp4");
    QTest::mouseClick(value, Qt::LeftButton);
    EXPECT_TRUE(testing::processUntil([&] { return row->popoverShown(); }));
    // Refreshing the value keeps the popover open.
    row->setValue("720p");
    EXPECT_TRUE(row->popoverShown());
    PanelPopovers::shared().closeAll();
    EXPECT_TRUE(testing::processUntil([&] { return !row->popoverShown(); }));
    EXPECT_EQ(menus, 0);
}

TEST(LocalizedRootTest, RebuildsOnlyForAnotherLanguage) {
    REQUIRE_DISPLAY();
    Localizer::shared().setLanguage("et");
    int builds = 0;
    LocalizedRoot root([&] {
        ++builds;
        return new QLabel(QString::fromStdString(L("Seaded…")));
    });
    QPointer<QWidget> first = root.content();
    EXPECT_EQ(builds, 1);
    root.follow();
    EXPECT_EQ(builds, 1);
    Localizer::shared().setLanguage("en");
    testing::processUntil([&] { return builds == 2; });
    EXPECT_EQ(builds, 2);
    EXPECT_FALSE(first);
    EXPECT_EQ(QLocale().language(), QLocale::English);
    Localizer::shared().setLanguage("et");
    testing::processUntil([&] { return builds == 3; });
    EXPECT_EQ(QLocale().language(), QLocale::Estonian);
}

TEST(PanelWindowTest, HeightFollowsTheContentFromAMinimumOf120) {
    REQUIRE_DISPLAY();
    LumbrevixPanel panel;
    auto* content = new QWidget;
    content->setFixedHeight(80);
    panel.setContent(content);
    panel.move(100, 50);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    EXPECT_EQ(panel.width(), 460);
    EXPECT_EQ(panel.height(), 120);
    content->setFixedHeight(412);
    testing::processUntil([&] { return panel.height() == 412; });
    EXPECT_EQ(panel.height(), 412);
    EXPECT_EQ(panel.pos(), QPoint(100, 50));
    EXPECT_TRUE(panel.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(panel.windowFlags() & Qt::Tool);
    EXPECT_TRUE(panel.windowFlags() & Qt::FramelessWindowHint);
}

// Without a window manager the panel follows the pointer itself, and each place it asks for is told as
// the user's at once: the window system confirms the move later, on a busy machine after the button is up,
// when the button's state no longer tells a drag from any other move. (Synthetic events: no button is
// held on the display here at all.)
TEST(PanelWindowTest, ItsOwnDragTellsEachPlaceAsTheUsers) {
    REQUIRE_DISPLAY();
    LumbrevixPanel panel;
    panel.setContent(new QLabel("paneel"));
    panel.move(1000, 40);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    testing::processUntil([&] { return panel.pos() == QPoint(1000, 40); });
    std::vector<QPoint> dragged;
    QObject::connect(&panel, &LumbrevixPanel::draggedTo, [&](QPoint p) { dragged.push_back(p); });
    QTest::mousePress(&panel, Qt::LeftButton, {}, QPoint(300, 12));
    QTest::mouseMove(&panel, QPoint(300 - 448, 12 + 296));
    testing::processUntil([&] { return !dragged.empty(); });
    QTest::mouseRelease(&panel, Qt::LeftButton, {}, QPoint(300 - 448, 12 + 296));
    EXPECT_EQ(dragged, std::vector<QPoint>{QPoint(1000 - 448, 40 + 296)});
    testing::processUntil([&] { return panel.pos() == QPoint(552, 336); });
    EXPECT_EQ(panel.pos(), QPoint(552, 336));
}

}  // namespace
}  // namespace korvanto
