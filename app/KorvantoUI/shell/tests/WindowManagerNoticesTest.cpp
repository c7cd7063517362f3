// The running program under notices a window manager (or any client) sends late, out of order or about
// windows already gone, and monitors that come and go while a menu of the panel is open: the program
// lives on, the panel stays where the user left it, its remembered place keeps the user's place, and
// nothing of the program stays grabbed.

#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <string>

#include "app/KorvantoApp/settings/DefaultsStore.h"
#include "app/KorvantoApp/text/Product.h"
#include "app/KorvantoUI/kit/tests/UiTest.h"
#include "app/KorvantoUI/shell/tests/ProgramSession.h"
#include "testsupport/DesktopSession.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

xcb_atom_t internAtom(xcb_connection_t* c, const std::string& name) {
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(name.size()), name.c_str()), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return a;
}

class WmNoticesDesktop : public testing::ProgramSession {
protected:
    std::filesystem::path defaultsFile() const {
        return home.path() / ".config" / std::string(Product::directBundleID) / "defaults.json";
    }
    std::optional<DefaultsValue> storedPlace() const { return FileDefaultsStore(defaultsFile()).object("panelPlacement"); }
    static void key(const std::string& keys) { run({"xdotool", "key", "--delay", "60", keys}); }
};

TEST_F(WmNoticesDesktop, LateAndStrayNoticesLeaveThePanelWhereTheUserLeftIt) {
    ASSERT_TRUE(testing::uiApp());
    start("openbox", {"--sm-disable"});
    ASSERT_TRUE(testing::windowManagerRuns());
    QProcess* app = launch();
    ASSERT_TRUE(waitFor([] { return !panel().empty(); }));
    const std::string window = panel();
    const QRect where = geometry(window);

    // The user drags the panel to (200, 300); its place is written once it rests.
    dragPanel(where, QPoint(200, 300));
    ASSERT_TRUE(waitFor([&] { return geometry(window).topLeft() == QPoint(200, 300); }, 600));
    ASSERT_TRUE(waitFor([&] { return storedPlace().has_value(); }, 600)) << "the place was not written";
    const std::optional<DefaultsValue> placed = storedPlace();

    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const auto id = static_cast<xcb_window_t>(std::stoul(window));
    // Confirmations of places the panel passed during the drag, arriving after it rests, one far off every
    // screen, and one of a size of nothing.
    struct Place {
        int x, y, width, height;
    };
    for (const Place p : {Place{180, 260, 460, 300}, Place{-30000, -30000, 460, 300}, Place{200, 300, 1, 1}}) {
        xcb_configure_notify_event_t notice{};
        notice.response_type = XCB_CONFIGURE_NOTIFY;
        notice.event = id;
        notice.window = id;
        notice.x = std::int16_t(p.x);
        notice.y = std::int16_t(p.y);
        notice.width = std::uint16_t(p.width);
        notice.height = std::uint16_t(p.height);
        xcb_send_event(c, 0, id, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&notice));
    }
    // An unmap notice ahead of the map notice it follows.
    xcb_unmap_notify_event_t unmap{};
    unmap.response_type = XCB_UNMAP_NOTIFY;
    unmap.event = id;
    unmap.window = id;
    xcb_send_event(c, 0, id, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&unmap));
    xcb_map_notify_event_t map{};
    map.response_type = XCB_MAP_NOTIFY;
    map.event = id;
    map.window = id;
    xcb_send_event(c, 0, id, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&map));
    // Windows that come forward, change their state and are gone before anyone reads their notices.
    const xcb_atom_t state = internAtom(c, "_NET_WM_STATE"), above = internAtom(c, "_NET_WM_STATE_ABOVE"),
                     active = internAtom(c, "_NET_ACTIVE_WINDOW"), name = internAtom(c, "_NET_WM_NAME");
    for (int i = 0; i < 8; ++i) {
        const xcb_window_t gone = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, gone, screen->root, 10 * i, 10, 120, 80, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, 0, nullptr);
        xcb_map_window(c, gone);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, gone, state, XCB_ATOM_ATOM, 32, 1, &above);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, gone, name, XCB_ATOM_STRING, 8, 4, "gone");
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, active, XCB_ATOM_WINDOW, 32, 1, &gone);
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = gone;
        message.type = state;
        message.data.data32[0] = 1;
        message.data.data32[1] = above;
        xcb_send_event(c, 0, screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
        xcb_destroy_window(c, gone);
        // The same notices once more, now about a window that no longer exists.
        xcb_send_event(c, 0, screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
        xcb_configure_notify_event_t stray{};
        stray.response_type = XCB_CONFIGURE_NOTIFY;
        stray.event = screen->root;
        stray.window = gone;
        stray.width = 10;
        stray.height = 10;
        xcb_send_event(c, 0, screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY, reinterpret_cast<const char*>(&stray));
    }
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);

    secondLaunchShowsThePanel();
    EXPECT_EQ(app->state(), QProcess::Running);
    EXPECT_EQ(geometry(panel()).topLeft(), QPoint(200, 300));
    EXPECT_EQ(geometry(panel()).width(), 460);
    EXPECT_EQ(storedPlace(), placed) << "a stale or stray notice was taken for the user's place";

    // Monitors added and removed while the panel's menu is open: the menu closes with Escape and leaves
    // nothing grabbed.
    const std::size_t windows = programWindows();
    ASSERT_TRUE(clickOpensMenu(300, 310, 3)) << "no context menu";
    run({"xrandr", "--setmonitor", "L", "960/254x1080/286+0+0", "screen"});
    run({"xrandr", "--setmonitor", "R", "960/254x1080/286+960+0", "none"});
    run({"xrandr", "--delmonitor", "R"});
    run({"xrandr", "--delmonitor", "L"});
    key("Escape");
    EXPECT_TRUE(waitFor([&] { return programWindows() == windows; }, 50)) << "the menu stayed open";
    EXPECT_TRUE(waitFor([] { return testing::nothingGrabbed(); }, 50)) << "a grab was left";
    EXPECT_EQ(app->state(), QProcess::Running);

    // Hidden and shown again, the panel comes back where the user left it.
    run({"xdotool", "windowfocus", "--sync", panel()});
    key("ctrl+w");
    ASSERT_TRUE(waitFor([] { return panel().empty(); }));
    secondLaunchShowsThePanel();
    EXPECT_EQ(geometry(panel()).topLeft(), QPoint(200, 300));
    EXPECT_EQ(storedPlace(), placed);

    run({"xdotool", "windowfocus", "--sync", panel()});
    key("ctrl+q");
    ASSERT_TRUE(app->waitForFinished(60000)) << "Ctrl+Q did not quit";
    EXPECT_EQ(app->exitCode(), 0);
}

}  // namespace
}  // namespace korvanto
