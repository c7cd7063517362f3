// The recording overlays on the test display split into two monitors: click rings, the keystroke
// caption and drawings in the ink window, judged in real recordings by their decoded frames, and the
// drawing bar. Run without and (OverlaysWithCompositor) with a compositing manager.
#include <QAbstractButton>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPainterPath>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <functional>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "app/KorvantoUI/kit/X11.h"
#include "app/KorvantoUI/kit/tests/UiTest.h"
#include "app/KorvantoUI/overlays/DrawBar.h"
#include "app/KorvantoUI/overlays/InkWindow.h"
#include "app/KorvantoUI/overlays/OverlayCenter.h"
#include "app/KorvantoUI/overlays/OverlayKit.h"
#include "core/capture/CaptureEngine.h"
#include "platform/input/SecureInput.h"
#include "testsupport/DesktopSession.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

using korvanto::testing::processUntil;
using korvanto::testing::runCommand;

void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    ASSERT_EQ(runCommand(args).exitCode, 0);
}

// The decoded frames of a part of a recording, RGB; read in the recording's coordinates.
struct Frames {
    QRect crop;
    std::string bytes;
    std::size_t count() const { return crop.isEmpty() ? 0 : bytes.size() / (std::size_t(crop.width()) * crop.height() * 3); }
    const unsigned char* at(std::size_t frame, int x, int y) const {
        static const unsigned char outside[3] = {128, 128, 128};
        if (!crop.contains(x, y)) return outside;
        return reinterpret_cast<const unsigned char*>(bytes.data()) +
               ((frame * crop.height() + (y - crop.y())) * std::size_t(crop.width()) + (x - crop.x())) * 3;
    }
    // Frames with at least one pixel matching `colour` at a distance of `from`…`to` from (cx, cy).
    int framesWithRing(int cx, int cy, double from, double to, const std::function<bool(const unsigned char*)>& colour) const {
        int found = 0;
        for (std::size_t f = 0; f < count(); ++f) {
            bool hit = false;
            for (int y = cy - int(to) - 1; y <= cy + int(to) + 1 && !hit; ++y)
                for (int x = cx - int(to) - 1; x <= cx + int(to) + 1 && !hit; ++x) {
                    const double d = std::hypot(x - cx, y - cy);
                    if (d >= from && d <= to && colour(at(f, x, y))) hit = true;
                }
            found += hit;
        }
        return found;
    }
    // Frames in which `test` holds for some pixel of the region.
    int framesWith(const QRegion& region, const std::function<bool(const unsigned char*)>& test) const {
        int found = 0;
        for (std::size_t f = 0; f < count(); ++f) {
            bool hit = false;
            for (const QRect& r : region)
                for (int y = r.top(); y <= r.bottom() && !hit; ++y)
                    for (int x = r.left(); x <= r.right() && !hit; ++x) hit = test(at(f, x, y));
            found += hit;
        }
        return found;
    }
};

Frames decode(const std::filesystem::path& file, QRect crop) {
    Frames frames;
    frames.crop = crop;
    const std::string filter = "format=rgb24,crop=" + std::to_string(crop.width()) + ":" + std::to_string(crop.height()) + ":" +
                               std::to_string(crop.x()) + ":" + std::to_string(crop.y());
    frames.bytes = runCommand({"ffmpeg", "-v", "error", "-i", file.string(), "-vf", filter, "-f", "rawvideo", "-pix_fmt",
                               "rgb24", "-"}).output;
    return frames;
}

// A colour of the grey desktop's recording by its hue (degrees), which a ring keeps while it fades into
// the grey: hue within `from`…`to` and at least 50 levels between the strongest and the weakest channel
// (grey has none; a ring at half opacity has about 100).
bool hueWithin(const unsigned char* p, double from, double to) {
    const int high = std::max({p[0], p[1], p[2]}), low = std::min({p[0], p[1], p[2]});
    if (high - low < 50) return false;
    const double span = high - low;
    double hue = 0;
    if (high == p[0]) hue = 60 * std::fmod((p[1] - p[2]) / span + 6, 6);
    else if (high == p[1]) hue = 60 * ((p[2] - p[0]) / span + 2);
    else hue = 60 * ((p[0] - p[1]) / span + 4);
    return hue >= from && hue <= to;
}
bool isAmber(const unsigned char* p) { return hueWithin(p, 25, 60); }  // the left click's colour: 41°
bool isBlue(const unsigned char* p) { return hueWithin(p, 205, 250); }  // the right click's colour: 227°
bool red(const unsigned char* p) { return p[0] > 200 && p[1] < 110 && p[2] < 100; }
bool white(const unsigned char* p) { return p[0] > 225 && p[1] > 225 && p[2] > 225; }
bool dark(const unsigned char* p) { return p[0] < 60 && p[1] < 60 && p[2] < 60; }

// Where the X server has a top-level window, in the screen's pixels (what a recording counts).
QRect serverGeometry(QWidget* window) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    QRect place;
    if (!xcb_connection_has_error(c)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        const auto id = static_cast<xcb_window_t>(window->winId());
        auto* size = xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr);
        auto* corner = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, root, 0, 0), nullptr);
        if (size && corner) place = QRect(corner->dst_x, corner->dst_y, size->width, size->height);
        std::free(size);
        std::free(corner);
    }
    xcb_disconnect(c);
    return place;
}

// The pixels of a rounded rectangle that lie at least `inset` pixels inside its edge, corners included.
QRegion insideRounded(QRect r, double radius, int inset) {
    QPainterPath path;
    path.addRoundedRect(QRectF(r).adjusted(inset, inset, -inset, -inset), radius - inset, radius - inset);
    QRegion inside;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        int from = -1;
        for (int x = r.left(); x <= r.right() + 1; ++x) {
            const bool in = x <= r.right() && path.contains(QPointF(x + 0.5, y + 0.5));
            if (in && from < 0) from = x;
            if (!in && from >= 0) inside += QRect(from, y, x - from, 1), from = -1;
        }
    }
    return inside;
}

