// The screen overlays on the test display (Xvfb, no window manager), split into two monitors with
// `xrandr --setmonitor`: the area selector, the countdown disc, the area frame and bar, the delegate's
// area actions, and a real recording judged by its decoded frames.
#include <QAbstractButton>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>
#include <thread>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "app/KorvantoApp/engines/testing/QuietEnvironment.h"
#include "app/KorvantoUI/kit/Palette.h"
#include "app/KorvantoUI/kit/tests/UiTest.h"
#include "app/KorvantoUI/overlays/AreaRecordHUD.h"
#include "app/KorvantoUI/overlays/AreaSelector.h"
#include "app/KorvantoUI/overlays/CountdownOverlay.h"
#include "app/KorvantoUI/overlays/OverlayKit.h"
#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "app/KorvantoUI/shell/AreaActions.h"
#include "core/capture/CaptureEngine.h"
#include "platform/exec/Executor.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

using korvanto::testing::processUntil;
using korvanto::testing::runCommand;

void drag(QWidget* view, QPoint from, QPoint to) {
    QTest::mousePress(view, Qt::LeftButton, {}, from);
    QTest::mouseMove(view, (from + to) / 2);
    QTest::mouseMove(view, to);
    QTest::mouseRelease(view, Qt::LeftButton, {}, to);
}

// Whether another client can take the keyboard now (nobody holds a grab).
bool keyboardFree() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto* reply = xcb_grab_keyboard_reply(
        c, xcb_grab_keyboard(c, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
    const bool free = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(reply);
    xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
    xcb_disconnect(c);
    return free;
}

// The test display as two monitors side by side, 960 × 1080 each, for the test's life.
class OverlaysTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_DISPLAY();
        runCommand({"xrandr", "--setmonitor", "L", "960/254x1080/286+0+0", "screen"});
        runCommand({"xrandr", "--setmonitor", "R", "960/254x1080/286+960+0", "none"});
        ASSERT_TRUE(processUntil([] { return QGuiApplication::screens().size() == 2; }));
        screens = OverlayScreens::current();
        ASSERT_EQ(screens.map.displays.size(), 2u);
        left = screens.map.displays[0].id;
        right = screens.map.displays[1].id;
    }
    void TearDown() override {
        if (!korvanto::testing::uiApp()) return;
        runCommand({"xrandr", "--delmonitor", "R"});
        runCommand({"xrandr", "--delmonitor", "L"});
        processUntil([] { return QGuiApplication::screens().size() == 1; });
    }
    AreaView* view(AreaSelector& s, std::uint32_t id) {
        for (const auto& w : s.windows())
            if (w && w->displayID() == id) return w;
        return nullptr;
    }

    OverlayScreens screens;
    std::uint32_t left = 0, right = 0;
};

TEST_F(OverlaysTest, SelectorCoversEachMonitorKeepsOneSelectionAndHandsBackDisplayLocalPoints) {
    AreaSelector selector;
    int beeps = 0;
    selector.beep = [&] { ++beeps; };
    std::vector<std::optional<SavedArea>> results;
    selector.open(std::nullopt, {360, 7680}, std::nullopt, std::nullopt, false, nullptr,
                  [&](std::optional<SavedArea> a) { results.push_back(a); });
    ASSERT_EQ(selector.windows().size(), 2u);
    AreaView* l = view(selector, left);
    AreaView* r = view(selector, right);
    ASSERT_TRUE(l && r);
    EXPECT_EQ(r->geometry(), QRect(960, 0, 960, 1080));
    EXPECT_EQ(overlayWindows()->captureMark(static_cast<std::uint32_t>(r->winId())), CaptureMark::never);

    // Return with nothing selected beeps and stays open.
    QTest::keyClick(l, Qt::Key_Return);
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(selector.isOpen());

    // (QTest reads the point 0, 0 as "the middle": the drag starts at the left edge lower down.)
    drag(r, {960, 740}, {0, 200});
    ASSERT_TRUE(r->selection());
    EXPECT_EQ(*r->selection(), (RectD{0, 200, 960, 540}));
    EXPECT_EQ(r->sizeText(), QString("960 × 540 punkti  →  640 × 360 px"));
    const QImage shot = korvanto::testing::grabbed(r);
    EXPECT_TRUE(korvanto::testing::near(korvanto::testing::pixel(shot, 300, 740), QColor(Qt::white), 40)) << "outline";
    EXPECT_TRUE(korvanto::testing::near(korvanto::testing::pixel(shot, 480, 740), QColor(Qt::white), 40)) << "handle";
    // The toolbar sits under the selection.
    EXPECT_GE(r->toolbar()->geometry().top(), 740 + 10 - 1);

    // A drag on the other monitor clears the first selection; a 30 × 2 drag grows to 64 × 64.
    drag(l, {100, 100}, {130, 102});
    EXPECT_FALSE(r->selection());
    ASSERT_TRUE(l->selection());
    EXPECT_EQ(*l->selection(), (RectD{100, 100, 64, 64}));
    // A click on empty space only removes the selection.
    QTest::mouseClick(l, Qt::LeftButton, {}, QPoint(500, 500));
    EXPECT_FALSE(l->selection());
    // A fractional selection is rounded out to whole points on confirming.
    r->setSelection(RectD{10.5, 20.2, 100.1, 50});
    QTest::keyClick(r, Qt::Key_Enter);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(results[0]);
    EXPECT_EQ(*results[0], (SavedArea{right, {10, 20, 101, 51}}));
    EXPECT_FALSE(selector.isOpen());
}

