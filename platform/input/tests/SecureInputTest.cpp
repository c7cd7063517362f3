// Secure input beyond password fields: terminals reading without echo (real ptys, a real xterm) and
// another client's keyboard grab, on the test display of with-test-services.sh.

#include "platform/input/SecureInput.h"

#include "platform/input/GlobalHotkeys.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "testsupport/DesktopSession.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

using namespace std::chrono_literals;

using testing::eventually;

// A child of this process whose controlling terminal is a fresh pty, as a terminal emulator's shell is.
struct PtyChild {
    int master = -1, slave = -1;
    pid_t pid = -1;

    PtyChild() {
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
        pid = fork();
        if (pid == 0) {
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            // Waits for its parent to end it; async-signal-safe only.
            for (;;) pause();
        }
    }
    ~PtyChild() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
    }
};

TEST(SecureInput, ATerminalReadsASecretWithEchoOffWhileItReadsWholeLines) {
    PtyChild shell;
    ASSERT_GT(shell.pid, 0);
    termios original{};
    ASSERT_EQ(tcgetattr(shell.slave, &original), 0);
    // The child must own its terminal before the probe can find it through /proc.
    ASSERT_TRUE(eventually([&] {
        std::string stat = testing::readText("/proc/" + std::to_string(shell.pid) + "/stat");
        auto close = stat.rfind(')');
        int parent = 0, group = 0, session = 0, tty = 0;
        char state = 0;
        return close != std::string::npos &&
               std::sscanf(stat.c_str() + close + 1, " %c %d %d %d %d", &state, &parent, &group, &session, &tty) == 5 &&
               tty != 0;
    }, 10s));
    struct Case {
        const char* name;
        tcflag_t clear;  // local flags taken off the terminal's defaults
        bool secret;
    };
    const Case cases[] = {
        {"a shell line read with echo", 0, false},
        {"a password prompt (echo off, whole lines)", ECHO, true},
        {"a line editor or full-screen program (echo and lines off)", ECHO | ICANON, false},
        {"keys read one by one with echo", ICANON, false},
    };
    for (const Case& c : cases) {
        termios settings = original;
        settings.c_lflag &= ~c.clear;
        ASSERT_EQ(tcsetattr(shell.slave, TCSANOW, &settings), 0) << c.name;
        EXPECT_EQ(readsSecret(settings), c.secret) << c.name;
        EXPECT_EQ(terminalReadsSecret(static_cast<std::int32_t>(getpid())), c.secret) << c.name;
    }
    // Processes without such a child, and nonsense.
    EXPECT_FALSE(terminalReadsSecret(shell.pid));
    EXPECT_FALSE(terminalReadsSecret(-1));
    EXPECT_FALSE(terminalReadsSecret(0));
    EXPECT_FALSE(terminalReadsSecret(0x7ffffff0));
}

// A program on a fresh pty of its own, as a terminal emulator runs its shell: this process plays the
// terminal (writes to the master what the user types, and reads what the program shows, as a terminal
// must: a multiplexer blocks writing to a terminal nobody reads, and then never ends).
struct TerminalProgram {
    int master = -1;
    pid_t pid = -1;

