// The input monitor: server time stamps on the host clock, click counting, and the raw event stream of a
// real X display driven with xdotool (the test display of with-test-services.sh).

#include "platform/input/InputMonitor.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

TEST(ServerClock, MapsServerMillisecondsOntoTheHostClockAcrossTheWrap) {
    struct Step {
        std::uint32_t server;
        double hostNow;
        double expected;
    };
    // Received 5 ms late at first, then 1 ms late (the better estimate wins), across the 32-bit wrap, and
    // never later than the moment of receipt.
    const Step steps[] = {
        {0xFFFFFF00u, 100.005, 100.005},
        {0xFFFFFF64u, 100.101, 100.101},  // 100 ms later, received 1 ms late: offset now 1 ms smaller
        {0x00000010u, 100.400, 100.273},  // 0x110 = 272 ms after the first stamp, across the wrap
        {0x00000020u, 100.389, 100.289},  // received 100 ms late: the estimate stays
    };
    ServerClock clock;
    for (const auto& step : steps) EXPECT_NEAR(clock.toHost(step.server, step.hostNow), step.expected, 1e-6);

    // A server clock that jumps back by more than a second starts a fresh estimate.
    ServerClock jumped;
    jumped.toHost(50'000, 10.0);
    EXPECT_NEAR(jumped.toHost(1'000, 10.5), 10.5, 1e-6);
    EXPECT_NEAR(jumped.toHost(1'100, 10.6), 10.6, 1e-6);
}

TEST(ClickCounter, CountsQuickClicksOfOneButtonAtOnePlace) {
    struct Press {
        int button;
        double time;
        double x;
        int count;
    };
    const Press presses[] = {
        {1, 0.0, 10, 1}, {1, 0.3, 12, 2}, {1, 0.6, 12, 3},  // a triple click
        {1, 1.1, 12, 1},                                   // too late
        {1, 1.2, 30, 1},                                   // too far
        {3, 1.3, 30, 1},                                   // another button
        {1, 1.4, 30, 1},
    };
    ClickCounter counter;
    for (const auto& p : presses) EXPECT_EQ(counter.press(p.button, p.time, p.x, 5), p.count) << p.time;
}

class InputMonitorLive : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (scripts/with-test-services.sh)";
        monitor = openInputMonitor();
        ASSERT_TRUE(monitor);
        ASSERT_TRUE(monitor->rawInput());
        token = monitor->addListener(
            [this](const InputEvent& e) {
                std::lock_guard g(lock);
                events.push_back(e);
                changed.notify_all();
            },
            true);
    }
    void TearDown() override {
        if (monitor) monitor->removeListener(token);
    }

    // Waits (up to 10 s) until `count` events arrived.
    std::vector<InputEvent> waitFor(std::size_t count) {
        std::unique_lock g(lock);
        changed.wait_for(g, std::chrono::seconds(10), [&] { return events.size() >= count; });
        return events;
    }

    static void xdotool(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        ASSERT_EQ(testing::runCommand(argv).exitCode, 0);
    }

    std::shared_ptr<InputMonitor> monitor;
    std::uint64_t token = 0;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<InputEvent> events;
};

TEST_F(InputMonitorLive, ButtonsKeysAndWheelOfOtherProgramsArriveWithPositionsAndHostTimes) {
    xdotool({"mousemove", "120", "80"});
    double before = 0;
    {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        before = static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
    }
    xdotool({"click", "--repeat", "2", "--delay", "50", "1", "click", "3", "click", "4", "click", "5", "key",
             "ctrl+a", "type", "b"});
    xdotool({"key", "shift+a", "shift+7", "Left"});
    // 2 left presses and releases, 1 right press and release, 2 wheel steps, ctrl+a, b, shift+a, shift+7, Left.
    auto seen = waitFor(13);
    ASSERT_EQ(seen.size(), 13u);
    using K = InputEvent::Kind;
    const K kinds[] = {K::buttonDown, K::buttonUp, K::buttonDown, K::buttonUp, K::buttonDown, K::buttonUp,
                       K::scroll, K::scroll, K::key, K::key, K::key, K::key, K::key};
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].kind, kinds[i]);
        EXPECT_GE(seen[i].time, before - 0.05);
        EXPECT_FALSE(seen[i].own);
        if (seen[i].kind != K::key) {
            EXPECT_EQ(seen[i].x, 120);
            EXPECT_EQ(seen[i].y, 80);
        }
        if (i > 0) {
            EXPECT_GE(seen[i].time, seen[i - 1].time);
        }
    }
    EXPECT_EQ(seen[0].button, 1);
    EXPECT_EQ(seen[0].clickCount, 1);
    EXPECT_EQ(seen[2].clickCount, 2);
    EXPECT_EQ(seen[3].clickCount, 2);
    EXPECT_EQ(seen[4].button, 3);
    EXPECT_EQ(seen[4].clickCount, 1);
    EXPECT_EQ(seen[6].dy, 1);
    EXPECT_FALSE(seen[6].precise);
    EXPECT_EQ(seen[7].dy, -1);
    EXPECT_EQ(seen[8].keysym, 0x61u);
    EXPECT_EQ(seen[8].modifiers, 4u);  // ControlMask
    EXPECT_EQ(seen[9].keysym, 0x62u);
    EXPECT_EQ(seen[9].modifiers, 0u);
    // The text each key types, with Shift applied, and without modifiers.
    const std::pair<std::string, std::string> texts[] = {{"a", "a"}, {"b", "b"}, {"A", "a"}, {"&", "7"}, {"", ""}};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(seen[8 + i].typed, texts[i].first) << i;
        EXPECT_EQ(seen[8 + i].base, texts[i].second) << i;
    }
}

TEST(KeysymText, LatinUnicodeKeypadAndNone) {
    const std::pair<std::uint32_t, std::string> cases[] = {
        {0x61, "a"}, {0xf5, "õ"}, {0xd5, "Õ"}, {0x1b9, "š"}, {0x10020ac, "€"}, {0x0101f600, "😀"},
        {0xffb3, "3"}, {0xffab, "+"}, {0xff51, ""}, {0xff0d, ""}, {0x0100d800, ""},
    };
    for (const auto& [keysym, text] : cases) EXPECT_EQ(keysymText(keysym), text) << std::hex << keysym;
}

TEST_F(InputMonitorLive, ClicksAndKeysInTheProcesssOwnWindowAreOwn) {
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    ASSERT_FALSE(xcb_connection_has_error(c));
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_window_t window = xcb_generate_id(c);
    std::uint32_t values[] = {screen->white_pixel, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 600, 400, 200, 150, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                      values);
    auto pidAtom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 11, "_NET_WM_PID"), nullptr);
    std::uint32_t pid = static_cast<std::uint32_t>(getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, pidAtom->atom, XCB_ATOM_CARDINAL, 32, 1, &pid);
    std::free(pidAtom);
    xcb_map_window(c, window);
    xcb_flush(c);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

    xdotool({"mousemove", "700", "450", "click", "1", "key", "x", "mousemove", "50", "50", "click", "1"});
    auto seen = waitFor(5);
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_TRUE(seen[0].own);   // press in our window
    EXPECT_TRUE(seen[1].own);
    EXPECT_EQ(seen[2].kind, InputEvent::Kind::key);
    EXPECT_TRUE(seen[2].own);   // the focus is ours
    EXPECT_FALSE(seen[3].own);  // on the root window
    xcb_destroy_window(c, window);
    xcb_disconnect(c);
}

}  // namespace
}  // namespace korvanto
