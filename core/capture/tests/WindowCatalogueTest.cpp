#include "core/capture/WindowCatalogue.h"

#include <gtest/gtest.h>

namespace korvanto {
namespace {

TEST(WindowCatalogue, UserWindowRule) {
    struct Case {
        const char* bundleID;
        int layer;
        double width, height;
        bool user;
    } cases[] = {
        {"org.gnome.gedit", 0, 64, 64, true},
        {"org.gnome.gedit", 0, 63, 500, false},
        {"org.gnome.gedit", 0, 500, 63, false},
        {"org.gnome.gedit", 1, 800, 600, false},
        {"com.apple.dock", 0, 800, 600, false},
        {"com.apple.controlcenter", 0, 800, 600, false},
        {"com.apple.dock.extra", 0, 800, 600, false},
        {"com.apple.dockx", 0, 800, 600, true},
        {"com.apple.Dock", 0, 800, 600, true},
        {"", 0, 800, 600, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isUserWindow(c.bundleID, c.layer, c.width, c.height), c.user) << c.bundleID << " " << c.width;
    EXPECT_EQ(systemWindowOwners().size(), 21u);
}

TEST(WindowCatalogue, ScaleComesFromTheDisplayHoldingTheCentre) {
    const std::vector<ScreenDisplay> displays = {{1, {0, 0, 1920, 1080}, 1, "left", true},
                                               {2, {1920, 0, 2560, 1440}, 2, "right", false}};
    struct Case {
        ScreenRect frame;
        double scale;
    } cases[] = {
        {{100, 100, 400, 300}, 1},
        {{2000, 100, 400, 300}, 2},
        {{1800, 100, 400, 300}, 2},      // centre on the right display
        {{-300, -300, 400, 400}, 1},     // centre on none, overlaps the left one
        {{5000, 5000, 100, 100}, 2},     // touches none
        {{1920, 1440, 100, 100}, 2},     // touches the corner only
    };
    for (const auto& c : cases) EXPECT_EQ(windowScale(c.frame, displays), c.scale) << c.frame.x;
    EXPECT_EQ(windowScale({0, 0, 10, 10}, {{1, {0, 0, 100, 100}, 0.5, "odd", true}}), 1);
}

TEST(WindowCatalogue, OffersVisibleOwnedUserWindowsInTheSourcesOrder) {
    const std::vector<ScreenDisplay> displays = {{1, {0, 0, 1920, 1080}, 1, "screen", true}};
    auto window = [](std::uint32_t id, std::string app, ScreenRect frame, int layer = 0,
                     WindowVisibility v = WindowVisibility::visible) {
        ScreenWindow w;
        w.id = id;
        w.title = "Aken " + std::to_string(id);
        w.appID = std::move(app);
        w.pid = 100 + std::int32_t(id);
        w.frame = frame;
        w.layer = layer;
        w.visibility = v;
        return w;
    };
    const std::vector<ScreenWindow> windows = {
        window(3, "Gedit", {10, 10, 400, 300}),
        window(1, "Firefox", {3000, 10, 400, 300}),                         // off every display
        window(2, "", {10, 10, 400, 300}),                                  // no owner
        window(4, "Panel", {0, 1040, 1920, 40}, 1),                         // desktop's own
        window(5, "Gedit", {10, 10, 400, 300}, 0, WindowVisibility::offScreen),
        window(6, "Tiny", {10, 10, 40, 300}),
    };
    const auto offered = catalogueWindows(windows, displays);
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[0].id, 3u);
    EXPECT_EQ(offered[0].app, "Gedit");
    EXPECT_EQ(offered[0].bundleID, "Gedit");
    EXPECT_EQ(offered[0].title, "Aken 3");
    EXPECT_EQ(offered[0].width, 400);
    EXPECT_EQ(offered[0].height, 300);
    EXPECT_EQ(offered[0].scale, 1);
    EXPECT_TRUE(offered[0].onDisplay);
    EXPECT_EQ(offered[0].pid, 103);
    EXPECT_EQ(offered[1].id, 1u);
    EXPECT_FALSE(offered[1].onDisplay);
    EXPECT_EQ(offered[1].scale, 2);
}

}  // namespace
}  // namespace korvanto