TEST_F(OverlaysTest, SelectorOpeningsConfirmOnReleaseRecordAndNoScreen) {
    AreaSelector selector;
    int beeps = 0;
    selector.beep = [&] { ++beeps; };
    std::vector<std::string> got;
    auto note = [&](const char* tag) {
        return [&got, tag](std::optional<SavedArea> a) { got.push_back(std::string(tag) + (a ? a->encoded() : "none")); };
    };

    // An initial area shows on its own monitor; reopening hands the earlier completion none.
    selector.open(SavedArea{right, {50, 60, 200, 100}}, {1080, 7680}, std::nullopt, std::nullopt, false, nullptr,
                  note("first:"));
    ASSERT_TRUE(view(selector, right)->selection());
    EXPECT_FALSE(view(selector, left)->selection());
    selector.open(std::nullopt, {1080, 7680}, QString("Pildista"), QString("vihje"), true, nullptr, note("second:"));
    EXPECT_EQ(got, std::vector<std::string>{"first:none"});
    AreaView* l = view(selector, left);
    EXPECT_FALSE(l->toolbar()->isVisible());
    // Confirm on release: a short drag removes the selection, a 100 × 100 one confirms at once.
    drag(l, {10, 10}, {40, 12});
    EXPECT_FALSE(l->selection());
    EXPECT_TRUE(selector.isOpen());
    drag(l, {10, 10}, {110, 110});
    EXPECT_EQ(got.back(), "second:" + std::to_string(left) + ";10;10;100;100");

    // The record button hands the area to the record callback, never the completion.
    std::optional<SavedArea> recorded;
    selector.open(std::nullopt, {1080, 7680}, std::nullopt, std::nullopt, false, [&](SavedArea a) { recorded = a; },
                  note("third:"));
    AreaView* r = view(selector, right);
    ASSERT_TRUE(r->toolbar()->findChild<QWidget*>("area.record")->isVisible());
    drag(r, {100, 100}, {300, 250});
    QTest::mouseClick(r->toolbar()->findChild<QAbstractButton*>("area.record"), Qt::LeftButton);
    ASSERT_TRUE(recorded);
    EXPECT_EQ(*recorded, (SavedArea{right, {100, 100, 200, 150}}));
    EXPECT_EQ(got.size(), 2u);

    // No screen to cover: closed at once, the completion gets none (the panel comes back).
    selector.screens = [] { return OverlayScreens{}; };
    selector.open(std::nullopt, {1080, 7680}, std::nullopt, std::nullopt, false, nullptr, note("fourth:"));
    EXPECT_FALSE(selector.isOpen());
    EXPECT_EQ(got.back(), "fourth:none");
    EXPECT_EQ(beeps, 0);
}

