// The application's launch around the panel: the launch steps other parts fill, in their order, the
// cameras and the stale camera choices, and the desktop's applications starting, ending and coming to
// the front as the window manager's root properties tell them (set here as a window manager would).

#include <QTest>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstring>
#include <optional>
#include <unistd.h>

#include "app/KorvantoUI/kit/LumbrevixPanel.h"
#include "app/KorvantoUI/kit/tests/UiTest.h"
#include "app/KorvantoUI/panel/tests/StandInModel.h"
#include "app/KorvantoUI/shell/Application.h"
#include "app/KorvantoUI/shell/OwnWindowRegistry.h"
#include "app/KorvantoUI/shell/SideWindows.h"
#include "platform/screen/ScreenSource.h"
#include "testsupport/DesktopSession.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

class LaunchTest : public ::testing::Test {
protected:
    MemoryDefaultsStore store;
    std::unique_ptr<AppSettings> settings;
    Shell shell;
    testing::StandInModel model;
    int audioRefreshes = 0, pictureRefreshes = 0, prunes = 0, displayReads = 0;
    std::vector<std::string> steps;
    std::function<void(Application::ControllerSide&)> launchSide;  // more of the controller's side
    std::unique_ptr<Application> app;
    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0;

    void SetUp() override {
        REQUIRE_DISPLAY();
        settings = std::make_unique<AppSettings>(store);
        c = xcb_connect(nullptr, nullptr);
        root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    }
    void TearDown() override {
        app.reset();
        if (!c) return;
        for (const char* name : {"_NET_CLIENT_LIST", "_NET_ACTIVE_WINDOW"}) xcb_delete_property(c, root, atom(name));
        testing::disconnectWhenDone(c);
    }
    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : 0;
        std::free(reply);
        return a;
    }
    void setWindows(const char* name, std::vector<xcb_window_t> ids) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, atom(name), XCB_ATOM_WINDOW, 32,
                            static_cast<std::uint32_t>(ids.size()), ids.data());
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    void launch(Application::LaunchSteps launchSteps) {
        Application::ControllerSide side;
        side.model = &model;
        side.refreshAudioApps = [this] { ++audioRefreshes; };
        side.refreshAppsInPicture = [this] { ++pictureRefreshes; };
        side.pruneRecoveryNotices = [this] { ++prunes; };
        side.refreshDisplays = [this] { ++displayReads; };
        if (launchSide) launchSide(side);
        app = std::make_unique<Application>(*settings, shell, side);
        app->launch({}, std::move(launchSteps));
        ASSERT_TRUE(testing::processUntil([&] { return app->panel()->isVisible() && app->watchingDesktop(); }));
    }
};

TEST_F(LaunchTest, StepsRunInTheirOrderAndStaleCamerasAreForgotten) {
    settings->cameraUID.set("usb-gone");
    settings->cameraModeUID.set("video0");
    std::function<void(std::optional<LText>)> cameraSink;
    Application::LaunchSteps s;
    s.areaBarActions = [&] { steps.push_back("areaBar"); };
    s.wire = [&] { steps.push_back("wire"); };
    s.registerHotkeys = [&] { steps.push_back("hotkeys"); };
    s.cameras = [&] {
        steps.push_back("cameras");
        return std::vector<Shell::Camera>{{"video0", "Integrated Camera"}};
    };
    s.onCameraError = [&](std::function<void(std::optional<LText>)> sink) {
        steps.push_back("cameraErrors");
        cameraSink = std::move(sink);
    };
    s.applyCameraBubble = [&] { steps.push_back("bubble"); };
    launch(std::move(s));
    EXPECT_EQ(steps, (std::vector<std::string>{"areaBar", "wire", "hotkeys", "cameras", "cameraErrors"}));
    EXPECT_EQ(shell.cameras().size(), 1u);
    EXPECT_FALSE(settings->cameraUID());
    EXPECT_EQ(settings->cameraModeUID(), "video0");
    ASSERT_TRUE(cameraSink);
    cameraSink(LText("Kaamera on kasutuses."));
    EXPECT_TRUE(shell.cameraError());
    cameraSink(std::nullopt);  // a camera that starts clears the problem
    EXPECT_FALSE(shell.cameraError());
}

