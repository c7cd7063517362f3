// The activity recorder on a real desktop: the test display with openbox, a private session bus with the
// accessibility bus, a small Qt window, and xdotool for the user's hands. What reaches "activity.jsonl"
// and the manifest is read back from the files.

#include "app/KorvantoApp/engines/ActivityRecorder.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "app/KorvantoApp/engines/KeyAccess.h"
#include "core/session/Manifest.h"
#include "platform/a11y/A11yClient.h"
#include "platform/input/SecureInput.h"
#include "testsupport/DesktopSession.h"
#include "testsupport/TestSupport.h"

namespace korvanto::ActivityLog {
void PrintTo(const Event& event, std::ostream* out) { *out << line(event); }
}  // namespace korvanto::ActivityLog

namespace korvanto {
namespace {

using ActivityLog::Event;
using Kind = ActivityLog::Event::Kind;

struct TestWindow {
    std::uint32_t id = 0;
    Point button, text, password;
};

void xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_EQ(testing::runCommand(argv).exitCode, 0);
}

void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string at(double v) { return std::to_string(static_cast<int>(v)); }

class ActivityRecorderLive : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!std::getenv("DISPLAY")) return;
        session = new testing::DesktopSession();
        if (!session->error().empty()) return;
        // Accessibility switched on before the window starts, as on a desktop where it is on: a Qt program
        // that sees the switch flip while it runs rebuilds its bridge and may miss listeners registered
        // in that moment. The recorder's client then connects to the running program, as in real use.
        KeyAccess::request();
        window = testing::ChildProcess::start({std::string(LUMBREVIX_TEST_BIN_DIR) + "/a11y_test_window"},
                                              session->qtEnvironment())
                     .release();
        auto line = window ? window->readLine(std::chrono::seconds(20)) : std::nullopt;
        if (!line) return;
        std::istringstream in(*line);
        std::string word;
        in >> word >> windowInfo.id >> windowInfo.button.x >> windowInfo.button.y >> windowInfo.text.x >>
            windowInfo.text.y >> windowInfo.password.x >> windowInfo.password.y;
        if (word != "ready") return;
        system = new ActivityRecorder::LiveSystem(ActivityRecorder::LiveSystem::open());
        // The window's widgets reach the accessibility bus a moment after it shows.
        for (int i = 0; i < 100 && system->a11y; ++i) {
            auto element = system->a11y->elementAt(windowInfo.button.x, windowInfo.button.y, std::nullopt);
            if (element && element->role == "AXButton") {
                ready = true;
                break;
            }
            pause(100);
        }
    }

    static void TearDownTestSuite() {
        delete system;
        delete window;
        delete session;
        system = nullptr;
        window = nullptr;
        session = nullptr;
    }

    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (scripts/with-test-services.sh)";
        ASSERT_TRUE(session->error().empty()) << session->error();
        ASSERT_TRUE(window) << "the Qt test window did not start";
        ASSERT_TRUE(system->a11y) << "no accessibility bus";
        ASSERT_TRUE(ready) << "the test window's button never showed on the accessibility bus";
        Manifest manifest;
        ASSERT_TRUE(manifest.save(dir.path()));
        recorder = std::make_unique<ActivityRecorder>(ActivityRecorder::liveInputs(*system),
                                                      ActivityRecorder::liveSources(*system));
    }

    void TearDown() override { recorder.reset(); }

    bool open(const CaptureOptions& options) {
        return recorder->open(dir.path(), "6F9619FF-8B86-D011-B42D-00C04FC964FF", options, "1.0", false, true);
    }

    ActivityLog::ReadResult closeAndRead() {
        recorder->close();
        auto read = ActivityLog::read(dir / ActivityLog::fileName);
        EXPECT_TRUE(read);
        return read.value_or(ActivityLog::ReadResult{});
    }

    // Waits (generously, for a busy machine) until `condition` holds.
    static bool until(const std::function<bool()>& condition) {
        return testing::eventually(condition, std::chrono::seconds(20));
    }
    // How many key lines the log holds so far.
    std::int64_t keysWritten() const {
        const std::string bytes = testing::readText(dir / ActivityLog::fileName);
        std::int64_t count = 0;
        for (auto at = bytes.find("\"k\":\""); at != std::string::npos; at = bytes.find("\"k\":\"", at + 1)) ++count;
        return count;
    }
    // An xterm running `command`, activated, once the probe sees it read a secret.
    static std::unique_ptr<testing::ChildProcess> secretPrompt(std::vector<std::string> command) {
        command.insert(command.begin(), {"xterm", "-geometry", "60x5+600+500", "-e"});
        auto xterm = testing::ChildProcess::start(command);
        if (!xterm) return nullptr;
        const auto found = testing::runCommand(
            {"xdotool", "search", "--sync", "--onlyvisible", "--pid", std::to_string(xterm->pid())});
        if (found.output.empty()) return nullptr;
        xdotool({"windowactivate", "--sync", std::to_string(std::stoul(found.output))});
        // A multiplexer's pane that is not up yet counts as secret too: the prompt itself is up a moment later.
        if (!until([&] { return system->secure->focusedTerminalReadsSecret(); })) return nullptr;
        pause(1000);
        if (!until([&] { return system->secure->focusedTerminalReadsSecret(); })) return nullptr;
        return xterm;
    }

    static std::vector<Event> ofKind(const std::vector<Event>& events, Kind kind) {
        std::vector<Event> found;
        for (const auto& e : events)
            if (e.kind == kind) found.push_back(e);
        return found;
    }

    static inline testing::DesktopSession* session = nullptr;
    static inline testing::ChildProcess* window = nullptr;
    static inline ActivityRecorder::LiveSystem* system = nullptr;
    static inline TestWindow windowInfo;
    static inline bool ready = false;

    testing::TempDir dir;
    std::unique_ptr<ActivityRecorder> recorder;
};

