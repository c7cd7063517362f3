// The settings and recordings windows beside the panel: their frames, where they go, when they rise to
// the pinned panel's level, the settings window's single growth and its rebuild after closing. The test
// display has no window manager, so frames are the windows' own geometry.

#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

#include "app/KorvantoUI/kit/Palette.h"
#include "app/KorvantoUI/kit/tests/UiTest.h"
#include "app/KorvantoUI/shell/OwnWindowRegistry.h"
#include "app/KorvantoUI/shell/SideWindows.h"

namespace korvanto {
namespace {

class SideWindowsTest : public ::testing::Test {
protected:
    MemoryDefaultsStore store;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<QWidget> panel;
    std::unique_ptr<OwnWindowRegistry> registry;
    std::unique_ptr<SideWindows> windows;
    int decorated = 0, reloads = 0;

    void SetUp() override {
        REQUIRE_DISPLAY();
        settings = std::make_unique<AppSettings>(store);
        registry = std::make_unique<OwnWindowRegistry>();
        panel = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint);
        panel->resize(460, 300);
        windows = std::make_unique<SideWindows>(
            *settings, [this] { return panel.get(); }, [this](QWidget*) { ++decorated; });
        windows->reloadLibrary = [this] { ++reloads; };
    }
    void TearDown() override { Localizer::shared().setLanguage("et"); }
    void showPanelAt(QPoint topLeft) {
        panel->move(topLeft);
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    }
    static bool floating(QWidget* w) { return w->windowFlags() & Qt::WindowStaysOnTopHint; }
    // Waits for the step half a second after a placement.
    void settle(QWidget* w) { ASSERT_TRUE(testing::processUntil([&] { return windows->settled(w); })); }
};

TEST_F(SideWindowsTest, FramesTitlesAndTheirMarks) {
    windows->openSettings();
    QWidget* s = windows->settingsWindow();
    ASSERT_TRUE(s && QTest::qWaitForWindowExposed(s));
    windows->openSettings();
    EXPECT_EQ(windows->settingsWindow(), s);  // one window, placed and raised again
    EXPECT_EQ(s->windowTitle(), "Seaded");
    EXPECT_EQ(s->size(), QSize(560, 540));
    EXPECT_EQ(s->minimumSize(), QSize(560, 420));
    const Palette& p = Palette::forTheme(settings->theme(), QGuiApplication::palette());
    EXPECT_TRUE(testing::near(testing::pixel(testing::grabbed(s), 4, 4), p.bg));
    EXPECT_EQ(OwnWindowRegistry::mark(static_cast<std::uint32_t>(s->winId())), 0u);

    windows->libraryContent = [] {
        auto* content = new QLabel("list");
        content->setObjectName("libraryList");
        return content;
    };
    windows->openLibrary();
    windows->openLibrary();
    QWidget* l = windows->libraryWindow();
    ASSERT_TRUE(l && QTest::qWaitForWindowExposed(l));
    EXPECT_EQ(l->windowTitle(), "Salvestused");
    EXPECT_EQ(l->size(), QSize(820, 560));
    EXPECT_TRUE(l->findChild<QLabel*>("libraryList"));
    EXPECT_EQ(reloads, 2);  // every opening rescans
    EXPECT_EQ(decorated, 2);
    EXPECT_EQ(OwnWindowRegistry::mark(static_cast<std::uint32_t>(l->winId())), 0u);

    ASSERT_TRUE(Localizer::shared().loadBundledCatalog());
    Localizer::shared().setLanguage("en");
    EXPECT_TRUE(testing::processUntil([&] { return s->windowTitle() == "Settings"; }));
    EXPECT_EQ(l->windowTitle(), "Recordings");
}

TEST_F(SideWindowsTest, BesideThePanelAndLeftWhereTheUserPutsIt) {
    // Right of the screen's middle: centred, the window would touch the panel.
    showPanelAt({1100, 6});
    windows->openSettings();
    QWidget* s = windows->settingsWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(s));
    // Left of the panel with a 16-pixel gap, centred vertically on the screen's available area.
    const QRect v = s->screen()->availableGeometry();
    EXPECT_EQ(s->frameGeometry().right() + 1, 1100 - 16);
    EXPECT_EQ(s->frameGeometry().center().y(), v.center().y());
    settle(s);
    EXPECT_FALSE(floating(s));

    // Moved by the user, clear of the panel: it stays there.
    s->move(40, 50);
    ASSERT_TRUE(testing::processUntil([&] { return s->pos() == QPoint(40, 50); }));
    windows->openSettings();
    EXPECT_EQ(s->pos(), QPoint(40, 50));
    // Moved onto the panel: placed beside it again.
    s->move(1000, 20);
    ASSERT_TRUE(testing::processUntil([&] { return s->pos() == QPoint(1000, 20); }));
    windows->openSettings();
    EXPECT_EQ(s->frameGeometry().right() + 1, 1100 - 16);
}

TEST_F(SideWindowsTest, APinnedPanelThatStillOverlapsRaisesTheWindowToItsLevel) {
    // A centred panel leaves no room for the recordings window on any side: it stays centred, over it.
    showPanelAt({730, 390});
    settings->panelPinned.set(true);
    windows->openLibrary();
    QWidget* l = windows->libraryWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(l));
    EXPECT_TRUE(l->frameGeometry().intersects(panel->frameGeometry()));
    EXPECT_TRUE(testing::processUntil([&] { return floating(l); }));
    windows->unfloat();
    EXPECT_FALSE(floating(l));

    // Not pinned: it stays at the normal level.
    settings->panelPinned.set(false);
    windows->openLibrary();
    settle(l);
    EXPECT_FALSE(floating(l));
}

TEST_F(SideWindowsTest, TheSettingsWindowGrowsOnceAndAfresh) {
    windows->openSettings();
    QWidget* s = windows->settingsWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(s));
    const int top = s->frameGeometry().top();
    windows->fitSettingsOnce(1);  // not worth a change
    EXPECT_EQ(s->height(), 540);
    windows->fitSettingsOnce(99.2);
    EXPECT_TRUE(testing::processUntil([&] { return s->height() == 640; }));
    EXPECT_EQ(s->frameGeometry().top(), top);
    windows->fitSettingsOnce(200);  // once per window
    QTest::qWait(50);
    EXPECT_EQ(s->height(), 640);

    // Never taller than the screen's available area; the top moves up to keep the window on it.
    s->close();
    ASSERT_TRUE(testing::processUntil([&] { return windows->settingsWindow() == nullptr; }));
    windows->openSettings();
    QWidget* again = windows->settingsWindow();
    ASSERT_TRUE(again && QTest::qWaitForWindowExposed(again));
    EXPECT_EQ(again->height(), 540);
    windows->fitSettingsOnce(5000);
    const QRect v = again->screen()->availableGeometry();
    EXPECT_TRUE(testing::processUntil([&] { return again->frameGeometry().height() == v.height(); }));
    EXPECT_EQ(again->frameGeometry().top(), v.top());
}

}  // namespace
}  // namespace korvanto
