// Window frames and the front application read from window-manager properties of the test display, with
// properties of the wrong type, format or length set the way a misbehaving program could set them.

#include "platform/desktop/WindowFrames.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "platform/desktop/RootWindowWatch.h"

namespace korvanto {
namespace {

class WindowFramesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (scripts/with-test-services.sh)";
        c = xcb_connect(nullptr, nullptr);
        ASSERT_FALSE(xcb_connection_has_error(c));
        screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        window = xcb_generate_id(c);
        // A plain top-level window: the test display has no window manager to move or frame it.
        std::uint32_t values[] = {screen->white_pixel};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 210, 120, 300, 200, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, values);
        xcb_map_window(c, window);
        sync();
        frames = openWindowFrames();
        ASSERT_TRUE(frames);
    }
    void TearDown() override {
        if (!c) return;
        xcb_delete_property(c, screen->root, atom("_NET_ACTIVE_WINDOW"));
        xcb_delete_property(c, screen->root, atom("_NET_CLIENT_LIST"));
        xcb_destroy_window(c, window);
        sync();
        xcb_disconnect(c);
    }

    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
                                            nullptr);
        xcb_atom_t a = reply ? reply->atom : 0;
        std::free(reply);
        return a;
    }
    void sync() { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }
    void set(xcb_window_t on, const char* name, xcb_atom_t type, std::uint8_t format, const void* data,
             std::uint32_t count) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, on, atom(name), type, format, count, data);
        sync();
    }

    xcb_connection_t* c = nullptr;
    xcb_screen_t* screen = nullptr;
    xcb_window_t window = 0;
    std::unique_ptr<WindowFrames> frames;
};

TEST_F(WindowFramesTest, FrontApplicationOnlyFromWellFormedProperties) {
    std::uint32_t pid = static_cast<std::uint32_t>(getpid());
    set(window, "_NET_WM_PID", XCB_ATOM_CARDINAL, 32, &pid, 1);
    struct Case {
        const char* name;
        xcb_atom_t type;
        std::uint8_t format;
        std::uint32_t values[2];
        std::uint32_t count;
        bool found;
    };
    const Case cases[] = {
        {"a window", XCB_ATOM_WINDOW, 32, {window, 0}, 1, true},
        {"a cardinal instead of a window", XCB_ATOM_CARDINAL, 32, {window, 0}, 1, false},
        {"two windows", XCB_ATOM_WINDOW, 32, {window, window}, 2, false},
        {"16-bit values", XCB_ATOM_WINDOW, 16, {window, 0}, 2, false},
        {"no window", XCB_ATOM_WINDOW, 32, {0, 0}, 1, false},
        {"a window that does not exist", XCB_ATOM_WINDOW, 32, {0x3fffff0, 0}, 1, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        set(screen->root, "_NET_ACTIVE_WINDOW", k.type, k.format, k.values, k.count);
        auto app = frames->frontApplication();
        EXPECT_EQ(app.has_value(), k.found);
        if (app) {
            EXPECT_EQ(app->pid, getpid());
            EXPECT_EQ(app->window, window);
            EXPECT_FALSE(app->bundle.empty());
        }
    }
    // A process id of the wrong type names no process.
    set(screen->root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, 32, &window, 1);
    set(window, "_NET_WM_PID", XCB_ATOM_STRING, 8, "1234", 4);
    EXPECT_FALSE(frames->frontApplication());
}

TEST_F(WindowFramesTest, FramesAreTheWindowsOwnAreaInRootCoordinates) {
    EXPECT_EQ(frames->windowFrame(window), (ScreenRect{210, 120, 300, 200}));
    EXPECT_FALSE(frames->windowFrame(0x3fffff0));
    std::uint32_t pid = static_cast<std::uint32_t>(getpid());
    set(window, "_NET_WM_PID", XCB_ATOM_CARDINAL, 32, &pid, 1);
    set(screen->root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, 32, &window, 1);
    EXPECT_EQ(frames->frontWindowFrame(getpid()), (ScreenRect{210, 120, 300, 200}));
    EXPECT_FALSE(frames->frontWindowFrame(getpid() + 100000));
    xcb_unmap_window(c, window);
    sync();
    EXPECT_FALSE(frames->windowFrame(window));
}

TEST_F(WindowFramesTest, TheRootWatchTellsActiveWindowChanges) {
    auto watch = openRootWindowWatch();
    ASSERT_TRUE(watch);
    std::mutex lock;
    std::condition_variable told;
    int changes = 0;
    auto token = watch->addListener([&](RootWindowWatch::Change change) {
        if (change != RootWindowWatch::Change::activeWindow) return;
        std::lock_guard g(lock);
        ++changes;
        told.notify_all();
    });
    set(screen->root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, 32, &window, 1);
    std::unique_lock g(lock);
    EXPECT_TRUE(told.wait_for(g, std::chrono::seconds(10), [&] { return changes > 0; }));
    g.unlock();
    watch->removeListener(token);
}

// A compositing manager's selection: a new owner is told, and so is the owner's end when its program
// dies without giving the selection up (its connection closes).
TEST_F(WindowFramesTest, TheRootWatchTellsACompositorStartingAndDying) {
    auto watch = openRootWindowWatch();
    ASSERT_TRUE(watch);
    std::mutex lock;
    std::condition_variable told;
    int changes = 0, others = 0;
    auto token = watch->addListener([&](RootWindowWatch::Change change) {
        std::lock_guard g(lock);
        (change == RootWindowWatch::Change::compositor ? changes : others)++;
        told.notify_all();
    });
    xcb_connection_t* manager = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(manager));
    const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(manager)).data;
    const xcb_window_t owner = xcb_generate_id(manager);
    xcb_create_window(manager, XCB_COPY_FROM_PARENT, owner, root->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    auto* selection = xcb_intern_atom_reply(manager, xcb_intern_atom(manager, 0, 13, "_NET_WM_CM_S0"), nullptr);
    ASSERT_TRUE(selection);
    xcb_set_selection_owner(manager, owner, selection->atom, XCB_CURRENT_TIME);
    std::free(selection);
    std::free(xcb_get_input_focus_reply(manager, xcb_get_input_focus(manager), nullptr));
    std::unique_lock g(lock);
    EXPECT_TRUE(told.wait_for(g, std::chrono::seconds(10), [&] { return changes == 1; })) << "the new owner was not told";
    g.unlock();
    xcb_disconnect(manager);  // killed: the selection is never given up
    g.lock();
    EXPECT_TRUE(told.wait_for(g, std::chrono::seconds(10), [&] { return changes == 2; })) << "the owner's end was not told";
    EXPECT_EQ(others, 0);
    g.unlock();
    watch->removeListener(token);
}