TEST_F(OverlaysTest, SelectorGrabsTheKeyboardWhileOpenAndDropsAMonitorThatGoesAway) {
    AreaSelector selector;
    std::vector<std::optional<SavedArea>> results;
    auto open = [&] {
        selector.open(std::nullopt, {1080, 7680}, std::nullopt, std::nullopt, false, nullptr,
                      [&](std::optional<SavedArea> a) { results.push_back(a); });
    };
    open();
    ASSERT_TRUE(processUntil([] { return !keyboardFree(); }));
    // Real key presses through the X server reach the selector without a window manager.
    runCommand({"xdotool", "key", "Escape"});
    ASSERT_TRUE(processUntil([&] { return results.size() == 1; }));
    EXPECT_FALSE(results[0]);
    EXPECT_TRUE(processUntil([] { return keyboardFree(); }));

    open();
    drag(view(selector, right), {100, 100}, {300, 300});
    runCommand({"xrandr", "--delmonitor", "R"});
    ASSERT_TRUE(processUntil([&] { return selector.windows().size() == 1; }));
    EXPECT_TRUE(selector.isOpen());
    runCommand({"xdotool", "key", "Return"});  // the selection went with its monitor: nothing to confirm
    processUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_TRUE(selector.isOpen());
    drag(view(selector, left), {100, 100}, {300, 300});
    runCommand({"xdotool", "key", "KP_Enter"});
    ASSERT_TRUE(processUntil([&] { return results.size() == 2; }));
    ASSERT_TRUE(results[1]);
    EXPECT_EQ(results[1]->displayID, left);
}

TEST_F(OverlaysTest, CountdownKeepsOneDiscAndLetsClicksThrough) {
    QWidget below;
    below.setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    below.setGeometry(QRect(380, 440, 200, 200));  // under the middle of the left monitor
    int clicks = 0;
    struct Counter : QObject {
        int* n;
        explicit Counter(int* c) : n(c) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::MouseButtonPress) ++*n;
            return false;
        }
    } counter(&clicks);
    below.installEventFilter(&counter);
    below.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&below));

    CountdownOverlay countdown;
    countdown.show(3, screens.screens[0]);
    OverlayWindow* first = countdown.window();
    ASSERT_TRUE(first);
    for (int n : {2, 1}) {
        countdown.show(n, screens.screens[1]);  // a shown disc keeps its screen
        EXPECT_EQ(countdown.window(), first);
    }
    EXPECT_EQ(first->findChild<QLabel*>("countdown.number")->text(), "1");
    EXPECT_EQ(first->geometry(), QRect(480 - 110, 540 - 110, 220, 220));
    EXPECT_EQ(overlayWindows()->captureMark(static_cast<std::uint32_t>(first->winId())), CaptureMark::never);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(first));
    runCommand({"xdotool", "mousemove", "480", "540", "click", "1"});
    EXPECT_TRUE(processUntil([&] { return clicks == 1; })) << "the click reached the window below";
    countdown.hide();
    EXPECT_FALSE(countdown.window());
    countdown.show(5, screens.screens[1]);
    EXPECT_EQ(countdown.window()->geometry().center().x(), 960 + 480 - 1);
}

TEST_F(OverlaysTest, FrameIsARingAndTheBarStaysWhereTheUserDraggedIt) {
    AreaRecordHUD hud;
    const SavedArea saved{right, {200, 300, 400, 200}};
    auto placed = AreaRecordHUD::globalRect(saved, screens.map);
    ASSERT_TRUE(placed);
    EXPECT_FALSE(AreaRecordHUD::globalRect(SavedArea{right + 1000, {0, 0, 10, 10}}, screens.map));
    EXPECT_FALSE(AreaRecordHUD::globalRect(SavedArea{right, {900, 0, 500, 10}}, screens.map)) << "off its display";

    hud.showFrame(placed->first, AreaRecordHUD::Look::recording, screens.map);
    OverlayWindow* frame = hud.frameWindow();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->geometry(), QRect(960 + 200 - 4, 300 - 4, 408, 208));
    EXPECT_TRUE(frame->mask().contains(QPoint(1, 1)));
    EXPECT_FALSE(frame->mask().contains(QPoint(204, 104))) << "the area itself is not covered";
    hud.showFrame(placed->first, AreaRecordHUD::Look::paused, screens.map);
    EXPECT_EQ(hud.frameWindow(), frame);
    EXPECT_EQ(hud.frameLook(), AreaRecordHUD::Look::paused);

    hud.showBar(placed->first, placed->second, false, 59, false, screens.map);
    OverlayWindow* bar = hud.bar();
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->findChild<QLabel*>("areaBar.time")->text(), "0:59");
    // Below the area, centred on it, 10 points under it.
    EXPECT_EQ(bar->geometry().top(), 300 + 200 + 10);
    EXPECT_NEAR(bar->geometry().center().x(), 960 + 400, 1);
    const int narrow = bar->width();

    // The user drags it; ticks, pause and the hour keep it there and only resize it.
    QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(2, 2));
    QTest::mouseMove(bar, QPoint(40, 30));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(40, 30));
    EXPECT_TRUE(hud.userMovedBar());
    const QPoint userPlace = bar->pos();
    hud.showBar(placed->first, placed->second, false, 60, true, screens.map);
    EXPECT_EQ(bar->findChild<QAbstractButton*>("areaBar.pause")->text(), "Jätka");
    hud.showBar(placed->first, placed->second, false, 3600, false, screens.map);
    EXPECT_EQ(bar->findChild<QLabel*>("areaBar.time")->text(), "1:00:00");
    EXPECT_EQ(bar->pos(), userPlace);
    EXPECT_GT(bar->width(), narrow);

    // A new bar is placed beside the area again, also at an hour, and the HUD's own moves never count.
    hud.hideBar();
    EXPECT_FALSE(hud.userMovedBar());
    hud.showBar(placed->first, placed->second, false, 3600, false, screens.map);
    EXPECT_FALSE(hud.userMovedBar());
    EXPECT_NEAR(hud.bar()->geometry().center().x(), 960 + 400, 1);
    // Armed: record and hide-frame buttons only.
    hud.showBar(placed->first, placed->second, true, 0, false, screens.map);
    EXPECT_TRUE(hud.bar()->findChild<QWidget*>("areaBar.record")->isVisible());
    EXPECT_FALSE(hud.bar()->findChild<QWidget*>("areaBar.stop")->isVisible());
    hud.hide();
    EXPECT_FALSE(hud.frameWindow());
    EXPECT_FALSE(hud.bar());
}

