// Recordable applications, window checks and sound checks on a real desktop: Xvfb with openbox, an
// xterm titled "Notes" and a tone played by paplay on the private sound server.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include <xcb/xcb.h>

#include "app/KorvantoApp/engines/AppSoundCheck.h"
#include "app/KorvantoApp/engines/LiveAppProbes.h"
#include "app/KorvantoApp/engines/RecordableApps.h"
#include "platform/desktop/DesktopEntries.h"
#include "platform/screen/ScreenSource.h"
#include "platform/sound/tests/SoundTestSupport.h"
#include "testsupport/DesktopSession.h"

namespace korvanto {
namespace {

using namespace std::chrono_literals;

bool haveProgram(const char* name) { return testing::runCommand({"sh", "-c", std::string("command -v ") + name}).exitCode == 0; }

// Whether a window manager announced itself on the root window.
bool windowManagerRuns() {
    return testing::runCommand({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).output.find("window id") !=
           std::string::npos;
}

class DesktopAppsLiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY") || !std::getenv("PULSE_SERVER"))
            GTEST_SKIP() << "run under scripts/with-test-services.sh";
        for (const char* p : {"openbox", "xterm", "xdotool", "xprop", "paplay"})
            if (!haveProgram(p)) GTEST_SKIP() << p << " is not installed";
        openbox = std::make_unique<testing::Child>(std::vector<std::string>{"openbox", "--sm-disable"});
        ASSERT_TRUE(testing::eventually(windowManagerRuns, 10s));
        auto source = openScreenSource();
        ASSERT_TRUE(source.ok());
        screen = std::move(source.value());
        server = SoundServer::connect("lumbrevix-test");
        ASSERT_NE(server, nullptr);
        xterm = std::make_unique<testing::Child>(
            std::vector<std::string>{"xterm", "-T", "Notes", "-geometry", "80x24+100+100", "-e", "sleep", "60"});
        ASSERT_TRUE(testing::eventually([&] { return notesWindow() != 0; }, 10s));
        tone = testing::makeTone(dir, 440, 20, 0.2);
        player = testing::playAs(tone, "TonePlayer", "test.tone");
        ASSERT_TRUE(testing::eventually([&] {
            auto apps = server->playingApps();
            return apps && std::any_of(apps->begin(), apps->end(), [](const SoundApp& a) { return a.appId == "test.tone"; });
        }, 10s)) << testing::runCommand({"pactl", "list", "sink-inputs"}).output;
    }
    void TearDown() override {
        player.reset();
        xterm.reset();
        if (openbox) openbox->kill(SIGTERM);
        // The tests after this one share the display and expect no window manager: nothing of its
        // properties may stay on the root window.
        testing::forgetWindowManager();
    }

    std::uint32_t notesWindow() {
        auto windows = screen->windows();
        if (!windows) return 0;
        for (const auto& w : *windows)
            if (w.title == "Notes" && w.visibility == WindowVisibility::visible) return w.id;
        return 0;
    }

    testing::TempDir dir;
    std::filesystem::path tone;
    std::unique_ptr<testing::Child> openbox, xterm, player;
    std::unique_ptr<ScreenSource> screen;
    std::unique_ptr<SoundServer> server;
};

TEST_F(DesktopAppsLiveTest, ListsTheTerminalAndThePlayerAndFollowsTheWindowsState) {
    const auto entries = DesktopEntryIndex::loadForUser();
    const auto apps = RecordableApps::liveAudioApps(screen.get(), server.get(), entries);
    auto find = [&](const std::string& id) -> const AudioApp* {
        for (const auto& a : apps)
            if (a.bundleID == id) return &a;
        return nullptr;
    };
    const AudioApp* terminal = find("xterm");
    ASSERT_TRUE(terminal) << "the window's program";
    EXPECT_EQ(terminal->name, "XTerm");
    EXPECT_EQ(terminal->pid, xterm->pid());
    const AudioApp* tonePlayer = find("test.tone");
    ASSERT_TRUE(tonePlayer) << "the stream's application id";
    EXPECT_EQ(tonePlayer->name, "TonePlayer");
    for (const auto& a : apps) EXPECT_FALSE(a.bundleID.starts_with("lumbrevix")) << a.bundleID;

    // The terminal's window is the front-most sample; the player plays.
    const auto samples = AppSoundCheck::liveWindows(*screen);
    ASSERT_FALSE(samples.empty());
    EXPECT_EQ(samples.front().bundleID, "xterm");
    const auto playing = AppSoundCheck::livePlaying(*server);
    EXPECT_NE(std::find(playing.begin(), playing.end(), "test.tone"), playing.end());
    const auto shown = AppSoundCheck::visibleApps(samples, samples.front().frame, AppSoundCheck::liveGrid);
    EXPECT_EQ(shown, std::vector<std::string>{"xterm"});

    // The same through the environment's probes: an area on the terminal's window shows the terminal.
    auto displays = screen->displays();
    ASSERT_TRUE(displays.ok() && !displays->empty());
    const auto& display = displays->front();
    const Rect frame = samples.front().frame;
    const SavedArea area{display.id, {frame.x - display.bounds.x + 10, frame.y - display.bounds.y + 10, 100, 100}};
    EXPECT_EQ(LiveAppProbes::appsShown(area), std::vector<std::string>{"xterm"});
    const auto heard = LiveAppProbes::appsPlayingSound();
    ASSERT_TRUE(heard);
    EXPECT_NE(std::find(heard->begin(), heard->end(), "test.tone"), heard->end());
    EXPECT_EQ(LiveAppProbes::appName("xterm"), "XTerm");

    // Minimised: off screen, and no longer a sample. Closed: gone.
    const std::uint32_t id = notesWindow();
    ASSERT_NE(id, 0u);
    ASSERT_EQ(testing::runCommand({"xdotool", "windowminimize", std::to_string(id)}).exitCode, 0);
    EXPECT_TRUE(testing::eventually([&] {
        auto w = screen->window(id);
        return w.ok() && w->visibility == WindowVisibility::offScreen;
    }, 3s));
    const auto hidden = AppSoundCheck::liveWindows(*screen);
    EXPECT_TRUE(std::none_of(hidden.begin(), hidden.end(), [](const WindowSample& s) { return s.bundleID == "xterm"; }));
    xterm->kill(SIGKILL);
    EXPECT_TRUE(testing::eventually([&] {
        auto w = screen->window(id);
        return w.ok() && w->visibility == WindowVisibility::gone;
    }, 3s));
}

}  // namespace
}  // namespace korvanto
