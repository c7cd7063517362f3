// The real `lumbrevix` program under the window managers users run (xfwm4 with and without its compositor,
// openbox, icewm) and under none: the panel is seen at launch on the desktop the user is on and stays on
// every desktop, also once it was hidden and shown again.

#include <QProcess>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>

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

}  // namespace
}  // namespace korvanto
