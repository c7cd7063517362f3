// The recording overlays on the test display split into two monitors: click rings, the keystroke
// caption and drawings in the ink window, judged in real recordings by their decoded frames, and the
// drawing bar. Run without and (OverlaysWithCompositor) with a compositing manager.
#include <QAbstractButton>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QTest>
#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "app/KorvantoUI/kit/tests/UiTest.h"
#include "app/KorvantoUI/overlays/DrawBar.h"
#include "app/KorvantoUI/overlays/InkWindow.h"
#include "app/KorvantoUI/overlays/OverlayCenter.h"
#include "app/KorvantoUI/overlays/OverlayKit.h"
#include "core/capture/CaptureEngine.h"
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
    // Frames in which `test` holds for some pixel of the rectangle.
    int framesWith(QRect r, const std::function<bool(const unsigned char*)>& test) const {
        int found = 0;
        for (std::size_t f = 0; f < count(); ++f) {
            bool hit = false;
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
    const std::string filter = "crop=" + std::to_string(crop.width()) + ":" + std::to_string(crop.height()) + ":" +
                               std::to_string(crop.x()) + ":" + std::to_string(crop.y());
    frames.bytes = runCommand({"ffmpeg", "-v", "error", "-i", file.string(), "-vf", filter, "-f", "rawvideo", "-pix_fmt",
                               "rgb24", "-"}).output;
    return frames;
}

bool amber(const unsigned char* p) { return p[0] > 200 && p[1] > 150 && p[1] < 225 && p[2] < 110; }
bool blue(const unsigned char* p) { return p[2] > 190 && p[0] < 140 && p[1] < 170 && p[2] > p[0] + 80; }
bool red(const unsigned char* p) { return p[0] > 200 && p[1] < 110 && p[2] < 100; }
bool white(const unsigned char* p) { return p[0] > 225 && p[1] > 225 && p[2] > 225; }
bool dark(const unsigned char* p) { return p[0] < 60 && p[1] < 60 && p[2] < 60; }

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
        QTest::qWait(700);
        act();
        QTest::qWait(700);
        auto result = engine.stop(std::nullopt, true);
        EXPECT_TRUE(result.mixed);
        if (!result.mixed) return std::nullopt;
        return result.mixed;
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

    const auto file = record([&] {
        xdotool({"mousemove", "200", "300", "click", "1"});
        QTest::qWait(900);
        xdotool({"mousemove", "500", "300", "click", "3"});
        QTest::qWait(900);
        xdotool({"mousemove", "700", "300", "keydown", "ctrl", "click", "1", "keyup", "ctrl"});
        QTest::qWait(900);
        xdotool({"mousemove", "300", "600", "click", "--repeat", "2", "--delay", "60", "1"});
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
    ASSERT_GT(frames.count(), 30u);
    // Amber at the left click, blue for the right button and for Ctrl + left, never beyond the single
    // ring's reach; the double click's ring reaches further.
    EXPECT_GE(frames.framesWithRing(200, 300, 14, 29, amber), 3);
    EXPECT_EQ(frames.framesWithRing(200, 300, 31, 38, amber), 0);
    EXPECT_EQ(frames.framesWithRing(200, 300, 10, 30, blue), 0);
    EXPECT_GE(frames.framesWithRing(500, 300, 14, 29, blue), 3);
    EXPECT_EQ(frames.framesWithRing(500, 300, 10, 30, amber), 0);
    EXPECT_GE(frames.framesWithRing(700, 300, 14, 29, blue), 3);
    EXPECT_GE(frames.framesWithRing(300, 600, 31, 36, amber), 2);
    EXPECT_EQ(other.framesWithRing(1400, 300, 10, 36, amber), 0);
    // The caption: centred across the left monitor, its bottom 48 points above the monitor's bottom,
    // dark with white letters; nothing of it on the other monitor.
    EXPECT_GE(caption.framesWith(QRect(470, 1000, 20, 25), white), 3);
    EXPECT_GE(caption.framesWith(QRect(440, 1027, 80, 2), dark), 3);
    EXPECT_EQ(caption.framesWith(QRect(440, 1034, 80, 15), dark), 0);
    EXPECT_EQ(other.framesWith(QRect(1400, 1000, 70, 30), dark), 0);
    // The caption is gone 1.8 s after the last key.
    EXPECT_TRUE(processUntil([&] { return !center.canvas()->pill().visible(); }, 400));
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

}  // namespace
}  // namespace korvanto
