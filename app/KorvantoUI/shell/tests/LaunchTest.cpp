// The application's launch around the panel: the launch steps other parts fill, in their order, the
// cameras and the stale camera choices, and the desktop's applications starting, ending and coming to
// the front as the window manager's root properties tell them (set here as a window manager would).

#include <QTest>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstring>

#include "app/KorvantoUI/kit/LumbrevixPanel.h"
#include "app/KorvantoUI/kit/tests/UiTest.h"
#include "app/KorvantoUI/panel/tests/StandInModel.h"
#include "app/KorvantoUI/shell/Application.h"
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
        xcb_flush(c);
        xcb_disconnect(c);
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
        app = std::make_unique<Application>(*settings, shell, side);
        app->launch({}, std::move(launchSteps));
        ASSERT_TRUE(testing::processUntil([&] { return app->panel()->isVisible() && app->watchingDesktop(); }));
    }
};

TEST_F(LaunchTest, StepsRunInTheirOrderAndStaleCamerasAreForgotten) {
    settings->cameraUID.set("usb-gone");
    settings->cameraModeUID.set("video0");
    std::function<void(LText)> cameraSink;
    Application::LaunchSteps s;
    s.areaBarActions = [&] { steps.push_back("areaBar"); };
    s.wire = [&] { steps.push_back("wire"); };
    s.registerHotkeys = [&] { steps.push_back("hotkeys"); };
    s.cameras = [&] {
        steps.push_back("cameras");
        return std::vector<Shell::Camera>{{"video0", "Integrated Camera"}};
    };
    s.onCameraError = [&](std::function<void(LText)> sink) {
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
    // A window that goes: the sound applications are read again at once.
    setWindows("_NET_CLIENT_LIST", {});
    EXPECT_TRUE(testing::processUntil([&] { return audioRefreshes == 1; }));
    // A window that comes: again, once its application had time to open its sound.
    setWindows("_NET_CLIENT_LIST", {0x3e00002});
    EXPECT_TRUE(testing::processUntil([&] { return audioRefreshes == 2; }));
    // Another window in front: the applications in the picture.
    const int before = pictureRefreshes;
    setWindows("_NET_ACTIVE_WINDOW", {0x3e00002});
    EXPECT_TRUE(testing::processUntil([&] { return pictureRefreshes == before + 1; }));
    // The record mode changed.
    settings->mode.set(RecordMode::window);
    EXPECT_TRUE(testing::processUntil([&] { return pictureRefreshes == before + 2; }));
}

// The controller's hooks the application runs: the recovery notices are pruned at every showing of the
// panel, the displays are read again when a monitor is added or removed, and a quit stops the microphone
// monitor first.
TEST_F(LaunchTest, ShowingAMonitorChangeAndAQuitReachTheController) {
    launch({});
    EXPECT_EQ(prunes, 1);
    app->hidePanel();
    app->showPanel();
    app->showPanel();  // shown already: pruned all the same
    EXPECT_EQ(prunes, 3);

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