TEST_F(ActivityRecorderLive, DisplayRecordingLogsInputFrontApplicationElementsAndKeepsPasswordsOut) {
    ASSERT_TRUE(open(CaptureOptions{}));
    recorder->markStarted();
    xdotool({"mousemove", "40", "40"});
    pause(300);
    xdotool({"mousemove", at(windowInfo.button.x), at(windowInfo.button.y), "click", "1"});
    pause(600);
    xdotool({"mousemove", at(windowInfo.text.x), at(windowInfo.text.y), "click", "1"});
    pause(600);
    xdotool({"type", "--delay", "50", "tere"});
    pause(600);
    xdotool({"click", "4"});
    pause(300);
    xdotool({"click", "5"});
    pause(300);
    // The password field: once it holds the focus, its clicks and keys are counted, never written.
    xdotool({"mousemove", at(windowInfo.password.x), at(windowInfo.password.y), "click", "1"});
    pause(800);
    xdotool({"type", "--delay", "50", "salakala", "click", "1"});
    pause(300);
    std::int64_t skipped = recorder->secureSkipped();
    auto read = closeAndRead();

    ASSERT_TRUE(read.header);
    EXPECT_TRUE(read.header->signals.keys);
    EXPECT_TRUE(read.header->signals.ax);
    EXPECT_EQ(read.header->rect, (std::vector<double>{0, 0, 1920, 1080}));
    EXPECT_TRUE(read.ended());
    const auto& events = read.events;
    EXPECT_FALSE(ofKind(events, Kind::move).empty());
    EXPECT_GE(ofKind(events, Kind::down).size(), 2u);
    EXPECT_GE(ofKind(events, Kind::up).size(), 2u);
    // "tere": four character keys and not one more (the password's eight are counted instead).
    auto keys = ofKind(events, Kind::key);
    ASSERT_EQ(keys.size(), 4u) << ::testing::PrintToString(events) << " skipped " << skipped;
    for (const auto& k : keys) EXPECT_EQ(k.cls, ActivityLog::KeyClass::character);
    auto scrolls = ofKind(events, Kind::scroll);
    ASSERT_EQ(scrolls.size(), 2u);
    EXPECT_EQ(scrolls[0].dy, 10);
    EXPECT_EQ(scrolls[1].dy, -10);
    auto apps = ofKind(events, Kind::app);
    ASSERT_FALSE(apps.empty());
    EXPECT_TRUE(apps.back().frame.has_value());
    auto elements = ofKind(events, Kind::element);
    ASSERT_FALSE(elements.empty());
    EXPECT_EQ(elements.front().text, "AXButton");
    auto focus = ofKind(events, Kind::focus);
    ASSERT_FALSE(focus.empty());
    EXPECT_EQ(focus.front().text, "AXTextField");
    // Nothing typed reaches the file: no character of either text, no window title.
    auto bytes = testing::readText(dir / ActivityLog::fileName);
    for (const char* secret : {"tere", "salakala", "Proovaken", "Vajuta"}) EXPECT_EQ(bytes.find(secret), std::string::npos);

    EXPECT_GE(skipped, 9);  // eight keys and the click's press (its release too, or the first click's)
    auto manifest = Manifest::load(dir.path());
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->notes, (std::vector<std::string>{"activity log: " + std::to_string(skipped) +
                                                         " clicks/keys left out while secure input was on"}));
    // Leave the password field, so the next test starts without secure input.
    xdotool({"mousemove", at(windowInfo.text.x), at(windowInfo.text.y), "click", "1"});
    pause(300);
}