// What the X server shows of a part of the root window (with a compositing manager: what it composed).
QImage grabScreen(QRect r) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    QImage image;
    if (!xcb_connection_has_error(c)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        auto* reply = xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, std::int16_t(r.x()), std::int16_t(r.y()),
                                                           std::uint16_t(r.width()), std::uint16_t(r.height()), ~0u),
                                          nullptr);
        if (reply && xcb_get_image_data_length(reply) == r.width() * r.height() * 4)
            image = QImage(xcb_get_image_data(reply), r.width(), r.height(), QImage::Format_RGB32).copy();
        std::free(reply);
    }
    xcb_disconnect(c);
    return image;
}

class InkOverlaysTest : public ::testing::Test {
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
        // A grey desktop, so dark captions and coloured rings stand out in the frames.
        runCommand({"xsetroot", "-solid", "#808080"});
        settings.showClicks.set(false);
        settings.showKeys.set(false);
        settings.drawingBar.set(false);
    }
    void TearDown() override {
        center.stop();
        if (!korvanto::testing::uiApp()) return;
        runCommand({"xsetroot", "-solid", "black"});
        runCommand({"xrandr", "--delmonitor", "R"});
        runCommand({"xrandr", "--delmonitor", "L"});
        processUntil([] { return QGuiApplication::screens().size() == 1; });
    }

    // Records the whole root window while `act` runs; the recording.
    std::optional<std::filesystem::path> record(const std::function<void()>& act) {
        CaptureOptions options;
        options.target = CaptureTarget::display();
        options.systemAudio = false;
        options.showsCursor = false;
        options.assembleTracksFile = false;
        CaptureEngine engine;
        EXPECT_FALSE(engine.start(dir.path() / "rec", options));
        // On a busy machine the start may return before the stream's first picture: act only once
        // pictures arrive, so that what is done is in the recording.
        EXPECT_TRUE(QTest::qWaitFor([&] { return engine.prerollFrames() > 0; }, 60000)) << "no picture";
        QTest::qWait(1500);
        act();
        QTest::qWait(700);
        auto result = engine.stop(std::nullopt, true);
        EXPECT_TRUE(result.mixed);
        if (!result.mixed) return std::nullopt;
        return result.mixed;
    }

    // Clicks at (x, y) (`how`: xdotool's click arguments, `rings`: the rings that draws) and holds the
    // newest ring on screen at `progress` of its life for 1.5 s: it is painted at that instant and the
    // main thread, which animates it, stalls. A ring lives 0.7 s and a loaded machine's recording can
    // skip frames for most of a second; held, the ring is in the recording however the frames fall. A
    // ring first painted past `progress` (this process stalled) cannot be held there: the click is tried
    // again, three times in all. `hold`: what runs while the ring is held (else the 1.5 s).
    void clickAndHoldRing(int x, int y, const std::vector<std::string>& how, int rings, double progress,
                          const std::function<void()>& hold = {}) {
        OverlayCanvas* canvas = center.canvas();
        const auto newest = [&] {
            const std::vector<double> all = canvas->rippleProgress();
            return int(all.size()) < rings ? 0.0 : all.back();
        };
        for (int attempt = 0; attempt < 3; ++attempt) {
            ASSERT_TRUE(processUntil([&] { return canvas->rippleCount() == 0; }));
            std::vector<std::string> args{"mousemove", std::to_string(x), std::to_string(y), "click"};
            args.insert(args.end(), how.begin(), how.end());
            xdotool(args);
            if (!processUntil([&] { return newest() > 0; }) || newest() >= progress) continue;
            while (newest() < progress) QThread::usleep(500);
            canvas->step();
            X11::flush();
            if (hold)
                hold();
            else
                QThread::msleep(1500);
            return;
        }
        ADD_FAILURE() << "no ring at " << x << "," << y << " could be held at " << progress;
    }

    korvanto::testing::TempDir dir;
    OverlayScreens screens;
    std::uint32_t left = 0, right = 0;
    MemoryDefaultsStore defaults;
    AppSettings settings{defaults};
    OverlayCenter center{OverlayCenter::Sources{nullptr, [] { return false; }, [] { return true; }, true}};
};