TEST_F(OverlaysTest, TheDelegateCallsTheHudOncePerChangeAndDisarmsOnDismiss) {
    korvanto::testing::TempDir dir;
    MemoryDefaultsStore defaults;
    AppSettings settings{defaults};
    Shell shell;
    auto env = std::make_shared<testing::QuietEnvironment>();
    env->displayList = {{left, "L", 960, 1080, 960, true, "0:0:0"}, {right, "R", 960, 1080, 960, false, "0:0:0"}};
    auto model = RecorderModel::make(env, Storage(dir.path() / "save"), &settings, false);
    model->refreshDevices();
    bool panelShown = true;
    AreaActions actions(model, settings, shell,
                        {[&] { return panelShown; }, [&] { panelShown = false; }, [&] { panelShown = true; }, nullptr,
                         nullptr, [] {}});

    // The panel's "choose area": the completion arms the area and brings the panel back.
    actions.selectArea();
    EXPECT_FALSE(panelShown);
    ASSERT_TRUE(actions.selector().isOpen());
    drag(view(actions.selector(), right), {100, 100}, {500, 400});
    QTest::keyClick(view(actions.selector(), right), Qt::Key_Return);
    EXPECT_TRUE(panelShown);
    EXPECT_EQ(settings.mode(), RecordMode::area);
    EXPECT_TRUE(shell.areaArmed());
    ASSERT_TRUE(model->area());
    EXPECT_EQ(model->area()->displayID, right);

    actions.refreshAreaHUD();
    ASSERT_TRUE(actions.hud().bar());
    EXPECT_TRUE(actions.hud().bar()->findChild<QWidget*>("areaBar.record")->isVisible());
    EXPECT_EQ(actions.hud().frameLook(), AreaRecordHUD::Look::preview);

    // Recording: ten ticks of one second reach the HUD once.
    model->phase.set(Phase{Phase::Kind::recording});
    model->elapsed.set(0.05);
    actions.refreshAreaHUD();
    const int before = actions.hudUpdates();
    for (int i = 1; i <= 9; ++i) {
        model->elapsed.set(0.05 + i * 0.1);
        actions.refreshAreaHUD();
    }
    EXPECT_EQ(actions.hudUpdates(), before);
    model->elapsed.set(1.05);
    actions.refreshAreaHUD();
    EXPECT_EQ(actions.hudUpdates(), before + 1);
    EXPECT_EQ(actions.hud().frameLook(), AreaRecordHUD::Look::recording);
    EXPECT_FALSE(shell.areaArmed());
    model->phase.set(Phase{Phase::Kind::stopping});
    actions.refreshAreaHUD();
    EXPECT_FALSE(actions.hud().frameWindow());

    // Armed again, then the hide-frame button: disarmed, frame and bar gone.
    model->phase.set(Phase{Phase::Kind::idle});
    shell.setAreaArmed(true);
    actions.refreshAreaHUD();
    ASSERT_TRUE(actions.hud().bar());
    QTest::mouseClick(actions.hud().bar()->findChild<QAbstractButton*>("areaBar.dismiss"), Qt::LeftButton);
    EXPECT_FALSE(shell.areaArmed());
    EXPECT_FALSE(actions.hud().frameWindow());
    EXPECT_FALSE(actions.hud().bar());

    // A remembered area on a display that is gone gives nothing.
    model->area.set(SavedArea{right + 1000, {0, 0, 100, 100}});
    shell.setAreaArmed(true);
    actions.refreshAreaHUD();
    EXPECT_FALSE(actions.hud().frameWindow());
}