    explicit TerminalProgram(std::vector<std::string> args, const std::string& home) {
        int slave = -1;
        winsize size{24, 80, 0, 0};
        if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return;
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid = fork();
        if (pid == 0) {
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            dup2(slave, 0);
            dup2(slave, 1);
            dup2(slave, 2);
            // What a terminal emulator gives its shell; script(1) runs its command with $SHELL, and
            // the prompt needs bash's `read -s` (a bare environment would give it sh).
            setenv("TERM", "xterm", 1);
            setenv("SHELL", "/bin/bash", 1);
            setenv("HOME", home.c_str(), 1);
            setenv("SCREENDIR", (home + "/screens").c_str(), 1);
            unsetenv("TMUX");
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(slave);
        reader = std::thread([this] {
            while (!stopping) {
                pollfd ready{master, POLLIN, 0};
                if (::poll(&ready, 1, 50) <= 0) continue;
                char buffer[4096];
                const ssize_t n = ::read(master, buffer, sizeof buffer);
                if (n <= 0) {
                    std::this_thread::sleep_for(50ms);  // no program on the terminal for now
                    continue;
                }
                std::lock_guard guard(lock);
                shown.append(buffer, static_cast<std::size_t>(n));
            }
        });
    }
    void type(const std::string& text) const { [[maybe_unused]] auto n = write(master, text.data(), text.size()); }
    // Whether the program has shown `text` (escape sequences and all) since it started.
    bool hasShown(const std::string& text) {
        std::lock_guard guard(lock);
        return shown.find(text) != std::string::npos;
    }
    ~TerminalProgram() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        stopping = true;
        if (reader.joinable()) reader.join();
        if (master >= 0) close(master);
    }

private:
    std::thread reader;
    std::atomic<bool> stopping{false};
    std::mutex lock;
    std::string shown;
};

// Inside a terminal multiplexer or a pty relay the terminal's own pty is raw: the pane (or inner
// terminal) the keys go to is what reads the password. A pane that cannot be found hides typing.
TEST(SecureInput, APasswordPromptInsideAMultiplexerOrRelayIsSecret) {
    testing::TempDir home;
    ::mkdir((home.path() / "screens").c_str(), 0700);
    const std::string socket = (home.path() / "tmux.socket").string();
    // A plain `read` first (the pane is found and reads with echo), then `read -s` asks for the password,
    // then `cat` reads lines with echo again. The mark tells the program is up: keys typed before it has
    // set its terminal up may be thrown away.
    const std::string prompt = "echo up-and-reading; read plain; read -s secret; cat";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::function<void()> stop;
    };
    const Case cases[] = {
        {"tmux", {"tmux", "-S", socket, "new-session", "bash", "--norc", "-c", prompt},
         [&] { testing::runCommand({"tmux", "-S", socket, "kill-server"}); }},
        // Its server outlives the killed client: ended through the socket folder the session was made in.
        {"GNU screen", {"screen", "-S", "secureinput", "bash", "--norc", "-c", prompt},
         [&] {
             const auto quit = testing::runCommand({"env", "SCREENDIR=" + (home.path() / "screens").string(), "screen",
                                                    "-S", "secureinput", "-X", "quit"});
             EXPECT_EQ(quit.exitCode, 0) << quit.output << quit.errors;
         }},
        {"script", {"script", "-q", "-c", prompt, "/dev/null"}, [] {}},
    };
    const auto self = static_cast<std::int32_t>(getpid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            TerminalProgram terminal(c.args, home.path().string());
            ASSERT_GT(terminal.pid, 0);
            ASSERT_TRUE(eventually([&] { return terminal.hasShown("up-and-reading"); }, 20s));
            // Until the program has started its pane may be unknown (typing hidden); then it reads with echo.
            EXPECT_TRUE(eventually([&] { return !terminalReadsSecret(self); }, 20s));
            terminal.type("user\r");
            EXPECT_TRUE(eventually([&] { return terminalReadsSecret(self); }, 20s));
            terminal.type("hunter2\r");
            EXPECT_TRUE(eventually([&] { return !terminalReadsSecret(self); }, 20s));
            if (std::string(c.name) == "tmux") {
                // Its server can no longer be asked (the socket is gone): the pane is unknown, typing hidden.
                const auto server = testing::runCommand({"tmux", "-S", socket, "display-message", "-p", "#{pid}"});
                ASSERT_EQ(server.exitCode, 0);
                ASSERT_EQ(::unlink(socket.c_str()), 0);
                EXPECT_TRUE(eventually([&] { return terminalReadsSecret(self); }, 20s));
                // The server ends while its client is in front: nothing to read, nothing breaks.
                ASSERT_EQ(::kill(std::stoi(server.output), SIGKILL), 0);
                EXPECT_TRUE(eventually([&] { return !terminalReadsSecret(self); }, 20s));
            }
        }
        c.stop();
    }
}