TEST_F(LaunchTest, AChosenCameraIsAppliedToTheBubble) {
    settings->cameraUID.set("video0");
    bool applied = false;
    Application::LaunchSteps s;
    s.cameras = [] { return std::vector<Shell::Camera>{{"video0", "Integrated Camera"}}; };
    s.applyCameraBubble = [&] { applied = true; };
    launch(std::move(s));
    EXPECT_TRUE(applied);
}

TEST_F(LaunchTest, ApplicationsStartingEndingAndActivatedRefreshTheirLists) {
    setWindows("_NET_CLIENT_LIST", {0x3e00001});
    launch({});
    EXPECT_EQ(audioRefreshes, 1) << "the panel's showing";
    // A window that goes: the sound applications are read again at once.
    setWindows("_NET_CLIENT_LIST", {});
    EXPECT_TRUE(testing::processUntil([&] { return audioRefreshes == 2; }));
    // A window that comes: again, once its application had time to open its sound.
    setWindows("_NET_CLIENT_LIST", {0x3e00002});
    EXPECT_TRUE(testing::processUntil([&] { return audioRefreshes == 3; }));
    // Another window in front: the applications in the picture.
    const int before = pictureRefreshes;
    setWindows("_NET_ACTIVE_WINDOW", {0x3e00002});
    EXPECT_TRUE(testing::processUntil([&] { return pictureRefreshes == before + 1; }));
    // The record mode changed.
    settings->mode.set(RecordMode::window);
    EXPECT_TRUE(testing::processUntil([&] { return pictureRefreshes == before + 2; }));
}

// Every window of the program on screen (the panel, pinned or not, the settings and recordings windows)
// carries the never-record mark on the X window the server has mapped, and a picture of the display shows
// what lies below them instead.
TEST_F(LaunchTest, TheProgramsWindowsOnScreenAreMarkedAndLeftOutOfPicturesOfTheDisplay) {
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t below = xcb_generate_id(c);
    const std::uint32_t green[] = {0x00FF00};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, below, root, 0, 0, screen->width_in_pixels, screen->height_in_pixels, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, green);
    xcb_map_window(c, below);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    settings->panelPinned.set(false);
    launch({});
    app->openSettings();
    app->openLibrary();
    QWidget* side[] = {app->sideWindows().settingsWindow(), app->sideWindows().libraryWindow()};
    for (QWidget* w : side) ASSERT_TRUE(w && QTest::qWaitForWindowExposed(w));

    // The mapped top-level windows of this process and their marks, as the server has them.
    const xcb_atom_t pidAtom = atom("_NET_WM_PID"), markAtom = atom(OwnWindowRegistry::captureProperty);
    auto cardinal = [&](xcb_window_t w, xcb_atom_t property) -> std::optional<std::uint32_t> {
        auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        std::optional<std::uint32_t> value;
        if (r && r->format == 32 && xcb_get_property_value_length(r) == 4)
            value = *static_cast<std::uint32_t*>(xcb_get_property_value(r));
        std::free(r);
        return value;
    };
    auto ours = [&] {
        std::vector<std::pair<xcb_window_t, std::optional<std::uint32_t>>> found;
        auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
        if (!tree) return found;
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            const xcb_window_t w = xcb_query_tree_children(tree)[i];
            auto* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
            const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(a);
            if (viewable && cardinal(w, pidAtom) == std::uint32_t(getpid())) found.emplace_back(w, cardinal(w, markAtom));
        }
        std::free(tree);
        return found;
    };
    auto source = openScreenSource();
    ASSERT_TRUE(source.ok());
    auto displays = (*source)->displays();
    ASSERT_TRUE(displays.ok() && !displays->empty());
    // Pinning gives the panel and the windows over it a new X window each.
    for (bool pinned : {false, true, false}) {
        settings->panelPinned.set(pinned);
        ASSERT_TRUE(testing::processUntil([&] {
            return bool(app->panel()->windowFlags() & Qt::WindowStaysOnTopHint) == pinned && app->panel()->isVisible();
        }));
        app->openSettings();
        app->openLibrary();
        for (QWidget* w : side) ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        QWidget* shown[] = {app->panel(), side[0], side[1]};
        // Each drawn on the screen itself first. A window just mapped and not yet drawn holds in its
        // pixmap what lay below it, so the green below it cannot be told from its own pixels and stays
        // out of the picture (black) until the window below draws again, which this one never does.
        for (QWidget* w : shown) {
            const QRect r = w->frameGeometry().intersected({0, 0, screen->width_in_pixels, screen->height_in_pixels});
            EXPECT_TRUE(testing::processUntil([&] {
                auto* image = xcb_get_image_reply(
                    c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, std::int16_t(r.x()), std::int16_t(r.y()),
                                     std::uint16_t(r.width()), std::uint16_t(r.height()), ~0u),
                    nullptr);
                int green = 0, all = 0;
                if (image && xcb_get_image_data_length(image) >= r.width() * r.height() * 4) {
                    const auto* pixels = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image));
                    for (int i = 0; i < r.width() * r.height(); i += 97, ++all) green += (pixels[i] & 0xFFFFFF) == 0x00FF00;
                }
                std::free(image);
                return all > 0 && green < all / 10;
            })) << w->objectName().toStdString() << " is not drawn, pinned " << pinned;
        }
        const auto windows = ours();
        EXPECT_GE(windows.size(), 3u) << pinned;
        for (const auto& [id, mark] : windows) EXPECT_EQ(mark, std::optional<std::uint32_t>(0)) << std::hex << id << " pinned " << pinned;

        auto still = takeStill(**source, ScreenTarget::display(displays->front().id), false);
        ASSERT_TRUE(still.ok());
        const VideoFrame& picture = **still;
        for (QWidget* w : shown) {
            const QRect r = w->frameGeometry().intersected({0, 0, picture.width, picture.height});
            ASSERT_FALSE(r.isEmpty()) << w->objectName().toStdString();
            int foreign = 0;
            for (int y = r.top(); y <= r.bottom(); y += 3)
                for (int x = r.left(); x <= r.right(); x += 3) {
                    std::uint32_t v = 0;
                    std::memcpy(&v, picture.planes[0].data() + std::size_t(y) * picture.strides[0] + std::size_t(x) * 4, 4);
                    foreign += (v & 0xFFFFFF) != 0x00FF00;
                }
            EXPECT_EQ(foreign, 0) << w->objectName().toStdString() << " pinned " << pinned;
        }
    }
    xcb_destroy_window(c, below);
    xcb_flush(c);
}