// An area recording with its frame and bar on screen: no decoded frame holds their pixels.
TEST_F(OverlaysTest, ARecordingOfTheScreenHoldsNeitherFrameNorBar) {
    AreaRecordHUD hud;
    auto placed = AreaRecordHUD::globalRect(SavedArea{left, {200, 200, 400, 300}}, screens.map);
    ASSERT_TRUE(placed);
    hud.showFrame(placed->first, AreaRecordHUD::Look::recording, screens.map);
    hud.showBar(placed->first, placed->second, false, 1, false, screens.map);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(hud.bar()));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(hud.frameWindow()));
    const QRect barPlace = hud.bar()->geometry();
    // On screen both show (the root window's own pixels).
    ASSERT_TRUE(processUntil([&] {
        const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        const QColor band = screen.pixelColor(400, 197), bar = screen.pixelColor(barPlace.center().x(), barPlace.top() + 3);
        return band.red() > 180 && band.green() < 170 && korvanto::testing::near(bar, Palette::darkSet().bg, 20);
    }, std::chrono::seconds(3)));

    korvanto::testing::TempDir dir;
    CaptureOptions options;
    options.target = CaptureTarget::display();
    options.systemAudio = false;
    options.showsCursor = false;
    options.assembleTracksFile = false;
    CaptureEngine engine;
    ASSERT_FALSE(engine.start(dir.path() / "rec", options));
    QTest::qWait(1500);
    hud.showFrame(placed->first, AreaRecordHUD::Look::paused, screens.map);
    QTest::qWait(500);
    auto result = engine.stop(std::nullopt, true);
    ASSERT_TRUE(result.mixed);

    // Every frame, decoded, over the area's surroundings and the bar's place (crop origin 150, 190).
    ASSERT_TRUE(barPlace.left() >= 150 && barPlace.right() < 650 && barPlace.top() > 190);
    const int cropHeight = barPlace.bottom() + 5 - 190;
    auto frames = runCommand({"ffmpeg", "-v", "error", "-i", result.mixed->string(), "-vf",
                              "crop=500:" + std::to_string(cropHeight) + ":150:190", "-f", "rawvideo", "-pix_fmt",
                              "rgb24", "-"});
    const std::size_t frameBytes = std::size_t(500) * cropHeight * 3;
    ASSERT_GE(frames.output.size(), frameBytes * 5);
    const auto* bytes = reinterpret_cast<const unsigned char*>(frames.output.data());
    const QColor teal = Palette::darkSet().bg;
    std::size_t marked = 0;
    for (std::size_t f = 0; f < frames.output.size() / frameBytes; ++f) {
        const auto* frame = bytes + f * frameBytes;
        auto colour = [&](int x, int y) { return frame + (std::size_t(y - 190) * 500 + (x - 150)) * 3; };
        // Red or orange on the frame's band: the band lies 1 to 4 points outside the area.
        for (int x = 200; x < 600; x += 7)
            for (int y : {197, 502}) {
                const auto* p = colour(x, y);
                if (p[0] > 180 && p[1] < 170 && p[2] < 90) ++marked;
            }
        // The bar's dark teal background, anywhere in its place.
        for (int y = barPlace.top() + 2; y < barPlace.bottom() - 2; y += 5)
            for (int x = barPlace.left() + 2; x < barPlace.right() - 2; x += 11) {
                const auto* p = colour(x, y);
                if (std::abs(p[0] - teal.red()) < 20 && std::abs(p[1] - teal.green()) < 20 &&
                    std::abs(p[2] - teal.blue()) < 20)
                    ++marked;
            }
    }
    EXPECT_EQ(marked, 0u);
    hud.hide();
}

}  // namespace
}  // namespace korvanto