// Keys typed into a terminal reading without echo or into a prompt holding the keyboard are counted and
// never written; typing into the terminal once it echoes again is. The Return that ends the secret may
// fall on either side: the terminal may restore its echo before the key is looked at.
TEST_F(ActivityRecorderLive, KeysTypedIntoAnEchoOffTerminalOrAGrabbingPromptAreCountedNeverWritten) {
    ASSERT_TRUE(system->secure);
    ASSERT_TRUE(open(CaptureOptions{}));
    recorder->markStarted();
    auto seen = [&](std::int64_t keys) { return until([&] { return recorder->secureSkipped() + keysWritten() == keys; }); };
    auto xterm = testing::ChildProcess::start(
        {"xterm", "-geometry", "40x5+600+500", "-e", "bash", "-c", "read -s secret; read plain; sleep 30"});
    ASSERT_TRUE(xterm);
    const auto found = testing::runCommand(
        {"xdotool", "search", "--sync", "--onlyvisible", "--pid", std::to_string(xterm->pid())});
    ASSERT_FALSE(found.output.empty());
    xdotool({"windowactivate", "--sync", std::to_string(std::stoul(found.output))});
    ASSERT_TRUE(until([&] { return system->secure->focusedTerminalReadsSecret(); }));
    xdotool({"type", "--delay", "40", "hunter2"});
    xdotool({"key", "Return"});
    ASSERT_TRUE(seen(8)) << recorder->secureSkipped() << " " << keysWritten();
    EXPECT_GE(recorder->secureSkipped(), 7);
    ASSERT_TRUE(until([&] { return !system->secure->secure(); }));

    // A prompt holding the keyboard while the terminal keeps the focus.
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t prompt = xcb_generate_id(c);
    // Left alone by the window manager, so it is viewable (and can be grabbed on) as soon as it is mapped.
    const std::uint32_t overrideRedirect[] = {1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, prompt, screen->root, 100, 100, 100, 40, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_OVERRIDE_REDIRECT, overrideRedirect);
    xcb_map_window(c, prompt);
    auto* grab = xcb_grab_keyboard_reply(
        c, xcb_grab_keyboard(c, 0, prompt, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
    const bool grabbed = grab && grab->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(grab);
    EXPECT_TRUE(grabbed);
    const std::int64_t before = recorder->secureSkipped();
    if (grabbed) {
        xdotool({"type", "--delay", "40", "salakala"});
        EXPECT_TRUE(seen(16));
        EXPECT_EQ(recorder->secureSkipped(), before + 8);
    }
    xcb_disconnect(c);  // the grab ends with the prompt's connection
    ASSERT_TRUE(until([&] { return !system->secure->secure(); }));
    const std::int64_t written = keysWritten();
    EXPECT_LE(written, 1);

    xdotool({"type", "--delay", "40", "ok"});
    EXPECT_TRUE(until([&] { return keysWritten() == written + 2; })) << keysWritten();
    const std::int64_t skipped = recorder->secureSkipped();
    auto read = closeAndRead();
    EXPECT_EQ(std::int64_t(ofKind(read.events, Kind::key).size()), written + 2);
    EXPECT_EQ(skipped + written + 2, 18);
}

TEST_F(ActivityRecorderLive, KeyAccessAsksTheDisplayForKeysAndTheSessionBusForLookups) {
    EXPECT_TRUE(KeyAccess::preflight());
    EXPECT_TRUE(KeyAccess::lookupsReady());
    std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
    EXPECT_TRUE(KeyAccess::preflight());
    EXPECT_FALSE(KeyAccess::lookupsReady());
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
}

TEST_F(ActivityRecorderLive, MovingTheRecordedWindowWritesItsNewGeometry) {
    CaptureOptions options;
    options.target = CaptureTarget::ofWindow(windowInfo.id);
    ASSERT_TRUE(open(options));
    pause(300);
    xdotool({"windowmove", std::to_string(windowInfo.id), "520", "330"});
    pause(500);
    xdotool({"windowmove", std::to_string(windowInfo.id), "300", "200"});
    pause(500);
    auto read = closeAndRead();
    ASSERT_TRUE(read.header);
    EXPECT_EQ(read.header->mode, "window");
    auto initial = read.header->rect;
    auto geometries = ofKind(read.events, Kind::geometry);
    ASSERT_GE(geometries.size(), 2u);
    const auto& moved = geometries.front().geometry.rect;
    ASSERT_EQ(moved.size(), 4u);
    EXPECT_NE(moved[0], initial[0]);
    EXPECT_EQ(moved[2], initial[2]);
    EXPECT_EQ(moved[3], initial[3]);
    EXPECT_EQ(geometries.back().geometry.rect, initial);
}

TEST_F(ActivityRecorderLive, AScreenModeChangeWritesTheDisplaysNewBounds) {
    ASSERT_TRUE(open(CaptureOptions{}));
    pause(200);
    testing::runCommand({"xrandr", "--newmode", "1280x720", "74.25", "1280", "1390", "1430", "1650", "720", "725",
                         "730", "750"});
    testing::runCommand({"xrandr", "--addmode", "screen", "1280x720"});
    auto changed = testing::runCommand({"xrandr", "--output", "screen", "--mode", "1280x720"});
    pause(500);
    testing::runCommand({"xrandr", "--output", "screen", "--mode", "1920x1080"});
    testing::runCommand({"xrandr", "--delmode", "screen", "1280x720"});
    testing::runCommand({"xrandr", "--rmmode", "1280x720"});
    pause(500);
    auto read = closeAndRead();
    ASSERT_EQ(changed.exitCode, 0) << changed.errors;
    auto geometries = ofKind(read.events, Kind::geometry);
    ASSERT_EQ(geometries.size(), 2u);
    EXPECT_EQ(geometries[0].geometry.displayBounds, (std::vector<double>{0, 0, 1280, 720}));
    EXPECT_EQ(geometries[0].geometry.rect, (std::vector<double>{0, 0, 1280, 720}));
    EXPECT_EQ(geometries[1].geometry.displayBounds, (std::vector<double>{0, 0, 1920, 1080}));
}

// The same inside a terminal multiplexer's pane (the terminal's own pty is raw there), behind script(1)
// (the stand-in here for ssh, whose own password prompt is a plain echo-off read) and at a getpass
// prompt: the password's keys are counted, never written.
TEST_F(ActivityRecorderLive, PasswordsInMultiplexerPanesRelaysAndGetpassAreCountedNeverWritten) {
    ASSERT_TRUE(system->secure);
    ASSERT_TRUE(open(CaptureOptions{}));
    recorder->markStarted();
    testing::TempDir home;
    const std::string socket = (home.path() / "tmux.socket").string();
    // The comment names this run's prompts, so what outlives its terminal can be ended by name; the name
    // holds this process's id, so another run of this test on the machine (pkill and screen sessions are
    // machine-wide) never ends this run's prompts.
    const std::string tag = "activitylive-" + std::to_string(::getpid()) + "-run";
    const std::string prompt = "read -s secret; sleep 60 # " + tag;
    struct Case {
        const char* name;
        std::vector<std::string> command;
        std::vector<std::string> stop;  // ends what outlives the terminal
    };
    const Case cases[] = {
        {"tmux", {"tmux", "-S", socket, "new-session", "bash", "--norc", "-c", prompt},
         {"tmux", "-S", socket, "kill-server"}},
        {"GNU screen", {"screen", "-S", tag, "bash", "--norc", "-c", prompt}, {"screen", "-S", tag, "-X", "quit"}},
        {"script", {"script", "-q", "-c", prompt, "/dev/null"}, {"pkill", "-f", "sleep 60 # " + tag + "$"}},
        {"getpass", {"python3", "-c", "import getpass, time; getpass.getpass(); time.sleep(60)"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto terminal = secretPrompt(c.command);
        ASSERT_TRUE(terminal) << "the prompt never showed as secret";
        const std::int64_t written = keysWritten(), skipped = recorder->secureSkipped();
        xdotool({"type", "--delay", "40", "hunter2"});
        EXPECT_TRUE(until([&] { return recorder->secureSkipped() == skipped + 7; })) << recorder->secureSkipped() - skipped;
        EXPECT_EQ(keysWritten(), written);
        terminal.reset();  // the terminal's process ends while it has the focus
        if (!c.stop.empty()) testing::runCommand(c.stop);
    }
    recorder->close();
}

}  // namespace
}  // namespace korvanto
