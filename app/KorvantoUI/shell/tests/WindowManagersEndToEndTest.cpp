// The real `lumbrevix` program under the window managers users run (xfwm4 with and without its compositor,
// openbox, icewm, GNOME's mutter, KDE's KWin with and without its compositor, the tiling i3) and under none:
// the panel is seen at launch on the desktop the user is on and stays on every desktop, also once it was
// hidden and shown again; a recording of the display never shows the panel, whatever depth the window
// manager frames it at; the settings and recordings windows open at their size beside it.

#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "app/KorvantoApp/text/Product.h"
#include "app/KorvantoUI/kit/tests/UiTest.h"
#include "app/KorvantoUI/shell/tests/ProgramSession.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

class WmDesktop : public testing::ProgramSession {
protected:
    // A plain window of another program, left on the desktop it is mapped on: once the window manager
    // has unmapped it, a change of desktop is done.
    struct Neighbour {
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        xcb_window_t window = 0;
        Neighbour() {
            const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
            window = xcb_generate_id(c);
            xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 100, 100, 200, 150, 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
            xcb_map_window(c, window);
            xcb_flush(c);
        }
        ~Neighbour() { xcb_disconnect(c); }
        bool viewable() {
            auto* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
            const bool shown = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(a);
            return shown;
        }
    };
    static std::string property(const std::string& window, const char* name) {
        return run(window.empty() ? std::vector<std::string>{"xprop", "-root", name}
                                  : std::vector<std::string>{"xprop", "-id", window, name});
    }
    static bool onDesktop(int desktop) {
        return property("", "_NET_CURRENT_DESKTOP").find("= " + std::to_string(desktop)) != std::string::npos;
    }
    // The panel is on every desktop: told so on its window, and still shown on the second desktop once
    // the window manager has put the neighbour of the first one away.
    static void panelOnEveryDesktop() {
        ASSERT_FALSE(panel().empty()) << "no panel";
        const std::string id = panel();
        EXPECT_TRUE(waitFor([&] { return property(id, "_NET_WM_DESKTOP").find("= 4294967295") != std::string::npos; }))
            << property(id, "_NET_WM_DESKTOP");
        Neighbour neighbour;
        ASSERT_TRUE(waitFor([&] { return neighbour.viewable(); })) << "the neighbour never came";
        run({"xdotool", "set_desktop", "1"});
        ASSERT_TRUE(waitFor([&] { return onDesktop(1) && !neighbour.viewable(); })) << "no change of desktop";
        EXPECT_FALSE(panel().empty()) << "the panel stayed on the first desktop";
        run({"xdotool", "set_desktop", "0"});
        ASSERT_TRUE(waitFor([&] { return onDesktop(0) && neighbour.viewable(); })) << "not back on the first desktop";
        EXPECT_FALSE(panel().empty()) << "the panel is gone on the first desktop";
    }
};

// A desktop's own window over the whole screen in one colour (as a file manager's desktop is), below every
// other window.
class DesktopWindow {
public:
    static constexpr std::uint32_t colour = 0x2E8B57;
    DesktopWindow() {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        window_ = xcb_generate_id(c_);
        const std::uint32_t values[] = {colour};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, screen->width_in_pixels,
                          screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL, values);
        const xcb_atom_t type = atom("_NET_WM_WINDOW_TYPE"), desktop = atom("_NET_WM_WINDOW_TYPE_DESKTOP");
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, type, XCB_ATOM_ATOM, 32, 1, &desktop);
        xcb_map_window(c_, window_);
        xcb_flush(c_);
    }
    ~DesktopWindow() { xcb_disconnect(c_); }
    // Whether the screen shows it at (x, y).
    bool shownAt(int x, int y) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        auto* image = xcb_get_image_reply(
            c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, root, std::int16_t(x), std::int16_t(y), 1, 1, ~0u), nullptr);
        std::uint32_t pixel = 0;
        if (image && xcb_get_image_data_length(image) >= 4) std::memcpy(&pixel, xcb_get_image_data(image), 4);
        std::free(image);
        return (pixel & 0xFFFFFF) == colour;
    }

private:
    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : 0;
        std::free(reply);
        return a;
    }
    xcb_connection_t* c_ = xcb_connect(nullptr, nullptr);
    xcb_window_t window_ = 0;
};

