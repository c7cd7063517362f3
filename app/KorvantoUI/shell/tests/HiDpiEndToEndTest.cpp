// The real `lumbrevix` program on a screen it shows at two pixels per point, set the two ways desktops set
// it (QT_SCALE_FACTOR, and Xft.dpi: 192 in the X resources): an area drawn in the selector is recorded at
// its place on the screen and at its size in pixels. Judged by ffprobe and the decoded pictures against a
// pattern this test puts on the screen. The pattern and every xdotool position are in the screen's pixels.

#include <QColor>
#include <QProcess>
#include <QRect>
#include <QThread>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "app/KorvantoApp/text/Product.h"
#include "app/KorvantoUI/kit/tests/UiTest.h"
#include "app/KorvantoUI/shell/tests/ProgramSession.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

// Four quadrants of plain colours over exactly `area` (root pixels), inside a grey margin: a cut that is
// off by a pixel shows grey or the wrong quadrant at the sampled places. Drawn with XCB on a connection of
// its own, in pixels: the toolkit of this test process would follow a change of Xft.dpi. The picture is
// the window's background, so the server paints it again after the selector's cover goes.
class Pattern {
public:
    static constexpr int margin = 40;
    explicit Pattern(QRect area) {
        c_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c_)) return;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        const QRect outer = area.adjusted(-margin, -margin, margin, margin);
        const xcb_pixmap_t picture = xcb_generate_id(c_);
        xcb_create_pixmap(c_, screen->root_depth, picture, screen->root, outer.width(), outer.height());
        const xcb_gcontext_t gc = xcb_generate_id(c_);
        xcb_create_gc(c_, gc, picture, 0, nullptr);
        const auto fill = [&](QColor colour, QRect r) {
            const std::uint32_t pixel = (std::uint32_t(colour.red()) << 16) | (std::uint32_t(colour.green()) << 8) | colour.blue();
            xcb_change_gc(c_, gc, XCB_GC_FOREGROUND, &pixel);
            const xcb_rectangle_t rect{std::int16_t(r.x()), std::int16_t(r.y()), std::uint16_t(r.width()), std::uint16_t(r.height())};
            xcb_poly_fill_rectangle(c_, picture, gc, 1, &rect);
        };
        fill(QColor(128, 128, 128), QRect(0, 0, outer.width(), outer.height()));
        const int halfW = area.width() / 2, halfH = area.height() / 2;
        fill(quadrant(false, false), QRect(margin, margin, halfW, halfH));
        fill(quadrant(true, false), QRect(margin + halfW, margin, area.width() - halfW, halfH));
        fill(quadrant(false, true), QRect(margin, margin + halfH, halfW, area.height() - halfH));
        fill(quadrant(true, true), QRect(margin + halfW, margin + halfH, area.width() - halfW, area.height() - halfH));
        window_ = xcb_generate_id(c_);
        const std::uint32_t values[] = {picture, 1};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, std::int16_t(outer.x()), std::int16_t(outer.y()),
                          std::uint16_t(outer.width()), std::uint16_t(outer.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(c_, window_);
        xcb_free_gc(c_, gc);
        xcb_free_pixmap(c_, picture);
        sync();
    }
    ~Pattern() {
        if (c_) xcb_disconnect(c_);
    }
    bool shown() const { return c_ && !xcb_connection_has_error(c_) && window_ != 0; }
    // Back on top of the program's windows.
    void raise() {
        const std::uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(c_, window_, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        sync();
    }
    // One round trip: everything sent before has been done.
    void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
    static QColor quadrant(bool right, bool bottom) {
        if (!bottom) return right ? QColor(0, 200, 0) : QColor(220, 0, 0);
        return right ? QColor(240, 220, 0) : QColor(0, 0, 220);
    }

private:
    xcb_connection_t* c_ = nullptr;
    xcb_window_t window_ = 0;
};