// The controller's hooks the application runs: the recovery notices are pruned at every showing of the
// panel, the sounding applications, the microphone permission and the output are read again when the
// hidden panel is shown, the displays are read again when a monitor is added or removed, and a quit stops the microphone
// monitor first.
TEST_F(LaunchTest, ShowingAMonitorChangeAndAQuitReachTheController) {
    int micReads = 0, outputReads = 0;
    launchSide = [&](Application::ControllerSide& side) {
        side.refreshMicPermission = [&] { ++micReads; };
        side.refreshOutputDevice = [&] { ++outputReads; };
    };
    launch({});
    EXPECT_EQ(prunes, 1);
    app->hidePanel();
    app->showPanel();
    app->showPanel();  // shown already: pruned all the same, the devices not read again
    EXPECT_EQ(prunes, 3);
    EXPECT_EQ(micReads, 2);
    EXPECT_EQ(outputReads, 2);
    EXPECT_EQ(audioRefreshes, 2);

    const int before = displayReads;
    auto xrandr = [](std::vector<std::string> args) {
        args.insert(args.begin(), "xrandr");
        return testing::runCommand(args).exitCode;
    };
    // The right half of the screen as a monitor of its own, removed again whatever happens.
    struct Monitor {
        std::function<int(std::vector<std::string>)> xrandr;
        bool added = false;
        ~Monitor() {
            if (added) xrandr({"--delmonitor", "ux-half"});
        }
    } monitor{xrandr};
    monitor.added = xrandr({"--setmonitor", "ux-half", "960/254x1080/286+960+0", "none"}) == 0;
    ASSERT_TRUE(monitor.added);
    const bool added = testing::processUntil([&] { return displayReads > before; });
    const int afterAdding = displayReads;
    monitor.added = false;
    ASSERT_EQ(xrandr({"--delmonitor", "ux-half"}), 0);
    EXPECT_TRUE(added) << "a monitor added";
    EXPECT_TRUE(testing::processUntil([&] { return displayReads > afterAdding; })) << "a monitor removed";

    int stops = 0;
    app->setStopMicMonitor([&] { ++stops; });
    app->quit().requestQuit(QuitCoordinator::Reason::user);
    EXPECT_TRUE(testing::processUntil([&] { return stops == 1; }));
}

}  // namespace
}  // namespace korvanto