class SecureInputLive : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (scripts/with-test-services.sh)";
        probe = openSecureInputProbe();
        ASSERT_TRUE(probe);
        c = xcb_connect(nullptr, nullptr);
        ASSERT_FALSE(xcb_connection_has_error(c));
        screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    }
    void TearDown() override {
        if (c) {
            // Focus as the display had it: following the pointer.
            xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_CURRENT_TIME);
            testing::disconnectWhenDone(c);
        }
    }
    xcb_grab_status_t grab(xcb_window_t window) {
        auto* reply = xcb_grab_keyboard_reply(
            c, xcb_grab_keyboard(c, 0, window, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
        const auto status = reply ? xcb_grab_status_t(reply->status) : XCB_GRAB_STATUS_NOT_VIEWABLE;
        std::free(reply);
        return status;
    }
    void sync() { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

    std::shared_ptr<SecureInputProbe> probe;
    xcb_connection_t* c = nullptr;
    xcb_screen_t* screen = nullptr;
};

TEST_F(SecureInputLive, AnotherClientsKeyboardGrabIsSecureAndTheProbeNeverTakesIt) {
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 10, 10, 100, 50, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_map_window(c, window);
    sync();
    EXPECT_FALSE(probe->keyboardGrabbed());
    // Asking took nothing: the prompt gets the keyboard, and holding it makes typing secure.
    ASSERT_EQ(grab(window), XCB_GRAB_STATUS_SUCCESS);
    EXPECT_TRUE(probe->keyboardGrabbed());
    EXPECT_TRUE(probe->secure());
    EXPECT_TRUE(probe->keyboardGrabbed());  // asking again changes nothing either
    xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
    sync();
    EXPECT_FALSE(probe->keyboardGrabbed());
    // A grab ends with its window too.
    ASSERT_EQ(grab(window), XCB_GRAB_STATUS_SUCCESS);
    xcb_unmap_window(c, window);
    sync();
    EXPECT_FALSE(probe->keyboardGrabbed());
    xcb_destroy_window(c, window);
    sync();
}

// A hot key of this process held down activates its grab: that is not another program's prompt. The same
// chord grabbed by another client is.
TEST_F(SecureInputLive, OurOwnHotKeysGrabIsNotSecureInputAnotherClientsIs) {
    auto hotkeys = openGlobalHotkeys();
    ASSERT_TRUE(hotkeys);
    std::atomic<int> fired{0};
    hotkeys->setHandler([&](int) { ++fired; });
    ASSERT_TRUE(hotkeys->registerHotkey(1, KeyChord{0, KeyChord::control | KeyChord::command}).ok());  // a
    // Another client's passive grab of Ctrl+Super+B (every lock variant, as ours).
    xcb_keycode_t b = 0;
    {
        const auto out = testing::runCommand({"xmodmap", "-pke"}).output;
        const auto at = out.find(" = b B");
        ASSERT_NE(at, std::string::npos);
        b = static_cast<xcb_keycode_t>(std::stoi(out.substr(out.rfind("keycode", at) + 7)));
    }
    for (const int locks : {0, int(XCB_MOD_MASK_LOCK), int(XCB_MOD_MASK_2), int(XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2)})
        xcb_grab_key(c, 1, screen->root, static_cast<std::uint16_t>(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_4 | locks), b,
                     XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    sync();
    struct Case {
        const char* name;
        const char* key;
        bool secure;
    };
    for (const Case& k : {Case{"ours", "a", false}, Case{"another client's", "b", true}}) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(testing::runCommand({"xdotool", "keydown", "ctrl", "keydown", "super", "keydown", k.key}).exitCode, 0);
        // The press has reached the server: the grab is active now (whether or not the hot keys' thread
        // has read it yet), and stays until the key goes up, also when the modifiers go up first.
        EXPECT_EQ(probe->keyboardGrabbed(), k.secure);
        if (!k.secure) {
            ASSERT_TRUE(eventually([&] { return fired == 1; }, 10s));
        }
        ASSERT_EQ(testing::runCommand({"xdotool", "keyup", "super", "keyup", "ctrl"}).exitCode, 0);
        EXPECT_EQ(probe->keyboardGrabbed(), k.secure);
        ASSERT_EQ(testing::runCommand({"xdotool", "keyup", k.key}).exitCode, 0);
        EXPECT_TRUE(eventually([&] { return !probe->keyboardGrabbed(); }, 10s));
    }
    xcb_ungrab_key(c, XCB_GRAB_ANY, screen->root, XCB_MOD_MASK_ANY);
    sync();
}

TEST_F(SecureInputLive, AFocusedXtermIsSecureWhileItsShellReadsWithoutEcho) {
    // `read -s` reads the secret; the plain `read` after it shows what is typed again.
    auto xterm = testing::ChildProcess::start(
        {"xterm", "-geometry", "40x5+50+50", "-e", "bash", "-c", "read -s secret; echo; read plain; sleep 30"});
    ASSERT_TRUE(xterm);
    const auto pid = static_cast<std::uint32_t>(xterm->pid());
    // Its top-level window, by the _NET_WM_PID xterm sets.
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 11, "_NET_WM_PID"), nullptr);
    ASSERT_TRUE(atom);
    const xcb_atom_t pidAtom = atom->atom;
    std::free(atom);
    xcb_window_t terminal = XCB_NONE;
    ASSERT_TRUE(eventually([&] {
        auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, screen->root), nullptr);
        if (!tree) return false;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && terminal == XCB_NONE; ++i) {
            auto* p = xcb_get_property_reply(c, xcb_get_property(c, 0, children[i], pidAtom, XCB_ATOM_CARDINAL, 0, 1),
                                             nullptr);
            auto* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
            if (p && a && a->map_state == XCB_MAP_STATE_VIEWABLE && xcb_get_property_value_length(p) == 4 &&
                *static_cast<std::uint32_t*>(xcb_get_property_value(p)) == pid)
                terminal = children[i];
            std::free(p);
            std::free(a);
        }
        std::free(tree);
        return terminal != XCB_NONE;
    }, 10s));
    // Without the focus it is not the terminal typed into. The pointer goes to a far corner first: with the
    // focus on the pointer's root, a pointer left over the terminal by an earlier test would focus it.
    xcb_warp_pointer(c, XCB_NONE, screen->root, 0, 0, 0, 0, static_cast<std::int16_t>(screen->width_in_pixels - 1),
                     static_cast<std::int16_t>(screen->height_in_pixels - 1));
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, screen->root, XCB_CURRENT_TIME);
    sync();
    ASSERT_TRUE(eventually([&] { return terminalReadsSecret(static_cast<std::int32_t>(pid)); }, 10s));
    EXPECT_FALSE(probe->focusedTerminalReadsSecret());
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, terminal, XCB_CURRENT_TIME);
    sync();
    EXPECT_TRUE(probe->focusedTerminalReadsSecret());
    EXPECT_TRUE(probe->secure());
    // Typed as a user would (XTEST, to the focus): xterm ignores keys sent to it by other clients.
    ASSERT_EQ(testing::runCommand({"xdotool", "type", "hunter2"}).exitCode, 0);
    EXPECT_TRUE(probe->focusedTerminalReadsSecret());
    ASSERT_EQ(testing::runCommand({"xdotool", "key", "Return"}).exitCode, 0);
    EXPECT_TRUE(eventually([&] { return !probe->focusedTerminalReadsSecret(); }, 10s));
    EXPECT_FALSE(probe->secure());
}

}  // namespace
}  // namespace korvanto