class HiDpiDesktop : public testing::ProgramSession {
protected:
    void TearDown() override {
        ProgramSession::TearDown();
        // The display's resources as they were, for the tests that follow on it.
        if (resourcesSet_) {
            QProcess xrdb;
            xrdb.start("xrdb", {"-load", "-"});
            xrdb.waitForStarted(5000);
            xrdb.write(resources_.c_str());
            xrdb.closeWriteChannel();
            xrdb.waitForFinished(5000);
        }
    }
    void setResource(const std::string& line) {
        resources_ = run({"xrdb", "-query"});
        resourcesSet_ = true;
        QProcess xrdb;
        xrdb.start("xrdb", {"-merge", "-"});
        ASSERT_TRUE(xrdb.waitForStarted(5000));
        xrdb.write((line + "\n").c_str());
        xrdb.closeWriteChannel();
        ASSERT_TRUE(xrdb.waitForFinished(5000));
        ASSERT_NE(run({"xrdb", "-query"}).find(line), std::string::npos);
    }
    // A window of the program over the whole screen: the selector's cover.
    static bool selectorShown() {
        const QString ids = QString::fromStdString(run({"xdotool", "search", "--onlyvisible", "--class", "lumbrevix"}));
        const QString screen = QString::fromStdString(run({"xdotool", "getdisplaygeometry"})).trimmed();
        for (const QString& id : ids.split('\n', Qt::SkipEmptyParts)) {
            const QRect g = geometry(id.trimmed().toStdString());
            if (g.topLeft() == QPoint(0, 0) && QString("%1 %2").arg(g.width()).arg(g.height()) == screen) return true;
        }
        return false;
    }

    // No area yet: the record key opens the selector, which records the area drawn in it (`area`, in the
    // screen's pixels) once confirmed. The panel shows before the program holds its hot keys; a key while
    // the selector is open only beeps. Whether the recording started.
    ::testing::AssertionResult recordArea(const QRect& area) {
        bool opened = false;
        for (int i = 0; i < 20 && !opened; ++i) {
            run({"xdotool", "key", "ctrl+super+a"});
            opened = waitFor(selectorShown, std::chrono::seconds(3));
        }
        if (!opened) return ::testing::AssertionFailure() << "no selector";
        QThread::msleep(300);
        run({"xdotool", "mousemove", std::to_string(area.x()), std::to_string(area.y()), "mousedown", "1"});
        for (int step = 1; step <= 6; ++step) {
            QThread::msleep(40);
            run({"xdotool", "mousemove", std::to_string(area.x() + area.width() * step / 6),
                 std::to_string(area.y() + area.height() * step / 6)});
        }
        QThread::msleep(40);
        run({"xdotool", "mouseup", "1"});
        QThread::msleep(200);
        run({"xdotool", "key", "Return"});
        if (!waitFor([&] { return recordingBytes() > 0; }, std::chrono::seconds(30)))
            return ::testing::AssertionFailure() << "no recording";
        return ::testing::AssertionSuccess();
    }

    // Stops the recording with the record key; the file it delivered, or none.
    std::filesystem::path stopAndDeliver() {
        const std::size_t before = deliveredFiles().size();
        run({"xdotool", "key", "ctrl+super+a"});
        if (!waitFor([&] { return deliveredFiles().size() > before; }, std::chrono::seconds(60))) return {};
        return newestDelivered();
    }
    // "width,height" of a file's picture, as ffprobe reads it.
    static std::string videoSize(const std::filesystem::path& file) {
        const std::string size = run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                      "stream=width,height", "-of", "csv=p=0", file.string()});
        return size.substr(0, size.find('\n'));
    }

    std::string resources_;
    bool resourcesSet_ = false;
};

