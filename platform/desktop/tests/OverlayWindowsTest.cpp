// The overlay windows' X settings judged by the X server itself: what the pointer hits (input shape),
// the bounding rectangles it reports, the stacking order of the root's children, properties as stored.

#include "platform/desktop/OverlayWindows.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

namespace korvanto {
namespace {

class OverlayWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (scripts/with-test-services.sh)";
        c = xcb_connect(nullptr, nullptr);
        ASSERT_FALSE(xcb_connection_has_error(c));
        screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        overlays = openOverlayWindows();
        ASSERT_TRUE(overlays);
    }
    void TearDown() override {
        if (!c) return;
        for (auto w : windows) xcb_destroy_window(c, w);
        sync();
        xcb_disconnect(c);
    }

    // An override-redirect window, so no window manager moves or frames it.
    xcb_window_t window(int x, int y, int w, int h) {
        xcb_window_t id = xcb_generate_id(c);
        std::uint32_t values[] = {screen->white_pixel, 1};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, id, screen->root, static_cast<std::int16_t>(x),
                          static_cast<std::int16_t>(y), static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(c, id);
        windows.push_back(id);
        sync();
        return id;
    }
    void sync() { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

    // The top-level window the pointer is over at (x, y), as the server decides it.
    xcb_window_t underPointer(int x, int y) {
        xcb_warp_pointer(c, XCB_NONE, screen->root, 0, 0, 0, 0, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y));
        auto* reply = xcb_query_pointer_reply(c, xcb_query_pointer(c, screen->root), nullptr);
        xcb_window_t child = reply ? reply->child : 0;
        std::free(reply);
        return child;
    }

    std::vector<xcb_window_t> stackingOf(const std::vector<xcb_window_t>& ours) {
        auto* reply = xcb_query_tree_reply(c, xcb_query_tree(c, screen->root), nullptr);
        std::vector<xcb_window_t> order;
        if (!reply) return order;
        auto* children = xcb_query_tree_children(reply);
        for (int i = 0; i < xcb_query_tree_children_length(reply); ++i)
            for (auto w : ours)
                if (children[i] == w) order.push_back(w);
        std::free(reply);
        return order;
    }

    xcb_connection_t* c = nullptr;
    xcb_screen_t* screen = nullptr;
    std::unique_ptr<OverlayWindows> overlays;
    std::vector<xcb_window_t> windows;
};

TEST_F(OverlayWindowsTest, ClickThroughSwitchesAtRunTime) {
    xcb_window_t below = window(100, 100, 200, 200);
    xcb_window_t overlay = window(100, 100, 200, 200);
    ASSERT_EQ(underPointer(150, 150), overlay);
    ASSERT_TRUE(overlays->setClickThrough(overlay, true));
    EXPECT_EQ(underPointer(150, 150), below);
    ASSERT_TRUE(overlays->setClickThrough(overlay, false));
    EXPECT_EQ(underPointer(151, 151), overlay);
    EXPECT_FALSE(overlays->setClickThrough(0x7ffffff0, true)) << "a window that does not exist";
}

TEST_F(OverlayWindowsTest, ShapeIsTheGivenRectanglesAndCanBeCleared) {
    xcb_window_t ring = window(400, 100, 100, 100);
    std::vector<ScreenRect> band = {{0, 0, 100, 4}, {0, 96, 100, 4}, {0, 4, 4, 92}, {96, 4, 4, 92}};
    ASSERT_TRUE(overlays->setShape(ring, band));
    auto count = [&] {
        auto* reply = xcb_shape_get_rectangles_reply(
            c, xcb_shape_get_rectangles(c, ring, XCB_SHAPE_SK_BOUNDING), nullptr);
        int n = reply ? xcb_shape_get_rectangles_rectangles_length(reply) : -1;
        std::free(reply);
        return n;
    };
    EXPECT_EQ(count(), 4);
    window(380, 80, 10, 10);  // unrelated
    EXPECT_EQ(underPointer(450, 150), xcb_window_t{XCB_NONE}) << "the middle of the ring is the root";
    EXPECT_EQ(underPointer(401, 150), ring);
    ASSERT_TRUE(overlays->setShape(ring, {}));
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(underPointer(450, 151), ring);
}

TEST_F(OverlayWindowsTest, CaptureMarkIsACardinalAndForeignValuesCountAsAbsent) {
    xcb_window_t w = window(10, 10, 20, 20);
    EXPECT_EQ(overlays->captureMark(w), std::nullopt);
    ASSERT_TRUE(overlays->setCaptureMark(w, CaptureMark::never));
    EXPECT_EQ(overlays->captureMark(w), CaptureMark::never);
    ASSERT_TRUE(overlays->setCaptureMark(w, CaptureMark::recorded));
    EXPECT_EQ(overlays->captureMark(w), CaptureMark::recorded);

    auto* a = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(captureMarkProperty)),
                                                          captureMarkProperty), nullptr);
    ASSERT_TRUE(a);
    xcb_atom_t mark = a->atom;
    std::free(a);
    std::uint32_t two[] = {0, 0};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, mark, XCB_ATOM_CARDINAL, 32, 2, two);
    sync();
    EXPECT_EQ(overlays->captureMark(w), std::nullopt) << "two values";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, mark, XCB_ATOM_STRING, 8, 1, "0");
    sync();
    EXPECT_EQ(overlays->captureMark(w), std::nullopt) << "a string";
}

TEST_F(OverlayWindowsTest, RestackPutsLevelsInOrderAndKeepsEqualLevelsAsGiven) {
    xcb_window_t bar = window(0, 0, 10, 10), ink = window(0, 0, 10, 10), frame = window(0, 0, 10, 10),
                 drawingBar = window(0, 0, 10, 10), other = window(0, 0, 10, 10);
    overlays->restack({{drawingBar, OverlayLevel::drawingBar}, {ink, OverlayLevel::ink},
                       {bar, OverlayLevel::areaBar}, {frame, OverlayLevel::areaFrame}});
    sync();
    EXPECT_EQ(stackingOf({bar, ink, frame, drawingBar, other}),
              (std::vector<xcb_window_t>{other, frame, bar, ink, drawingBar}));
}

TEST_F(OverlayWindowsTest, CompositorIsTheOwnerOfTheScreensSelection) {
    EXPECT_FALSE(overlays->compositorPresent());
    xcb_window_t owner = window(0, 0, 1, 1);
    auto* a = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 13, "_NET_WM_CM_S0"), nullptr);
    ASSERT_TRUE(a);
    xcb_set_selection_owner(c, owner, a->atom, XCB_CURRENT_TIME);
    std::free(a);
    sync();
    EXPECT_TRUE(overlays->compositorPresent());
}

}  // namespace
}  // namespace korvanto