// The client list as a window manager keeps it: windows that join it are applications starting, windows
// that leave it applications ending; a rewrite with the same windows tells nothing.
TEST_F(WindowFramesTest, TheRootWatchTellsClientWindowsComingAndGoing) {
    const xcb_window_t a = 0x3e00001, b = 0x3e00002, c2 = 0x3e00003;
    const xcb_window_t start[] = {a, b};
    set(screen->root, "_NET_CLIENT_LIST", XCB_ATOM_WINDOW, 32, start, 2);
    auto watch = openRootWindowWatch();
    ASSERT_TRUE(watch);
    std::mutex lock;
    std::condition_variable told;
    std::vector<RootWindowWatch::Change> seen;
    auto token = watch->addListener([&](RootWindowWatch::Change change) {
        if (change == RootWindowWatch::Change::displays) return;
        std::lock_guard g(lock);
        seen.push_back(change);
        told.notify_all();
    });
    // What the watch told up to an activation set after the list: the watch tells in display order.
    auto next = [&] {
        set(screen->root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, 32, &window, 1);
        std::unique_lock g(lock);
        told.wait_for(g, std::chrono::seconds(10),
                      [&] { return !seen.empty() && seen.back() == RootWindowWatch::Change::activeWindow; });
        auto result = seen;
        seen.clear();
        if (!result.empty() && result.back() == RootWindowWatch::Change::activeWindow) result.pop_back();
        return result;
    };
    using C = RootWindowWatch::Change;
    const xcb_window_t same[] = {b, a};
    set(screen->root, "_NET_CLIENT_LIST", XCB_ATOM_WINDOW, 32, same, 2);
    const xcb_window_t more[] = {b, a, c2};
    set(screen->root, "_NET_CLIENT_LIST", XCB_ATOM_WINDOW, 32, more, 3);
    EXPECT_EQ(next(), (std::vector<C>{C::windowsOpened}));  // the reordering told nothing
    const xcb_window_t fewer[] = {a, c2};
    set(screen->root, "_NET_CLIENT_LIST", XCB_ATOM_WINDOW, 32, fewer, 2);
    EXPECT_EQ(next(), (std::vector<C>{C::windowsClosed}));
    const xcb_window_t swapped[] = {a, b};
    set(screen->root, "_NET_CLIENT_LIST", XCB_ATOM_WINDOW, 32, swapped, 2);
    EXPECT_EQ(next(), (std::vector<C>{C::windowsOpened, C::windowsClosed}));
    watch->removeListener(token);
}

}  // namespace
}  // namespace korvanto