TEST_F(InkOverlaysTest, ClickRingsAndTheKeyCaptionAreInTheRecording) {
    settings.showClicks.set(true);
    settings.showKeys.set(true);
    center.start(settings, left, std::nullopt, false);
    ASSERT_TRUE(center.active());
    ASSERT_TRUE(center.window());
    EXPECT_FALSE(center.bar());
    EXPECT_EQ(center.recordedWindowNumbers(), std::vector<std::uint32_t>{static_cast<std::uint32_t>(center.window()->winId())});

    // Each ring held early in its life, the double click's late, when it reaches furthest and fades.
    const auto file = record([&] {
        clickAndHoldRing(200, 300, {"1"}, 1, 0.3);
        clickAndHoldRing(500, 300, {"3"}, 1, 0.3);
        xdotool({"keydown", "ctrl"});
        clickAndHoldRing(700, 300, {"1"}, 1, 0.3);
        xdotool({"keyup", "ctrl"});
        clickAndHoldRing(300, 600, {"--repeat", "2", "--delay", "60", "1"}, 2, 0.7);
        QTest::qWait(900);
        xdotool({"mousemove", "1400", "300", "click", "1"});  // the other monitor
        QTest::qWait(900);
        xdotool({"type", "--delay", "80", "abc"});
        QTest::qWait(600);
    });
    ASSERT_TRUE(file);
    const Frames frames = decode(*file, QRect(150, 250, 600, 400));
    const Frames caption = decode(*file, QRect(420, 980, 120, 70));
    const Frames other = decode(*file, QRect(1350, 250, 130, 800));
    // The recording keeps a picture when the screen changes and repeats a still one each second, so how
    // many it holds depends on the machine's load (a held ring is one picture); over 11 s it has at least
    // the repeats.
    ASSERT_GE(frames.count(), 8u);
    // At least one frame each (a loaded machine drops frames): amber at the left click, blue for the
    // right button and for Ctrl + left, never beyond the single ring's reach; the double click's ring
    // reaches further (held at 70 % of its life: 32 points of its 34, at 60 % opacity).
    EXPECT_GE(frames.framesWithRing(200, 300, 14, 29, isAmber), 1);
    EXPECT_EQ(frames.framesWithRing(200, 300, 31, 38, isAmber), 0);
    EXPECT_EQ(frames.framesWithRing(200, 300, 10, 30, isBlue), 0);
    EXPECT_GE(frames.framesWithRing(500, 300, 14, 29, isBlue), 1);
    EXPECT_EQ(frames.framesWithRing(500, 300, 10, 30, isAmber), 0);
    EXPECT_GE(frames.framesWithRing(700, 300, 14, 29, isBlue), 1);
    EXPECT_GE(frames.framesWithRing(300, 600, 31, 36, isAmber), 1);
    // No dark disc or fringe around any ring, with or without a compositing manager.
    for (const QPoint at : {QPoint(200, 300), QPoint(500, 300), QPoint(700, 300), QPoint(300, 600)})
        EXPECT_EQ(frames.framesWithRing(at.x(), at.y(), 0, 42, dark), 0) << "dark pixels around the ring at " << at.x() << "," << at.y();
    EXPECT_EQ(other.framesWithRing(1400, 300, 10, 36, isAmber), 0);
    // The caption: centred across the left monitor, its bottom 48 points above the monitor's bottom,
    // dark with white letters; nothing of it on the other monitor.
    EXPECT_GE(caption.framesWith(QRect(470, 1000, 20, 25), white), 1);
    EXPECT_GE(caption.framesWith(QRect(440, 1027, 80, 2), dark), 1);
    EXPECT_EQ(caption.framesWith(QRect(440, 1034, 80, 15), dark), 0);
    EXPECT_EQ(other.framesWith(QRect(1400, 1000, 70, 30), dark), 0);
    // The caption is gone 1.8 s after the last key.
    EXPECT_TRUE(processUntil([&] { return !center.canvas()->pill().visible(); }, std::chrono::seconds(4)));
}

// A ring lives from when it is first painted: however late a busy machine shows and paints the window
// (here: the main thread stalls past a ring's whole life right after the click), the first paint shows
// the ring at its start.
TEST_F(InkOverlaysTest, AClickRingShowsWholeWhenItsWindowIsPaintedLate) {
    settings.showClicks.set(true);
    center.start(settings, left, std::nullopt, false);
    ASSERT_TRUE(center.active());
    OverlayCanvas* canvas = center.canvas();
    struct FirstPaint : QObject {
        OverlayCanvas* canvas;
        std::optional<std::vector<double>> progress;
        explicit FirstPaint(OverlayCanvas* c) : canvas(c) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint && !progress && canvas->rippleCount() > 0) progress = canvas->rippleProgress();
            return false;
        }
    } firstPaint(canvas);
    canvas->installEventFilter(&firstPaint);
    canvas->ripple(QPointF(200, 300), false, false);
    center.window()->present();
    QThread::msleep(1000);
    ASSERT_TRUE(processUntil([&] { return firstPaint.progress.has_value(); })) << "the ring was never painted";
    ASSERT_EQ(firstPaint.progress->size(), 1u);
    EXPECT_LT(firstPaint.progress->front(), 0.2);
    // And the screen shows it: the window's shape came with the paint, not a step behind it.
    bool shown = false;
    int darkPixels = 0;
    EXPECT_TRUE(processUntil([&] {
        const QImage shot = grabScreen(QRect(200 - 40, 300 - 40, 81, 81));
        int ring = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QRgb p = shot.pixel(x, y);
                const unsigned char rgb[3] = {static_cast<unsigned char>(qRed(p)), static_cast<unsigned char>(qGreen(p)),
                                              static_cast<unsigned char>(qBlue(p))};
                ring += isAmber(rgb);
                darkPixels += dark(rgb);
            }
        shown = shown || ring >= 40;
        return shown || canvas->rippleCount() == 0;
    }));
    EXPECT_TRUE(shown) << "the ring painted after the stall never reached the screen";
    EXPECT_EQ(darkPixels, 0);
    // Its life then runs out and it goes.
    EXPECT_TRUE(processUntil([&] { return canvas->rippleCount() == 0; }));
    canvas->removeEventFilter(&firstPaint);
}

TEST_F(InkOverlaysTest, StartsOnlyWhenAskedAndTheCaptionCoversTheVisiblePartOfAnArea) {
    // Nothing on: no window at all; forced: the ink window and the bar.
    center.start(settings, left, std::nullopt, false);
    EXPECT_FALSE(center.active());
    EXPECT_FALSE(center.window());
    center.start(settings, left, std::nullopt, true);
    EXPECT_TRUE(center.active());
    ASSERT_TRUE(center.window());
    ASSERT_TRUE(center.bar());
    // A display that does not exist: nothing.
    center.start(settings, 987654, std::nullopt, true);
    EXPECT_FALSE(center.active());
    // An area half off its display: the caption band spans its visible part.
    settings.showKeys.set(true);
    center.start(settings, right, RectD{760, 500, 400, 300}, false);
    ASSERT_TRUE(center.active());
    EXPECT_EQ(center.target(), (RectD{760, 500, 200, 300}));
    EXPECT_EQ(center.canvas()->pillView()->geometry(), QRect(760, 630, 200, 170));
    center.stop();
    EXPECT_FALSE(center.window());
    EXPECT_EQ(center.settings(), &settings);
}