// The panel shown over the desktop's window while the display is recorded: the file shows the desktop
// where the panel is. KWin frames a client two levels deep (frame, wrapper, client), openbox, xfwm4 and
// mutter one.
TEST_F(WmDesktop, ARecordingOfTheDisplayShowsWhatLiesBelowThePanel) {
    {
        const auto defaults = home.path() / ".config" / std::string(Product::directBundleID) / "defaults.json";
        std::filesystem::create_directories(defaults.parent_path());
        FileDefaultsStore store(defaults);
        AppSettings settings(store);
        settings.mode.set(RecordMode::display);
        settings.countdown.set(0);
        settings.showCursor.set(false);
    }
    for (const char* manager : {"kwin", "kwin --compositor=off", "mutter", "openbox", "xfwm4"}) {
        SCOPED_TRACE(manager);
        // Mapped before the window manager starts, as a desktop's own window is at login: the manager
        // takes it over with the windows already there, which a busy machine's slow start cannot race.
        DesktopWindow desktop;
        startWindowManager(manager);
        ASSERT_TRUE(waitFor([&] { return desktop.shownAt(200, 700); }, std::chrono::seconds(60))) << "no desktop window";
        QProcess* app = launch();
        ASSERT_TRUE(waitFor([] { return !panel().empty(); }, std::chrono::seconds(30))) << "nothing appeared at launch";
        const QRect where = geometry(panel());
        const std::size_t before = deliveredFiles().size();
        // "Salvesta paneeli seadetega" in the panel's context menu, after "Teave…" and the pictures.
        ASSERT_TRUE(clickOpensMenu(where.x() + 200, where.y() + 8, 3)) << "no context menu";
        key("Down Down Down Down Down Return");
        ASSERT_TRUE(waitFor([&] { return recordingBytes() > 0; }, std::chrono::seconds(30))) << "no recording";
        QThread::msleep(2000);
        const QRect recording = geometry(panel());  // the recording view
        app->terminate();  // as the session ends: the recording is delivered before the exit
        ASSERT_TRUE(app->waitForFinished(60000));
        ASSERT_TRUE(waitFor([&] { return deliveredFiles().size() > before; }, std::chrono::seconds(10))) << "nothing delivered";
        const std::filesystem::path file = newestDelivered();

        const auto decoded = testing::runCommand({"ffmpeg", "-v", "error", "-ss", "1.5", "-i", file.string(),
                                                  "-frames:v", "1", "-s", "1920x1080", "-f", "rawvideo", "-pix_fmt",
                                                  "rgb24", "-"});
        ASSERT_EQ(decoded.output.size(), std::size_t(1920 * 1080 * 3)) << decoded.errors;
        const auto at = [&](int x, int y) {
            const auto* p = reinterpret_cast<const unsigned char*>(decoded.output.data()) + (std::size_t(y) * 1920 + x) * 3;
            return QColor(p[0], p[1], p[2]);
        };
        const QColor want(QRgb(DesktopWindow::colour));
        EXPECT_TRUE(testing::near(at(200, 700), want, 40)) << "the desktop: " << at(200, 700).name().toStdString();
        // Every tenth pixel of the panel's place, a few pixels in from its edges.
        int shown = 0, all = 0;
        QString example;
        const QRect inside = recording.adjusted(4, 4, -4, -4).intersected({0, 0, 1920, 1080});
        for (int y = inside.top(); y <= inside.bottom(); y += 10)
            for (int x = inside.left(); x <= inside.right(); x += 10, ++all)
                if (!testing::near(at(x, y), want, 40)) {
                    ++shown;
                    if (example.isEmpty()) example = QString("%1 at %2,%3").arg(at(x, y).name()).arg(x).arg(y);
                }
        EXPECT_GT(all, 100);
        EXPECT_EQ(shown, 0) << "of " << all << " pixels where the panel is, e.g. " << example.toStdString();
        stopPrograms();
    }
}

TEST_F(WmDesktop, ThePanelShowsAtLaunchAndStaysOnEveryDesktop) {
    for (const char* manager : {"xfwm4", "xfwm4 --compositor=off", "openbox", "icewm", ""}) {
        SCOPED_TRACE(*manager ? manager : "no window manager");
        const bool desktops = *manager != '\0';
        if (desktops) startWindowManager(manager);
        launch();
        ASSERT_TRUE(waitFor([] { return !panel().empty(); }, std::chrono::seconds(30))) << "nothing appeared at launch";
        if (desktops) panelOnEveryDesktop();

        // Hidden from its context menu ("Peida paneel", the sixth item after "Teave…"; with no window
        // manager to give the panel the keyboard, Escape would not reach it) and shown again by a second
        // launch: the window manager forgot the hidden window's desktop.
        const QRect where = geometry(panel());
        ASSERT_TRUE(clickOpensMenu(where.x() + 200, where.y() + 8, 3)) << "no context menu";
        run({"xdotool", "key", "--delay", "60", "Down", "Down", "Down", "Down", "Down", "Down", "Return"});
        ASSERT_TRUE(waitFor([] { return panel().empty(); })) << "the panel stayed";
        secondLaunchShowsThePanel();
        if (desktops) panelOnEveryDesktop();
        stopPrograms();
    }
}

