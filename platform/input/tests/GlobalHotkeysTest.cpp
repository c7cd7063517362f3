// Global hot keys on a real X display driven with xdotool (the test display of with-test-services.sh).

#include "platform/input/GlobalHotkeys.h"

#include <gtest/gtest.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

constexpr KeyChord kCtrlCmdA{0, KeyChord::control | KeyChord::command},
    kCtrlCmdB{11, KeyChord::control | KeyChord::command}, kCmdShiftF1{122, KeyChord::command | KeyChord::shift};

// Another X client (a connection of its own) grabbing keys on the root window.
class OtherClient {
public:
    OtherClient() : c_(xcb_connect(nullptr, nullptr)) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    }
    ~OtherClient() { xcb_disconnect(c_); }

    // Grabs the key code of a key name (as xmodmap lists it) with the modifiers; the X error code or 0.
    int grab(const std::string& key, std::uint16_t modifiers) {
        const auto table = testing::runCommand({"xmodmap", "-pke"}).output;
        const auto at = table.find(" = " + key + " ");
        if (at == std::string::npos) return -1;
        const auto line = table.rfind("keycode", at);
        const auto code = static_cast<xcb_keycode_t>(std::stoi(table.substr(line + 7, at - line - 7)));
        auto* error = xcb_request_check(
            c_, xcb_grab_key_checked(c_, 1, root_, modifiers, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        const int result = error ? error->error_code : 0;
        std::free(error);
        return result;
    }
    void ungrabAll() {
        xcb_ungrab_key(c_, XCB_GRAB_ANY, root_, XCB_MOD_MASK_ANY);
        sync();
    }

private:
    void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
    xcb_connection_t* c_;
    xcb_window_t root_ = 0;
};

class GlobalHotkeysLive : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (scripts/with-test-services.sh)";
        hotkeys = openGlobalHotkeys();
        ASSERT_TRUE(hotkeys);
        hotkeys->setHandler([this](int id) {
            std::lock_guard g(lock);
            fired.push_back(id);
            changed.notify_all();
        });
    }

    // Presses the keys and waits for a marker chord (held under id 99) so that everything the keys fired
    // has arrived; returns the ids fired in between.
    std::vector<int> press(const std::vector<std::string>& keys) {
        {
            std::lock_guard g(lock);
            fired.clear();
        }
        EXPECT_TRUE(hotkeys->registerHotkey(99, kCmdShiftF1).ok());
        std::vector<std::string> args = {"key"};
        args.insert(args.end(), keys.begin(), keys.end());
        args.push_back("super+shift+F1");
        xdotool(args);
        std::unique_lock g(lock);
        changed.wait_for(g, std::chrono::seconds(10), [&] { return !fired.empty() && fired.back() == 99; });
        EXPECT_FALSE(fired.empty() || fired.back() != 99) << "marker chord never arrived";
        auto ids = fired;
        if (!ids.empty() && ids.back() == 99) ids.pop_back();
        return ids;
    }

    static void xdotool(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        ASSERT_EQ(testing::runCommand(argv).exitCode, 0);
    }

    std::unique_ptr<GlobalHotkeys> hotkeys;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<int> fired;
};

TEST_F(GlobalHotkeysLive, ChordsFireTheirIdsWithAndWithoutNumLockAndStopWhenFreed) {
    ASSERT_TRUE(hotkeys->registerHotkey(1, kCtrlCmdA).ok());
    ASSERT_TRUE(hotkeys->registerHotkey(2, kCtrlCmdB).ok());
    EXPECT_EQ(press({"ctrl+super+a"}), std::vector<int>{1});
    EXPECT_EQ(press({"ctrl+super+b"}), std::vector<int>{2});
    EXPECT_EQ(press({"a"}), std::vector<int>{});  // the plain key is not held

    xdotool({"key", "Num_Lock"});
    EXPECT_EQ(press({"ctrl+super+a"}), std::vector<int>{1});
    xdotool({"key", "Num_Lock"});

    // Re-registering an id moves it to the new chord and frees the old one.
    ASSERT_TRUE(hotkeys->registerHotkey(1, KeyChord{1, KeyChord::control | KeyChord::command}).ok());  // s
    EXPECT_EQ(press({"ctrl+super+a", "ctrl+super+s"}), std::vector<int>{1});

    hotkeys->unregisterHotkey(2);
    EXPECT_EQ(press({"ctrl+super+b"}), std::vector<int>{});
    // A freed chord can be held by another client.
    OtherClient other;
    EXPECT_EQ(other.grab("b", XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_4), 0);
    EXPECT_EQ(other.grab("a", XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_4), 0);
    // A held one cannot.
    EXPECT_EQ(other.grab("s", XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_4 | XCB_MOD_MASK_LOCK), 10);
}