// Drags with the pointer through the points (root coordinates), letting each move arrive on its own.
void dragThrough(std::vector<QPoint> points) {
    xdotool({"mousemove", std::to_string(points[0].x()), std::to_string(points[0].y()), "mousedown", "1"});
    for (std::size_t i = 1; i < points.size(); ++i) {
        QTest::qWait(30);
        xdotool({"mousemove", std::to_string(points[i].x()), std::to_string(points[i].y())});
    }
    QTest::qWait(30);
    xdotool({"mouseup", "1"});
}

TEST_F(InkOverlaysTest, DrawingsAreInTheRecordingAndTheBarNeverIs) {
    settings.showClicks.set(true);
    center.start(settings, left, std::nullopt, true);
    ASSERT_TRUE(center.bar());
    center.setDrawing(true);
    ASSERT_TRUE(center.drawing());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(center.bar()));
    // Centred across the monitor, 10 points below its top, once its queued refit to the drawing tools'
    // width has run and the server has told the new place (a busy machine may take a while). The bar's
    // place counts points; the file and xdotool count the screen's pixels (QT_SCALE_FACTOR may differ).
    QScreen* monitor = screens.screen(left);
    ASSERT_TRUE(monitor);
    const QRect monitorPoints = monitor->geometry();
    processUntil([&] {
        const QRect r = center.bar()->geometry();
        return std::abs(r.center().x() - monitorPoints.center().x()) <= 1 && r.top() == monitorPoints.top() + 10;
    });
    const QRect barPoints = center.bar()->geometry();
    EXPECT_NEAR(barPoints.center().x(), monitorPoints.center().x(), 1);
    EXPECT_EQ(barPoints.top(), monitorPoints.top() + 10);
    const qreal scale = monitor->devicePixelRatio();
    // In pixels as the server placed it (the toolkit rounds a place in points to pixels its own way).
    const QRect barPlace = serverGeometry(center.bar());
    ASSERT_FALSE(barPlace.isEmpty());

    const auto file = record([&] {
        dragThrough({{100, 400}, {150, 430}, {200, 460}, {250, 430}, {300, 400}});
        ASSERT_TRUE(processUntil([&] { return center.markCount() == 1; }));
        center.setTool(DrawTool::arrow);
        dragThrough({{400, 400}, {480, 400}, {560, 400}});
        ASSERT_TRUE(processUntil([&] { return center.markCount() == 2; }));
        center.setTool(DrawTool::rect);
        dragThrough({{600, 350}, {700, 400}, {800, 450}});
        ASSERT_TRUE(processUntil([&] { return center.markCount() == 3; }));
        center.setTool(DrawTool::text);
        xdotool({"mousemove", "150", "700", "click", "1"});
        ASSERT_TRUE(processUntil([&] { return center.canvas()->field(); }));
        xdotool({"type", "--delay", "40", "HHHH"});
        xdotool({"key", "Return"});
        processUntil([&] { return center.markCount() == 4; });
        // A click on the bar while drawing draws no ring.
        const QPoint onBar = barPlace.center();
        xdotool({"mousemove", std::to_string(onBar.x() - int(150 * scale)), std::to_string(onBar.y()), "click", "1"});
        QTest::qWait(400);
        EXPECT_EQ(center.canvas()->rippleCount(), 0);
    });
    ASSERT_TRUE(file);
    EXPECT_EQ(center.markCount(), 4);
    const Frames marks = decode(*file, QRect(80, 330, 760, 420));
    const Frames bar = decode(*file, QRect(barPlace.left(), barPlace.top(), barPlace.width(), barPlace.height()));
    ASSERT_GT(marks.count(), 10u);
    const std::size_t last = marks.count() - 1;
    auto redNear = [&](int x, int y) {
        for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -3; dx <= 3; ++dx)
                if (red(marks.at(last, x + dx, y + dy))) return true;
        return false;
    };
    // Pen, arrow shaft and head, the box's edges, the text; not inside the box.
    EXPECT_TRUE(redNear(200, 453)) << "pen";
    EXPECT_TRUE(redNear(450, 400)) << "arrow";
    EXPECT_TRUE(redNear(552, 406)) << "arrow head";
    EXPECT_TRUE(redNear(700, 350)) << "box top";
    EXPECT_TRUE(redNear(800, 400)) << "box right";
    EXPECT_FALSE(red(marks.at(last, 700, 400))) << "inside the box";
    EXPECT_GE(marks.framesWith(QRect(150, 685, 80, 30), red), 1) << "text";
    // The bar's body and its white symbols never: anywhere 3 pixels inside its rounded shape (12 points
    // round its corners), off the edge where the video's compression blends its black with the desktop.
    const QRegion inside = insideRounded(barPlace, 12 * scale, 3);
    int seen = bar.framesWith(inside, [](const unsigned char* p) {
        return std::abs(p[0] - 27) < 7 && std::abs(p[1] - 26) < 7 && std::abs(p[2] - 34) < 7 && p[2] > 20;
    });
    EXPECT_EQ(seen, 0);
    EXPECT_EQ(bar.framesWith(inside, white), 0);
    if (seen) {
        const QPoint middle = inside.boundingRect().center();
        const unsigned char* p = bar.at(bar.count() / 2, middle.x(), middle.y());
        ADD_FAILURE() << int(p[0]) << "," << int(p[1]) << "," << int(p[2]);
    }
}