TEST_F(HiDpiDesktop, AnAreaIsRecordedAtItsPlaceInPixels) {
    ASSERT_TRUE(testing::uiApp());
    const struct {
        const char* name;
        const char* environment;  // NAME=value for the program, or none
        const char* resource;     // an X resource line, or none
    } ways[] = {
        {"QT_SCALE_FACTOR=2", "QT_SCALE_FACTOR=2", nullptr},
        {"Xft.dpi: 192", nullptr, "Xft.dpi:\t192"},
    };
    // 167 × 101 points at (300, 200): the selector says "167 × 101 punkti → 334 × 202 px".
    const QRect area(600, 400, 334, 202);
    Pattern pattern(area);
    ASSERT_TRUE(pattern.shown());
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        {
            const auto defaults = home.path() / ".config" / std::string(Product::directBundleID) / "defaults.json";
            std::filesystem::create_directories(defaults.parent_path());
            FileDefaultsStore store(defaults);
            AppSettings settings(store);
            settings.mode.set(RecordMode::area);
            settings.lastArea.set(std::nullopt);
            settings.countdown.set(0);
            settings.showControlBar.set(false);
            settings.showCursor.set(false);
        }
        env.remove("QT_SCALE_FACTOR");
        if (way.environment) {
            const QString assignment = way.environment;
            env.insert(assignment.section('=', 0, 0), assignment.section('=', 1));
        }
        if (way.resource) setResource(way.resource);
        QProcess* app = launch();
        ASSERT_TRUE(waitFor([] { return !visible("Lumbrevix").empty(); })) << "no panel";
        pattern.raise();
        ASSERT_TRUE(recordArea(area));
        QThread::msleep(1500);
        const std::filesystem::path file = stopAndDeliver();
        ASSERT_FALSE(file.empty()) << "nothing delivered";

        EXPECT_EQ(videoSize(file), "334,202") << "the selector's pixel size";
        // A picture from the middle of the recording, decoded as RGB at the file's size.
        const auto decoded = testing::runCommand({"ffmpeg", "-v", "error", "-ss", "0.5", "-i", file.string(), "-frames:v",
                                                  "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
        ASSERT_EQ(decoded.exitCode, 0) << decoded.errors;
        ASSERT_EQ(decoded.output.size(), std::size_t(334 * 202 * 3));
        const auto at = [&](int x, int y) {
            const auto* p = reinterpret_cast<const unsigned char*>(decoded.output.data()) + (std::size_t(y) * 334 + x) * 3;
            return QColor(p[0], p[1], p[2]);
        };
        // Each quadrant at its corners, 3 pixels in from the area's edges and from the quadrants' borders.
        const int halfW = 334 / 2, halfH = 202 / 2;
        for (const bool right : {false, true})
            for (const bool bottom : {false, true}) {
                const int x0 = right ? halfW + 3 : 3, x1 = right ? 334 - 4 : halfW - 4;
                const int y0 = bottom ? halfH + 3 : 3, y1 = bottom ? 202 - 4 : halfH - 4;
                const QColor want = Pattern::quadrant(right, bottom);
                for (const QPoint p : {QPoint(x0, y0), QPoint(x1, y0), QPoint(x0, y1), QPoint(x1, y1)})
                    EXPECT_TRUE(testing::near(at(p.x(), p.y()), want, 40))
                        << "at " << p.x() << "," << p.y() << ": " << at(p.x(), p.y()).name().toStdString() << ", not "
                        << want.name().toStdString();
            }
        app->terminate();
        EXPECT_TRUE(app->waitForFinished(15000));
        helpers.clear();
    }
}
// A stroke drawn over an area being recorded, at one and one and a half pixels per point, stays red in
// the file after the mouse lets go, and the area around it stays what the screen shows, over the bare
// desktop and over a window: the frame drawn around the area (a never-recorded window shaped to its four
// sides) does not make its inside count as the frame's, and the ink window raised again and again while
// nothing is kept out does not either. (Over the bare desktop the old fault showed as the whole area
// going black; over a window, as only the stroke going black and thicker, the ink window's shape.)
TEST_F(HiDpiDesktop, AStrokeOverARecordedAreaStaysInTheFileAfterTheMouseLetsGo) {
    ASSERT_TRUE(testing::uiApp());
    startWindowManager("openbox");
    run({"xsetroot", "-solid", "#808080"});
    // In screen pixels, whole points at both scales.
    const QRect area(402, 300, 798, 450);
    const int strokeY = area.y() + 249, strokeFrom = area.x() + 99, strokeTo = area.x() + 498;
    const struct {
        const char* scale;
        bool overWindow;  // the pattern's window under the area, else the bare desktop
    } cases[] = {{"1", false}, {"1.5", false}, {"1", true}, {"1.5", true}};
    for (const auto& c : cases) {
        const char* scale = c.scale;
        SCOPED_TRACE(std::string("QT_SCALE_FACTOR=") + scale + (c.overWindow ? ", over a window" : ", over the desktop"));
        std::optional<Pattern> pattern;
        if (c.overWindow) {
            pattern.emplace(area);
            ASSERT_TRUE(pattern->shown());
        }
        // What the screen shows at a place of the area without the stroke.
        const auto beneath = [&](QPoint p) {
            if (!c.overWindow) return QColor(128, 128, 128);
            return Pattern::quadrant(p.x() >= area.x() + area.width() / 2, p.y() >= area.y() + area.height() / 2);
        };
        writeSettings([](AppSettings& settings) {
            settings.mode.set(RecordMode::area);
            settings.lastArea.set(std::nullopt);
            settings.countdown.set(0);
            settings.showCursor.set(false);
        });
        env.insert("QT_SCALE_FACTOR", scale);
        QProcess* app = launch();
        ASSERT_TRUE(waitFor([] { return !visible("Lumbrevix").empty(); })) << "no panel";
        ASSERT_TRUE(recordArea(area));
        QThread::msleep(1500);
        run({"xdotool", "key", "ctrl+super+j"});  // drawing on
        QThread::msleep(1000);
        run({"xdotool", "mousemove", std::to_string(strokeFrom), std::to_string(strokeY), "mousedown", "1"});
        for (int step = 1; step <= 20; ++step) {
            QThread::msleep(40);
            const int x = strokeFrom + (strokeTo - strokeFrom) * step / 20;
            run({"xdotool", "mousemove", std::to_string(x), std::to_string(strokeY)});
        }
        run({"xdotool", "mouseup", "1"});
        // Long enough for the ink window to be raised several times while the stroke stands.
        QThread::msleep(4000);
        run({"xdotool", "key", "ctrl+super+j"});  // drawing off; the stroke stays
        QThread::msleep(1500);
        const std::filesystem::path file = stopAndDeliver();
        ASSERT_FALSE(file.empty()) << "nothing delivered";
        ASSERT_EQ(videoSize(file), "798,450");
        // Every frame as stored (none repeated nor dropped), RGB at the file's size.
        const auto decoded = testing::runCommand({"ffmpeg", "-v", "error", "-i", file.string(), "-fps_mode", "passthrough",
                                                  "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
        ASSERT_EQ(decoded.exitCode, 0) << decoded.errors;
        const std::size_t frameBytes = std::size_t(area.width()) * area.height() * 3;
        const std::size_t frames = decoded.output.size() / frameBytes;
        ASSERT_GT(frames, 0u);
        const auto at = [&](std::size_t frame, int x, int y) {
            const auto* p = reinterpret_cast<const unsigned char*>(decoded.output.data()) + frame * frameBytes +
                            (std::size_t(y - area.y()) * area.width() + (x - area.x())) * 3;
            return QColor(p[0], p[1], p[2]);
        };
        const auto isRed = [](QColor c) { return c.red() > 200 && c.green() < 110 && c.blue() < 110; };
        const QPoint strokeStart(strokeFrom + 10, strokeY), strokeMiddle((strokeFrom + strokeTo) / 2, strokeY),
            strokeEnd(strokeTo - 10, strokeY);
        // What lies beneath, above, below and beside the stroke.
        const QPoint around[] = {{strokeMiddle.x(), strokeY - 40}, {strokeMiddle.x(), strokeY + 40},
                                 {area.x() + 30, area.y() + 30}, {area.right() - 30, area.bottom() - 30}};
        std::size_t first = frames;
        for (std::size_t f = 0; f < frames && first == frames; ++f)
            if (isRed(at(f, strokeStart.x(), strokeStart.y()))) first = f;
        ASSERT_LT(first, frames) << "the stroke is in no frame";
        int darkFrames = 0;
        for (std::size_t f = first; f < frames; ++f)
            for (const QPoint p : around)
                if (!testing::near(at(f, p.x(), p.y()), beneath(p), 24)) {
                    ++darkFrames;
                    ADD_FAILURE() << "frame " << f << " of " << frames << " at " << p.x() << "," << p.y() << ": "
                                  << at(f, p.x(), p.y()).name().toStdString() << ", not "
                                  << beneath(p).name().toStdString() << " as on the screen";
                    break;
                }
        EXPECT_EQ(darkFrames, 0);
        // The last frame, well after the mouse let go and the drawing ended.
        for (const QPoint p : {strokeStart, strokeMiddle, strokeEnd})
            EXPECT_TRUE(isRed(at(frames - 1, p.x(), p.y())))
                << "last frame at " << p.x() << "," << p.y() << ": " << at(frames - 1, p.x(), p.y()).name().toStdString();
        app->terminate();
        EXPECT_TRUE(app->waitForFinished(15000));
    }
}
}  // namespace
}  // namespace korvanto