TEST_F(GlobalHotkeysLive, AChordHeldByAnotherClientIsTakenAndTheOthersStillWork) {
    // Another client holds Ctrl+Super+A (its plain variant only).
    auto other = std::make_unique<OtherClient>();
    ASSERT_EQ(other->grab("a", XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_4), 0);

    const auto taken = hotkeys->registerHotkey(1, kCtrlCmdA);
    EXPECT_EQ(taken.error, HotkeyError::taken) << hotkeyErrorText(taken);
    ASSERT_TRUE(hotkeys->registerHotkey(2, kCtrlCmdB).ok());
    EXPECT_EQ(press({"ctrl+super+b", "ctrl+super+a"}), std::vector<int>{2});

    // The variants that were grabbed before the refusal were let go again.
    OtherClient third;
    EXPECT_EQ(third.grab("a", XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_4 | XCB_MOD_MASK_LOCK), 0);
    EXPECT_EQ(third.grab("a", XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_4 | XCB_MOD_MASK_2), 0);
    third.ungrabAll();

    // Once the other client lets go, the chord can be held.
    other.reset();
    ASSERT_TRUE(hotkeys->registerHotkey(1, kCtrlCmdA).ok());
    EXPECT_EQ(press({"ctrl+super+a"}), std::vector<int>{1});

    // A key code without an X11 key gives no grab.
    EXPECT_EQ(hotkeys->registerHotkey(3, KeyChord{105, KeyChord::command}).error, HotkeyError::noKey);
}

// A modifier key of a chord that another client grabs for itself (icewm grabs Super_L and Super_R with
// any modifiers) is found: the key's press goes to that client, so the chord never comes although its
// grab is ours. Also a grab of just the state the key is pressed in on the way (alone, after the chord's
// other modifiers, with Num Lock on); a grab of a state the chord never passes through, or of a key the
// chord does not use, is none. Looking leaves every key free for other clients and the chord working.
TEST_F(GlobalHotkeysLive, AModifierKeyAnotherClientGrabsIsFound) {
    struct Case {
        const char* key;
        std::uint16_t state;
        KeyChord chord;
        std::uint32_t held;
    };
    const KeyChord ctrlAltR{15, KeyChord::control | KeyChord::option};
    const Case cases[] = {
        {"Super_L", XCB_MOD_MASK_ANY, kCtrlCmdA, KeyChord::command},
        {"Super_R", 0, kCtrlCmdA, KeyChord::command},
        {"Super_L", XCB_MOD_MASK_CONTROL, kCtrlCmdA, KeyChord::command},
        {"Super_L", XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_2, kCtrlCmdA, KeyChord::command},
        {"Control_L", XCB_MOD_MASK_4, kCtrlCmdA, KeyChord::control},
        {"Super_L", XCB_MOD_MASK_SHIFT, kCtrlCmdA, 0},
        {"Super_L", XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_4, kCtrlCmdA, 0},
        {"Super_L", XCB_MOD_MASK_ANY, ctrlAltR, 0},
        {"Alt_L", XCB_MOD_MASK_ANY, ctrlAltR, KeyChord::option},
        {"Shift_L", XCB_MOD_MASK_4, kCmdShiftF1, KeyChord::shift},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " state " + std::to_string(c.state) + " chord " + std::to_string(c.chord.modifiers));
        OtherClient other;
        ASSERT_EQ(other.grab(c.key, c.state), 0);
        EXPECT_EQ(hotkeys->modifiersHeldElsewhere(c.chord), c.held);
        other.ungrabAll();
    }
    // Nothing grabbed: nothing found, and the keys looked at are free again for another client.
    EXPECT_EQ(hotkeys->modifiersHeldElsewhere(kCtrlCmdA), 0u);
    OtherClient after;
    EXPECT_EQ(after.grab("Super_L", XCB_MOD_MASK_ANY), 0);
    EXPECT_EQ(after.grab("Control_L", XCB_MOD_MASK_ANY), 0);
    after.ungrabAll();
    ASSERT_TRUE(hotkeys->registerHotkey(1, kCtrlCmdA).ok());
    EXPECT_EQ(press({"ctrl+super+a"}), std::vector<int>{1});
}

}  // namespace
}  // namespace korvanto