TEST_F(InkOverlaysTest, DrawingKeysDotsUndoAndTheBarsStates) {
    center.start(settings, left, std::nullopt, true);
    DrawBar* bar = center.bar();
    ASSERT_TRUE(bar);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(bar));
    auto shown = [&](const char* id) {
        for (auto* w : bar->findChildren<QWidget*>(id))
            if (w->isVisible()) return true;
        return false;
    };
    // Not drawing, no marks: only "Joonista".
    EXPECT_TRUE(shown("draw.start"));
    EXPECT_FALSE(shown("draw.pen"));
    EXPECT_FALSE(shown("draw.clear"));

    center.setDrawing(true);
    ASSERT_TRUE(processUntil([&] { return shown("draw.pen") && !shown("draw.start"); }));
    // A pen click leaves a dot; a 4-point arrow nothing.
    xdotool({"mousemove", "100", "500", "click", "1"});
    ASSERT_TRUE(processUntil([&] { return center.markCount() == 1; }));
    center.setTool(DrawTool::arrow);
    dragThrough({{200, 500}, {202, 500}, {204, 500}});
    QTest::qWait(200);
    EXPECT_EQ(center.markCount(), 1);
    dragThrough({{200, 500}, {260, 520}, {300, 540}});
    ASSERT_TRUE(processUntil([&] { return center.markCount() == 2; }));
    // Ctrl+Z, also with Shift, undoes the newest mark.
    xdotool({"key", "ctrl+z"});
    ASSERT_TRUE(processUntil([&] { return center.markCount() == 1; }));
    dragThrough({{200, 500}, {260, 520}, {300, 540}});
    ASSERT_TRUE(processUntil([&] { return center.markCount() == 2; }));
    xdotool({"key", "ctrl+shift+z"});
    ASSERT_TRUE(processUntil([&] { return center.markCount() == 1; }));
    // Typing: Escape drops the text only; Ctrl+Z goes to the field.
    center.setTool(DrawTool::text);
    xdotool({"mousemove", "300", "300", "click", "1"});
    ASSERT_TRUE(processUntil([&] { return center.canvas()->field(); }));
    xdotool({"type", "<b>x</b>"});
    ASSERT_TRUE(processUntil([&] { return center.canvas()->field()->text() == "<b>x</b>"; }));
    xdotool({"key", "Escape"});
    ASSERT_TRUE(processUntil([&] { return !center.canvas()->field(); }));
    EXPECT_TRUE(center.drawing());
    EXPECT_EQ(center.markCount(), 1);
    // Undo while typing keeps a non-blank text, then removes it.
    xdotool({"mousemove", "300", "300", "click", "1"});
    ASSERT_TRUE(processUntil([&] { return center.canvas()->field(); }));
    xdotool({"type", " hi "});
    ASSERT_TRUE(processUntil([&] { return center.canvas()->field()->text() == " hi "; }));
    center.undo();
    EXPECT_FALSE(center.canvas()->field());
    EXPECT_EQ(center.markCount(), 1);
    EXPECT_EQ(center.canvas()->marks.back().tool, DrawTool::pen);
    // "Valmis" keeps the marks; the bar then shows "Joonista" and the trash button.
    const QPoint done = bar->findChild<QWidget*>("draw.done")->mapToGlobal(QPoint(10, 10));
    xdotool({"mousemove", std::to_string(done.x()), std::to_string(done.y()), "click", "1"});
    ASSERT_TRUE(processUntil([&] { return !center.drawing(); }));
    EXPECT_EQ(center.markCount(), 1);
    ASSERT_TRUE(processUntil([&] { return shown("draw.start") && shown("draw.clear") && !shown("draw.pen"); }));
    // Dragged by the user, the bar keeps its place and re-fits around its top centre.
    const QRect before = bar->geometry();
    const QPoint grip = bar->mapToGlobal(QPoint(3, bar->height() / 2));
    dragThrough({grip, grip + QPoint(40, 60), grip + QPoint(100, 200)});
    ASSERT_TRUE(processUntil([&] { return bar->geometry().top() == before.top() + 200; }));
    const QRect moved = bar->geometry();
    center.setDrawing(true);
    ASSERT_TRUE(processUntil([&] { return bar->geometry().width() > moved.width() + 100; }));
    EXPECT_EQ(bar->geometry().top(), moved.top());
    EXPECT_NEAR(bar->geometry().center().x(), moved.center().x(), 1);
    // Escape otherwise clears and ends drawing; the drawing hot key ends it while the keyboard is held.
    xdotool({"key", "Escape"});
    ASSERT_TRUE(processUntil([&] { return !center.drawing(); }));
    EXPECT_EQ(center.markCount(), 0);
    center.setDrawing(true);
    ASSERT_TRUE(processUntil([&] { return center.window()->keyboardGrabbed(); }));
    xdotool({"key", "ctrl+super+j"});
    EXPECT_TRUE(processUntil([&] { return !center.drawing(); }));
}

TEST_F(InkOverlaysTest, StoredColoursBeyondThePaletteDrawAndShowAsWhite) {
    settings.drawColor.set(6);
    center.start(settings, left, std::nullopt, true);
    EXPECT_EQ(center.chosenColor(), 4);
    EXPECT_EQ(center.canvas()->colorIndex(), 4);
    center.chooseColor(2);
    EXPECT_EQ(settings.drawColor(), 2);
    EXPECT_EQ(center.canvas()->colorIndex(), 2);
}