// The settings and recordings windows at the scales desktops set (QT_SCALE_FACTOR) and under a tiling
// window manager: each opens at its width in points (560 and 820) whatever the scale, and where the screen
// has room beside the panel, clear of it (the panel floats above every other window). i3 tiles a normal
// window over the whole screen, under the panel. Sizes read from the server are in pixels.
TEST_F(WmDesktop, TheSettingsAndRecordingsWindowsOpenAtTheirWidthBesideThePanel) {
    const struct {
        const char* manager;
        double scale;
    } cases[] = {{"openbox", 1}, {"openbox", 1.5}, {"openbox", 2}, {"i3", 1}, {"i3", 1.5}};
    const QString screen = QString::fromStdString(run({"xdotool", "getdisplaygeometry"})).trimmed();
    const int screenWidth = screen.section(' ', 0, 0).toInt();
    ASSERT_GT(screenWidth, 0);
    for (const auto& c : cases) {
        const std::string name = std::string(c.manager) + " at " + QString::number(c.scale).toStdString();
        SCOPED_TRACE(name);
        startWindowManager(c.manager);
        env.insert("QT_SCALE_FACTOR", QString::number(c.scale));
        launch();
        const int panelWidth = qRound(460 * c.scale);
        std::string panelId;
        ASSERT_TRUE(waitFor([&] {
            for (const auto& id : visible("Lumbrevix"))
                if (geometry(id).width() == panelWidth) panelId = id;
            return !panelId.empty();
        }, std::chrono::seconds(30))) << "no panel";
        const auto openFromPanel = [&](const char* keys, const std::string& title) {
            std::string id;
            for (int attempt = 0; attempt < 5 && id.empty(); ++attempt) {
                run({"xdotool", "windowactivate", "--sync", panelId});
                run({"xdotool", "windowfocus", "--sync", panelId});
                key(keys);
                waitFor([&] {
                    const auto shown = visible(title);
                    if (!shown.empty()) id = shown.front();
                    return !id.empty();
                }, std::chrono::seconds(5));
            }
            // Placed, grown and kept inside the screen once framed: settled when it stays put for a second.
            // A window made to float above the panel gets a new id.
            QRect settled;
            if (!id.empty())
                waitFor([&] {
                    const auto place = [&] {
                        const auto shown = visible(title);
                        if (!shown.empty()) id = shown.front();
                        return geometry(id);
                    };
                    const QRect before = place();
                    QThread::msleep(1000);
                    settled = place();
                    return before == settled && !settled.isEmpty();
                }, std::chrono::seconds(3));
            return std::make_pair(id, settled);
        };
        const QRect panelPlace = geometry(panelId);
        const struct {
            const char* keys;
            const char* title;
            int points;  // its width
        } windows[] = {{"ctrl+comma", "Seaded", 560}, {"ctrl+shift+l", "Salvestused", 820}};
        for (const auto& w : windows) {
            SCOPED_TRACE(w.title);
            const auto [id, place] = openFromPanel(w.keys, w.title);
            ASSERT_FALSE(id.empty()) << "no window";
            EXPECT_NEAR(place.width() / c.scale, w.points, 2) << place.width() << " pixels wide";
            if (place.width() + panelWidth + 40 <= screenWidth) {
                EXPECT_FALSE(place.intersects(panelPlace))
                    << "under the panel: " << place.x() << "," << place.y() << " " << place.width() << "x" << place.height();
            }
        }
        if (const char* shots = std::getenv("LUMBREVIX_SHOTS"))
            run({"import", "-window", "root", std::string(shots) + "/side-windows-" + c.manager + "-" +
                                                  QString::number(c.scale).toStdString() + ".png"});
        stopPrograms();
        env.remove("QT_SCALE_FACTOR");
    }
}

}  // namespace
}  // namespace korvanto