// Keys: a password focus leaves typed text out but not combinations; clicks go through the ink window
// and the caption to the window below while not drawing.
TEST_F(InkOverlaysTest, PasswordFocusHidesTypingAndClicksPassThrough) {
    bool secure = true;
    OverlayCenter guarded(OverlayCenter::Sources{nullptr, [&] { return secure; }, [] { return true; }, false});
    settings.showKeys.set(true);
    settings.showClicks.set(true);
    guarded.start(settings, left, std::nullopt, false);
    ASSERT_TRUE(guarded.active());
    // A window of ours below the caption's place.
    QWidget below;
    below.setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    below.setGeometry(380, 950, 200, 100);
    int presses = 0;
    struct Counter : QObject {
        int* count;
        explicit Counter(int* c) : count(c) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::MouseButtonPress) ++*count;
            return false;
        }
    } counter(&presses);
    below.installEventFilter(&counter);
    below.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&below));
    OverlayWindow::restackAll();

    xdotool({"mousemove", "480", "1010", "type", "--delay", "50", "abc"});
    QTest::qWait(400);
    EXPECT_FALSE(guarded.canvas()->pill().visible());
    xdotool({"key", "ctrl+c"});
    ASSERT_TRUE(processUntil([&] { return guarded.canvas()->pill().visible(); }));
    EXPECT_EQ(guarded.canvas()->pill().text(), "Ctrl C");
    secure = false;
    xdotool({"type", "--delay", "50", "<i>&amp;"});
    ASSERT_TRUE(processUntil([&] { return guarded.canvas()->pill().text() == "<i>&amp;"; }));
    // The caption is up where the click goes: the window below gets it, and a ring is drawn (ours).
    xdotool({"click", "1"});
    ASSERT_TRUE(processUntil([&] { return presses == 1; }));
    EXPECT_GE(guarded.canvas()->rippleCount(), 1);
    guarded.stop();
}

// Typing into a prompt that grabs the keyboard or into a terminal reading without echo (directly, in a
// tmux or GNU screen pane, behind script(1), at a getpass prompt) is never captioned with the live rules,
// under a session bus (with its accessibility bus) and without one; combinations still are, and typing
// elsewhere again is.
TEST_F(InkOverlaysTest, TypingIntoAGrabbingPromptOrAnEchoOffTerminalIsNeverCaptioned) {
    auto probe = openSecureInputProbe();
    ASSERT_TRUE(probe);
    xcb_connection_t* c = X11::connection();
    korvanto::testing::TempDir home;
    const std::string socket = (home.path() / "tmux.socket").string();
    // The comment names this run's prompts, so what outlives its terminal can be ended by name; the
    // name holds this process's id, so that another run of this test on the machine (pkill and screen
    // sessions are machine-wide) never ends this run's prompts, nor this one its.
    const std::string tag = "inkoverlays-" + std::to_string(QCoreApplication::applicationPid()) + "-run";
    const QString prompt = QString::fromStdString("read -s secret; sleep 60 # " + tag);
    struct Terminal {
        const char* name;
        QStringList command;
        std::vector<std::string> stop;  // ends what outlives the terminal
    };
    const Terminal terminals[] = {
        {"xterm read -s", {"bash", "--norc", "-c", prompt}, {}},
        {"tmux", {"tmux", "-S", QString::fromStdString(socket), "new-session", "bash", "--norc", "-c", prompt},
         {"tmux", "-S", socket, "kill-server"}},
        {"GNU screen", {"screen", "-S", QString::fromStdString(tag), "bash", "--norc", "-c", prompt},
         {"screen", "-S", tag, "-X", "quit"}},
        {"script", {"script", "-q", "-c", prompt, "/dev/null"}, {"pkill", "-f", "sleep 60 # " + tag + "$"}},
        {"getpass", {"python3", "-c", "import getpass, time; getpass.getpass(); time.sleep(60)"}, {}},
    };
    // The bus first: libdbus reads the session bus's address once per process (after the bus has gone,
    // there is none to reach either).
    for (const bool bus : {true, false}) {
        SCOPED_TRACE(bus ? "under a session bus" : "without a session bus");
        std::unique_ptr<korvanto::testing::DesktopSession> session;
        if (bus) {
            session = std::make_unique<korvanto::testing::DesktopSession>(false);
            ASSERT_EQ(session->error(), "");
        }
        OverlayCenter live(OverlayCenter::Sources{nullptr, {}, [] { return true; }, false});
        settings.showKeys.set(true);
        live.start(settings, left, std::nullopt, false);
        ASSERT_TRUE(live.active());
        QStringList captions;
        QObject::connect(&live.canvas()->pill(), &KeyPillModel::changed, [&] { captions << live.canvas()->pill().text(); });
        // Types a password and a combination: no caption but the combination's (Ctrl C, also as a repeat).
        const auto typeIntoPrompt = [&](const char* name) {
            captions.clear();
            xdotool({"type", "--delay", "40", "hunter2"});
            xdotool({"key", "ctrl+c"});
            // Keys are handled in order: once the combination shows, every key before it was seen.
            const auto combo = [](const QString& text) { return text.startsWith("Ctrl C"); };
            EXPECT_TRUE(processUntil([&] { return std::any_of(captions.begin(), captions.end(), combo); }))
                << name << ": " << captions.join("|").toStdString();
            for (const QString& text : captions) EXPECT_TRUE(text.isEmpty() || combo(text)) << name << ": " << text.toStdString();
        };
        for (const Terminal& t : terminals) {
            QProcess xterm;
            xterm.start("xterm", QStringList{"-geometry", "60x5+50+50", "-e"} + t.command);
            ASSERT_TRUE(xterm.waitForStarted(5000)) << t.name;
            const auto found = runCommand({"xdotool", "search", "--sync", "--onlyvisible", "--pid", std::to_string(xterm.processId())});
            ASSERT_FALSE(found.output.empty()) << t.name;
            const auto window = static_cast<xcb_window_t>(std::stoul(found.output));
            xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
            X11::flush();
            // A multiplexer's pane that is not up yet counts as secret too: the prompt is up a moment later.
            ASSERT_TRUE(processUntil([&] { return probe->focusedTerminalReadsSecret(); })) << t.name;
            QTest::qWait(1000);
            ASSERT_TRUE(processUntil([&] { return probe->focusedTerminalReadsSecret(); })) << t.name;
            typeIntoPrompt(t.name);
            // The terminal's process ends while it has the focus.
            xterm.kill();
            xterm.waitForFinished(3000);
            if (!t.stop.empty()) runCommand(t.stop);
        }
        // A prompt holding the keyboard (as pinentry does), focus or not.
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_CURRENT_TIME);
        auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const xcb_window_t prompt = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, prompt, screen->root, 700, 100, 100, 40, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(c, prompt);
        auto* grab = xcb_grab_keyboard_reply(
            c, xcb_grab_keyboard(c, 0, prompt, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
        ASSERT_TRUE(grab && grab->status == XCB_GRAB_STATUS_SUCCESS);
        std::free(grab);
        ASSERT_TRUE(probe->keyboardGrabbed());
        typeIntoPrompt("keyboard grab");
        xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
        xcb_destroy_window(c, prompt);
        X11::flush();
        // The bus goes away while the overlays show; typing elsewhere is captioned again.
        session.reset();
        ASSERT_TRUE(processUntil([&] { return !probe->secure(); }));
        xdotool({"type", "--delay", "40", "ok"});
        EXPECT_TRUE(processUntil([&] { return live.canvas()->pill().text() == "ok"; })) << live.canvas()->pill().text().toStdString();
        live.stop();
    }
}

// Our own windows holding the keyboard (the ink window while drawing, an open menu) are not another
// program's password prompt: typing into them is not secure input.
TEST_F(InkOverlaysTest, OurOwnKeyboardGrabsAreNotSecureInput) {
    auto probe = openSecureInputProbe();
    ASSERT_TRUE(probe);
    center.start(settings, left, std::nullopt, true);
    center.setDrawing(true);
    ASSERT_TRUE(processUntil([] { return !korvanto::testing::nothingGrabbed(); })) << "drawing took no grab";
    EXPECT_FALSE(probe->keyboardGrabbed());
    center.setDrawing(false);
    ASSERT_TRUE(processUntil([] { return korvanto::testing::nothingGrabbed(); }));
    center.stop();

    QMenu menu;
    menu.addAction("Salvesta");
    menu.popup(QPoint(300, 300));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    ASSERT_TRUE(processUntil([] { return !korvanto::testing::nothingGrabbed(); })) << "the menu took no grab";
    EXPECT_FALSE(probe->keyboardGrabbed());
    menu.close();
    ASSERT_TRUE(processUntil([] { return korvanto::testing::nothingGrabbed(); }));
    EXPECT_FALSE(probe->keyboardGrabbed());
}

// Under a window manager: leaving drawing activates again the window that was active when it began,
// and passes over one that has gone meanwhile.
TEST_F(InkOverlaysTest, LeavingDrawingActivatesThePreviousWindowAgain) {
    std::vector<std::unique_ptr<QProcess>> helpers;
    auto start = [&](const QString& program, const QStringList& args) {
        helpers.push_back(std::make_unique<QProcess>());
        helpers.back()->setProcessChannelMode(QProcess::ForwardedChannels);
        helpers.back()->start(program, args);
        EXPECT_TRUE(helpers.back()->waitForStarted(5000));
    };
    auto windowNamed = [](const std::string& name) -> std::uint32_t {
        const auto out = runCommand({"xdotool", "search", "--onlyvisible", "--name", "^" + name + "$"}).output;
        return out.empty() ? 0 : std::uint32_t(std::stoul(out));
    };
    // The terminals start once the window manager runs (what an earlier one left behind forgotten first),
    // so that it manages them from their first map.
    korvanto::testing::forgetWindowManager();
    start("openbox", {"--sm-disable"});
    ASSERT_TRUE(korvanto::testing::windowManagerRuns()) << "openbox did not come up";
    start("xterm", {"-T", "inkA"});
    start("xterm", {"-T", "inkB"});
    std::uint32_t a = 0, b = 0;
    const bool shown = processUntil([&] {
        return ((a = windowNamed("inkA")) && (b = windowNamed("inkB"))) ||
               std::any_of(helpers.begin(), helpers.end(), [](const auto& p) { return p->state() == QProcess::NotRunning; });
    }, std::chrono::seconds(10));
    for (const auto& p : helpers)
        ASSERT_EQ(p->state(), QProcess::Running) << p->program().toStdString() << " ended: " << p->exitCode();
    ASSERT_TRUE(shown && a && b) << "the terminals' windows never became visible";
    auto activate = [&](std::uint32_t w) {
        xdotool({"windowactivate", "--sync", std::to_string(w)});
        ASSERT_TRUE(processUntil([&] { return X11::activeWindow() == w; }));
    };
    activate(a);
    center.start(settings, left, std::nullopt, true);
    center.setDrawing(true);
    activate(b);
    center.setDrawing(false);
    EXPECT_TRUE(processUntil([&] { return X11::activeWindow() == a; }));

    center.setDrawing(true);
    helpers[1]->kill();  // inkA goes away while drawing
    helpers[1]->waitForFinished(3000);
    ASSERT_TRUE(processUntil([&] { return !X11::windowExists(a); }));
    center.setDrawing(false);
    EXPECT_FALSE(center.drawing());
    center.stop();
    for (auto it = helpers.rbegin(); it != helpers.rend(); ++it) {
        (*it)->terminate();
        if (!(*it)->waitForFinished(3000)) (*it)->kill();
    }
    korvanto::testing::forgetWindowManager();
}

// Click rings under a window manager, with and without a compositing manager, also one that starts or
// goes away while the overlays show: what the screen shows around a ring is the desktop and the ring,
// never a dark disc or fringe. Without a compositor the ring's line is all there is: inside it the
// desktop's own grey.
class InkRingsDesktop : public InkOverlaysTest {};

TEST_F(InkRingsDesktop, ClickRingsShowNoDarkPixelsWithOrWithoutACompositor) {
    using korvanto::testing::ChildProcess;
    auto windowManager = ChildProcess::start({"openbox", "--sm-disable"});
    ASSERT_TRUE(windowManager);
    ASSERT_TRUE(korvanto::testing::windowManagerRuns());
    ASSERT_FALSE(OverlayWindow::compositorPresent()) << "a compositing manager runs already";
    settings.showClicks.set(true);
    struct Case {
        const char* name;
        bool compositorBefore, compositorAfter, killed;
    };
    const Case cases[] = {
        {"no compositor", false, false, false},
        {"compositor started first", true, false, false},
        {"compositor started after the overlays", false, true, false},
        {"compositor ended while the overlays show", true, false, true},
    };
    const auto compositorIs = [](bool present) { return processUntil([present] { return OverlayWindow::compositorPresent() == present; }, std::chrono::seconds(10)); };
    const QRect around(200 - 45, 300 - 45, 91, 91);
    const QRgb desktop = qRgb(128, 128, 128);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ChildProcess> compositor;
        if (c.compositorBefore) {
            compositor = ChildProcess::start({"xcompmgr"});
            ASSERT_TRUE(compositor && compositorIs(true));
        }
        center.start(settings, left, std::nullopt, false);
        ASSERT_TRUE(center.window());
        EXPECT_EQ(center.window()->shaped(), !c.compositorBefore);
        // Told by the desktop's watch alone: nothing here asks the display again.
        if (c.compositorAfter) {
            compositor = ChildProcess::start({"xcompmgr"});
            ASSERT_TRUE(compositor);
            ASSERT_TRUE(processUntil([&] { return !center.window()->shaped(); }, std::chrono::seconds(10))) << "the compositor that started was missed";
        }
        if (c.killed) {
            compositor.reset();
            ASSERT_TRUE(processUntil([&] { return center.window()->shaped(); }, std::chrono::seconds(10))) << "the compositor that ended was missed";
        }
        const bool shaped = !compositor;
        EXPECT_EQ(center.window()->shaped(), shaped);
        EXPECT_EQ(center.canvas()->outlinesOnly(), shaped);
        // Before any click the overlays show nothing at all (an unshaped window without a compositor would
        // be black from edge to edge).
        ASSERT_TRUE(processUntil([&] {
            const QImage before = grabScreen(around);
            return !before.isNull() && before.pixel(45, 45) == desktop && before.pixel(0, 0) == desktop;
        })) << "the screen is not the desktop before a click";

        QImage shot;
        int ring = 0, black = 0, foreign = 0;
        clickAndHoldRing(200, 300, {"1"}, 1, 0.3, [&] {
            // The ring held at 30 % of its life (about 18 points across its middle): wait until the screen
            // shows it (a compositing manager composes a little later).
            for (int i = 0; i < 300; ++i) {
                shot = grabScreen(around);
                ring = black = foreign = 0;
                for (int y = 0; y < shot.height(); ++y)
                    for (int x = 0; x < shot.width(); ++x) {
                        const QRgb p = shot.pixel(x, y);
                        const unsigned char rgb[3] = {static_cast<unsigned char>(qRed(p)), static_cast<unsigned char>(qGreen(p)),
                                                      static_cast<unsigned char>(qBlue(p))};
                        ring += isAmber(rgb);
                        black += dark(rgb);
                        // Without a compositor a pixel is the desktop's or the ring's full colour.
                        foreign += p != desktop && !(isAmber(rgb) && qRed(p) >= 250);
                    }
                if (ring >= 40) break;
                QThread::msleep(10);
            }
        });
        ASSERT_FALSE(shot.isNull());
        if (const char* out = std::getenv("LUMBREVIX_SHOTS"))
            shot.save(QString::fromUtf8(out) + "/ring-" + QString::fromUtf8(c.name).replace(' ', '-') + ".png");
        EXPECT_GE(ring, 40) << "no ring on the screen";
        EXPECT_EQ(black, 0) << "dark pixels around the ring";
        if (shaped) {
            EXPECT_EQ(foreign, 0) << "pixels that are neither the desktop nor the ring";
            for (const QPoint inside : {QPoint(45, 45), QPoint(45 + 8, 45), QPoint(45, 45 - 8), QPoint(45 - 10, 45 + 3)})
                EXPECT_EQ(shot.pixel(inside), desktop) << "inside the ring at " << inside.x() << "," << inside.y();
        }
        EXPECT_TRUE(processUntil([&] { return center.canvas()->rippleCount() == 0; }));
        // Gone whole: nothing of it stays on the screen.
        EXPECT_TRUE(processUntil([&] {
            const QImage after = grabScreen(around);
            for (int y = 0; y < after.height(); y += 3)
                for (int x = 0; x < after.width(); x += 3)
                    if (after.pixel(x, y) != desktop) return false;
            return !after.isNull();
        })) << "the ring left pixels behind";
        center.stop();
        compositor.reset();
        ASSERT_TRUE(compositorIs(false));
    }
    windowManager.reset();
    korvanto::testing::forgetWindowManager();
}

}  // namespace
}  // namespace korvanto
