// The capture engine against the test display (Xvfb, no window manager): a small X client of the test
// paints windows in known colours; ffprobe and ffmpeg judge the files the engine makes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "core/assembly/Assembler.h"
#include "core/capture/CaptureEngine.h"
#include "core/session/Manifest.h"
#include "platform/media/MovieWriter.h"
#include "core/capture/tests/live/PaintingClient.h"
#include "core/capture/tests/live/StartTiming.h"
#include "testsupport/DesktopSession.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using korvanto::testing::eventually;
using korvanto::testing::openedAheadUse;
using korvanto::testing::probeMedia;
using korvanto::testing::runCommand;
using korvanto::testing::TempDir;

CaptureOptions silentOptions(CaptureTarget target = CaptureTarget::display()) {
    CaptureOptions options;
    options.target = target;
    options.systemAudio = false;
    options.showsCursor = false;
    options.assembleTracksFile = false;
    return options;
}

double durationOf(const nlohmann::json& probe) { return std::stod(probe["format"]["duration"].get<std::string>()); }

const nlohmann::json* videoStream(const nlohmann::json& probe) {
    for (const auto& s : probe["streams"])
        if (s["codec_type"] == "video") return &s;
    return nullptr;
}

// Presentation times (seconds) of every video frame of a file.
std::vector<double> frameTimes(const fs::path& file) {
    auto r = runCommand({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time",
                         "-of", "csv=p=0", file.string()});
    std::vector<double> times;
    std::size_t at = 0;
    while (at < r.output.size()) {
        std::size_t end = r.output.find('\n', at);
        if (end == std::string::npos) end = r.output.size();
        const std::string line = r.output.substr(at, end - at);
        if (!line.empty()) times.push_back(std::stod(line));
        at = end + 1;
    }
    std::sort(times.begin(), times.end());
    return times;
}

// The RGB colour at (x, y) of the decoded frame shown at `seconds`.
std::uint32_t decodedColourAt(const fs::path& file, double seconds, int x, int y) {
    auto r = runCommand({"ffmpeg", "-v", "error", "-ss", std::to_string(seconds), "-i", file.string(), "-frames:v",
                         "1", "-vf", "crop=2:2:" + std::to_string(x) + ":" + std::to_string(y), "-f", "rawvideo",
                         "-pix_fmt", "rgb24", "-"});
    if (r.output.size() < 3) return 0xFFFFFFFF;
    auto b = reinterpret_cast<const unsigned char*>(r.output.data());
    return (std::uint32_t(b[0]) << 16) | (std::uint32_t(b[1]) << 8) | b[2];
}

// The RGB colour at (x, y) of every decoded frame, in presentation order.
std::vector<std::uint32_t> decodedColours(const fs::path& file, int x, int y) {
    auto r = runCommand({"ffmpeg", "-v", "error", "-i", file.string(), "-fps_mode", "passthrough", "-vf",
                         "crop=2:2:" + std::to_string(x) + ":" + std::to_string(y), "-f", "rawvideo", "-pix_fmt",
                         "rgb24", "-"});
    std::vector<std::uint32_t> colours;
    const auto* b = reinterpret_cast<const unsigned char*>(r.output.data());
    for (std::size_t at = 0; at + 12 <= r.output.size(); at += 12)
        colours.push_back((std::uint32_t(b[at]) << 16) | (std::uint32_t(b[at + 1]) << 8) | b[at + 2]);
    return colours;
}

bool near(std::uint32_t got, std::uint32_t want) {
    for (int shift : {16, 8, 0})
        if (std::abs(int((got >> shift) & 0xFF) - int((want >> shift) & 0xFF)) > 48) return false;
    return true;
}

double originSeconds(const fs::path& dir) {
    auto manifest = Manifest::load(dir);
    if (!manifest || !manifest->hostOrigin) return NAN;
    return double(manifest->hostOrigin->value) / manifest->hostOrigin->timescale;
}

// The engine's account of the screen's ticks, from its manifest note
// "screen ticks: asked A, captured C, skipped S, dropped D; new pictures P".
struct Ticks {
    long long asked = -1, captured = -1, skipped = -1, dropped = -1, pictures = -1;
};

Ticks ticksOf(const fs::path& dir) {
    Ticks t;
    auto manifest = Manifest::load(dir);
    if (!manifest) return t;
    for (const auto& note : manifest->notes)
        if (note.rfind("screen ticks: ", 0) == 0)
            std::sscanf(note.c_str(), "screen ticks: asked %lld, captured %lld, skipped %lld, dropped %lld; new pictures %lld",
                        &t.asked, &t.captured, &t.skipped, &t.dropped, &t.pictures);
    return t;
}

// Gaps between consecutive frame times.
std::vector<double> gapsOf(const std::vector<double>& times) {
    std::vector<double> gaps;
    for (std::size_t i = 1; i < times.size(); ++i) gaps.push_back(times[i] - times[i - 1]);
    return gaps;
}

// The widest gap a busy machine explains: the ticks the engine says it missed (skipped while the capture
// thread was held back, or dropped on the way to the encoder) leave at most that many periods empty, and
// a frame may come a few periods late besides. A gap wider than that is a still stretch of the engine's
// own making.
double widestExplainedGap(const Ticks& ticks, double period) {
    return double(std::max(0LL, ticks.skipped) + std::max(0LL, ticks.dropped) + 4) * period;
}

double median(std::vector<double> values) {
    if (values.empty()) return NAN;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

class CaptureEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY (run under scripts/with-test-services.sh)";
    }
    TempDir temp;
};

TEST_F(CaptureEngineTest, DisplayCaptureOfFiveSecondsGivesAMixedFileOfThatLengthWithTheColoursOfEachMoment) {
    PaintingClient client;
    // The window is redrawn every 10 ms (so every frame of the stream carries a new picture); once the
    // recording runs it changes colour every second of recording time.
    const xcb_window_t w = client.createWindow(200, 200, 300, 200, 0x000000);
    client.animate(w, 0, 0x000000);

    CaptureEngine engine;
    const fs::path dir = temp / "display";
    CaptureOptions options = silentOptions();
    ASSERT_FALSE(engine.start(dir, options));
    const double origin = originSeconds(dir);
    ASSERT_TRUE(std::isfinite(origin));
    client.animate(w, 1.0, 0, origin);
    EXPECT_EQ(engine.outputSize(), (Size{1920, 1080}));
    std::this_thread::sleep_for(5s);
    // A busy machine may wake the test late: the recording lasts until the stop instant it is given.
    const MediaTime stopAt = hostNow();
    const double recorded = stopAt.seconds() - origin;
    EXPECT_GE(recorded, 5.0);
    const CaptureStopResult result = engine.stop(stopAt, true);
    client.stopAnimation();

    ASSERT_TRUE(result.mixed);
    EXPECT_FALSE(result.tracks);  // not asked for, and mixing worked
    EXPECT_NEAR(engine.expectedSeconds(), recorded, 0.2);
    auto probe = probeMedia(*result.mixed);
    ASSERT_TRUE(probe);
    EXPECT_NEAR(durationOf(*probe), recorded, 0.2);
    const auto* video = videoStream(*probe);
    ASSERT_TRUE(video);
    EXPECT_EQ((*video)["width"], 1920);
    EXPECT_EQ((*video)["height"], 1080);
    // However busy the machine, the file holds every picture the screen delivered and the engine did not
    // drop (give or take the frames at the cut), the ticks add up, and frames are neither bunched nor
    // far apart: late ticks are skipped, never made up in a burst.
    const Ticks ticks = ticksOf(dir);
    ASSERT_GE(ticks.asked, 0) << "no tick note";
    EXPECT_EQ(ticks.asked, ticks.captured + ticks.skipped);
    EXPECT_GT(ticks.captured, 0);
    // Pictures before the origin are dropped by design (counted as paused); the cut adds a closing frame.
    const int frames = std::stoi((*video)["nb_read_packets"].get<std::string>());
    auto manifest = Manifest::load(dir);
    ASSERT_TRUE(manifest && !manifest->stats.empty());
    EXPECT_NEAR(frames, ticks.pictures - ticks.dropped - manifest->stats[0].droppedPaused, 3);
    const auto gaps = gapsOf(frameTimes(*result.mixed));
    ASSERT_FALSE(gaps.empty());
    const double period = 1.0 / 30;
    EXPECT_GE(*std::min_element(gaps.begin(), gaps.end()), period / 2 - 0.002);
    // The usual distance is at least one period (a stream that makes up late ticks in bursts has a
    // shorter one); a machine busy enough may hold the capture thread back, but only for the ticks the
    // engine counted as missed.
    EXPECT_GE(median(gaps), period - period / 4);
    EXPECT_LE(*std::max_element(gaps.begin(), gaps.end()), widestExplainedGap(ticks, period))
        << "ticks asked " << ticks.asked << ", skipped " << ticks.skipped << ", dropped " << ticks.dropped;

    // Frames match their stamps: each frame stamped well inside a second of recording shows the colour
    // painted in that second (a late tick shows a later picture with a later stamp, never an old one).
    const auto times = frameTimes(*result.mixed);
    const auto colours = decodedColours(*result.mixed, 350, 300);
    ASSERT_EQ(colours.size(), times.size());
    int judged = 0;
    for (std::size_t i = 0; i < times.size(); ++i) {
        const double within = times[i] - std::floor(times[i]);
        if (times[i] < 1 || within < 0.2 || within > 0.8) continue;
        ++judged;
        EXPECT_TRUE(near(colours[i], PaintingClient::colourAt(times[i], 1.0)))
            << "frame at " << times[i] << " s: " << std::hex << colours[i] << " vs "
            << PaintingClient::colourAt(times[i], 1.0);
    }
    EXPECT_GE(judged, 4);
    EXPECT_EQ(manifest->state, "finished");
    client.destroy(w);
}

// Full-screen motion at 1080p30 (a test pattern repainted 60 times a second): the live encoder keeps up,
// growing its threads when the pictures come faster than it codes them, and the write queue drops none.
// A machine too busy to give the recording its processor time shows in the engine's own tick account
// (ticks skipped while the capture thread was held back, pictures dropped before the encoder): then the
// queue may drop too, but never before the encoder had every thread it can get.
TEST_F(CaptureEngineTest, FullScreenMotionAt1080p30LosesNoPictureInTheWriteQueue) {
    PaintingClient client;
    const xcb_window_t w = client.createWindow(0, 0, 1920, 1080, 0x000000);
    client.animatePattern(w, 1920, 1080, 60);

    CaptureEngine engine;
    const fs::path dir = temp / "motion";
    ASSERT_FALSE(engine.start(dir, silentOptions()));
    ASSERT_EQ(engine.outputSize(), (Size{1920, 1080}));
    std::this_thread::sleep_for(4s);
    engine.stop(std::nullopt, false);
    client.stopAnimation();

    auto manifest = Manifest::load(dir);
    ASSERT_TRUE(manifest && !manifest->stats.empty());
    const TrackStats& video = manifest->stats[0];
    std::string notes;
    int firstDropThreads = -1;
    for (const auto& note : manifest->notes) {
        notes += "\n  " + note;
        std::sscanf(note.c_str(), "video queue full: first picture dropped at %*f s, the encoder at %d threads",
                    &firstDropThreads);
    }
    std::ifstream loadFile("/proc/loadavg");
    std::string load;
    std::getline(loadFile, load);
    notes += "\n  load average " + load;
    const Ticks ticks = ticksOf(dir);
    ASSERT_GE(ticks.asked, 0) << "no tick note";
    const bool heldBack = ticks.skipped > 0 || ticks.dropped > 0;
    if (!heldBack) {
        EXPECT_EQ(video.queueDropped, 0) << notes;
    }
    if (video.queueDropped > 0) {
        EXPECT_GE(firstDropThreads, std::min(8, liveEncoderMostThreads(usableCores()))) << notes;
    }
    EXPECT_GE(video.written + video.queueDropped, 90) << notes;  // 4 s at 30 a second, less missed ticks
    client.destroy(w);
}

TEST_F(CaptureEngineTest, WindowCaptureShowsTheWindowsOwnPixelsAndAnAreaGivesItsSize) {
    PaintingClient client;
    const xcb_window_t recorded = client.createWindow(100, 100, 320, 240, 0x00FF00);
    const xcb_window_t cover = client.createWindow(100, 100, 160, 240, 0xFF0000);  // over its left half
    client.animate(recorded, 0, 0x00FF00);

    {
        CaptureEngine engine;
        const fs::path dir = temp / "window";
        ASSERT_FALSE(engine.start(dir, silentOptions(CaptureTarget::ofWindow(recorded))));
        EXPECT_EQ(engine.outputSize(), (Size{320, 240}));
        std::this_thread::sleep_for(1500ms);
        auto result = engine.stop(std::nullopt, true);
        ASSERT_TRUE(result.mixed);
        // Left half (under the cover) and right half both show the window's own green.
        EXPECT_TRUE(near(decodedColourAt(*result.mixed, 0.7, 40, 120), 0x00FF00));
        EXPECT_TRUE(near(decodedColourAt(*result.mixed, 0.7, 280, 120), 0x00FF00));
    }
    {
        CaptureEngine engine;
        const fs::path dir = temp / "area";
        ASSERT_FALSE(engine.start(dir, silentOptions(CaptureTarget::ofArea({40, 60, 640, 360}))));
        EXPECT_EQ(engine.outputSize(), (Size{640, 360}));
        std::this_thread::sleep_for(1500ms);
        auto result = engine.stop(std::nullopt, true);
        ASSERT_TRUE(result.mixed);
        auto probe = probeMedia(*result.mixed);
        ASSERT_TRUE(probe);
        const auto* video = videoStream(*probe);
        ASSERT_TRUE(video);
        EXPECT_EQ((*video)["width"], 640);
        EXPECT_EQ((*video)["height"], 360);
        // The cover's red lies at (100, 100) of the screen: (60, 40) in the area.
        EXPECT_TRUE(near(decodedColourAt(*result.mixed, 0.7, 90, 70), 0xFF0000));
    }
    client.stopAnimation();
    client.destroy(cover);
    client.destroy(recorded);
}

// A window marked never to be recorded (the application's overlays) lies over a recorded area: no
// decoded frame shows it, the animated window below it shows through.
TEST_F(CaptureEngineTest, AWindowMarkedNeverToBeRecordedIsInNoDecodedFrame) {
    PaintingClient client;
    const xcb_window_t below = client.createWindow(60, 60, 400, 300, 0x00FF00);
    client.animate(below, 0, 0x00FF00);
    const xcb_window_t overlay = client.createWindow(160, 120, 200, 160, 0xFF00FF, 0);

    CaptureEngine engine;
    const fs::path dir = temp / "marked";
    ASSERT_FALSE(engine.start(dir, silentOptions(CaptureTarget::ofArea({40, 40, 480, 320}))));
    std::this_thread::sleep_for(1500ms);
    auto result = engine.stop(std::nullopt, true);
    ASSERT_TRUE(result.mixed);
    client.stopAnimation();

    // Every frame of the overlay's place (120, 80 in the area), decoded.
    auto r = runCommand({"ffmpeg", "-v", "error", "-i", result.mixed->string(), "-vf", "crop=200:160:120:80",
                         "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    const std::size_t frameBytes = 200 * 160 * 3;
    ASSERT_GE(r.output.size(), frameBytes * 10);
    const auto* bytes = reinterpret_cast<const unsigned char*>(r.output.data());
    const std::size_t frames = r.output.size() / frameBytes;
    std::size_t magenta = 0;
    for (std::size_t i = 0; i < frames * 200 * 160; ++i) {
        const auto* p = bytes + i * 3;
        if (p[0] > 160 && p[1] < 96 && p[2] > 160) ++magenta;
    }
    EXPECT_EQ(magenta, 0u) << "of " << frames << " frames";
    // The last frames show the green window under the overlay.
    const auto* last = bytes + (frames - 1) * frameBytes + (80 * 200 + 100) * 3;
    EXPECT_TRUE(near((std::uint32_t(last[0]) << 16) | (std::uint32_t(last[1]) << 8) | last[2], 0x00FF00));
    client.destroy(overlay);
    client.destroy(below);
}

// A still screen writes about as many pictures with a marked window on it (the panel while recording)
// as without one: the part files' frames are counted.
TEST_F(CaptureEngineTest, AStillScreenWritesAsFewFramesWithAMarkedWindowAsWithout) {
    PaintingClient client;
    const xcb_window_t below = client.createWindow(60, 60, 400, 300, 0x00FF00);
    auto partFrames = [](const fs::path& dir) {
        std::size_t frames = 0;
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().filename().string().rfind("part-", 0) == 0) frames += frameTimes(entry.path()).size();
        return frames;
    };
    std::size_t counted[2] = {0, 0};
    for (const bool marked : {false, true}) {
        const xcb_window_t overlay = marked ? client.createWindow(160, 120, 200, 160, 0xFF00FF, 0) : XCB_NONE;
        CaptureEngine engine;
        const fs::path dir = temp / (marked ? "still-marked" : "still");
        ASSERT_FALSE(engine.start(dir, silentOptions(CaptureTarget::ofArea({40, 40, 480, 320}))));
        std::this_thread::sleep_for(3s);
        auto result = engine.stop(std::nullopt, false);
        counted[marked] = partFrames(dir);
        if (overlay != XCB_NONE) client.destroy(overlay);
    }
    EXPECT_GT(counted[0], 0u);
    // 90 pictures at 30 per second if each were written; a few when only changes are.
    EXPECT_LE(counted[1], counted[0] + 10) << "without a marked window " << counted[0];
    client.destroy(below);
}

TEST_F(CaptureEngineTest, APauseOfOneSecondIsCutOutWithoutAFrozenSecond) {
    PaintingClient client;
    const xcb_window_t w = client.createWindow(0, 0, 200, 200, 0x0000FF);
    client.animate(w, 0.25);
    CaptureEngine engine;
    const fs::path dir = temp / "paused";
    ASSERT_FALSE(engine.start(dir, silentOptions()));
    std::this_thread::sleep_for(2s);
    const MediaTime pausedAt = hostNow();
    engine.pause(pausedAt);
    EXPECT_TRUE(engine.isPaused());
    // Where the pause lies in the recording's time.
    const double cut = engine.recordedSeconds(pausedAt);
    std::this_thread::sleep_for(1s);
    const MediaTime resumedAt = hostNow();
    engine.resume(resumedAt);
    std::this_thread::sleep_for(2s);
    // About 4 s recorded: what a busy machine's late wake-ups made of the sleeps, less the pause.
    const MediaTime stopAt = hostNow();
    const double recorded = (stopAt - resumedAt).seconds() + cut;
    EXPECT_GE((resumedAt - pausedAt).seconds(), 1.0);
    auto result = engine.stop(stopAt, true);
    client.stopAnimation();
    ASSERT_TRUE(result.mixed);
    auto probe = probeMedia(*result.mixed);
    ASSERT_TRUE(probe);
    EXPECT_NEAR(durationOf(*probe), recorded, 0.25);
    EXPECT_NEAR(engine.expectedSeconds(), recorded, 0.25);
    const auto times = frameTimes(*result.mixed);
    ASSERT_GT(times.size(), 20u);
    // No still stretch where the pause was: a second left in would be a gap of a second across the cut;
    // there the frames are as close as elsewhere, a few periods on a busy machine.
    const auto after = std::upper_bound(times.begin(), times.end(), cut);
    ASSERT_TRUE(after != times.begin() && after != times.end()) << "no frames on both sides of " << cut << " s";
    EXPECT_LT(*after - *(after - 1), 0.75) << "across the cut at " << cut << " s";
    const auto gaps = gapsOf(times);
    const auto widest = std::max_element(gaps.begin(), gaps.end());
    const Ticks ticks = ticksOf(dir);
    EXPECT_LE(*widest, widestExplainedGap(ticks, 1.0 / 30))
        << "after the frame at " << times[std::size_t(widest - gaps.begin())] << " s; ticks asked " << ticks.asked
        << ", skipped " << ticks.skipped << ", dropped " << ticks.dropped;
    client.destroy(w);
}

TEST_F(CaptureEngineTest, TwoEnginesOpenedTogetherBeginAtTheSameInstant) {
    PaintingClient client;
    const xcb_window_t w = client.createWindow(600, 600, 100, 100, 0xFFFF00);
    client.animate(w, 0.5);
    CaptureEngine first, second;
    CaptureOptions options = silentOptions();
    options.startGated = true;
    std::optional<CaptureStartFailure> failures[2];
    std::thread a([&] { failures[0] = first.start(temp / "one", options); });
    std::thread b([&] { failures[1] = second.start(temp / "two", options); });
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while ((!first.startGate()->ready() || !second.startGate()->ready()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(first.startGate()->ready() && second.startGate()->ready());
    const double instant = hostNowSeconds() + 0.3;
    first.startGate()->open(instant);
    second.startGate()->open(instant);
    a.join();
    b.join();
    ASSERT_FALSE(failures[0]);
    ASSERT_FALSE(failures[1]);
    std::this_thread::sleep_for(1500ms);
    auto one = first.stop(std::nullopt, true);
    auto two = second.stop(std::nullopt, true);
    client.stopAnimation();
    ASSERT_TRUE(one.mixed && two.mixed);
    EXPECT_NEAR(originSeconds(temp / "one"), instant, 1e-6);
    EXPECT_NEAR(originSeconds(temp / "two"), instant, 1e-6);
    // Both pictures start at the origin.
    const auto t1 = frameTimes(*one.mixed), t2 = frameTimes(*two.mixed);
    ASSERT_FALSE(t1.empty() || t2.empty());
    EXPECT_LT(std::abs(t1.front() - t2.front()), 1.0 / 30);
    EXPECT_LT(t1.front(), 1.0 / 30);
    client.destroy(w);
}

TEST_F(CaptureEngineTest, AWindowClosedWhileRecordedIsReportedGoneAndTheRecordingKeepsWhatWasWritten) {
    PaintingClient client;
    const xcb_window_t w = client.createWindow(300, 300, 240, 160, 0x00FFFF);
    client.animate(w, 0, 0x00FFFF);
    CaptureEngine engine;
    const fs::path dir = temp / "closed";
    ASSERT_FALSE(engine.start(dir, silentOptions(CaptureTarget::ofWindow(w))));
    std::this_thread::sleep_for(1s);
    client.stopAnimation();
    client.destroy(w);
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (!engine.streamError() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(engine.streamError());
    EXPECT_NE(engine.streamError()->find("gone"), std::string::npos);
    EXPECT_EQ(CaptureEngine::windowState(w), WindowState::gone);
    std::this_thread::sleep_for(500ms);
    auto result = engine.stop(std::nullopt, true);
    ASSERT_TRUE(result.mixed);
    auto probe = probeMedia(*result.mixed);
    ASSERT_TRUE(probe);
    EXPECT_NEAR(durationOf(*probe), 1.5, 0.3);
    EXPECT_TRUE(near(decodedColourAt(*result.mixed, 0.5, 120, 80), 0x00FFFF));
}

// A terminal window, minimised or moved to another desktop and brought back while it is recorded, then
// closed: the file is black while the window is away, shows the window again after, and keeps its last
// picture from the close to the stop. Under each window manager users run: openbox unmaps a window it
// keeps away, mutter keeps it mapped (iconic), and KWin with its compositor keeps a window of another
// desktop mapped in the normal state.
TEST_F(CaptureEngineTest, AWindowKeptAwayIsBlackInTheFileUntilItComesBackAndAClosedOneKeepsItsLastPicture) {
    for (const char* program : {"openbox", "mutter", "kwin_x11", "xterm", "xdotool"})
        if (runCommand({"sh", "-c", std::string("command -v ") + program}).exitCode != 0)
            GTEST_SKIP() << program << " is not installed";
    enum class Away { minimised, otherDesktop };
    struct Case {
        const char* manager;
        Away away;
    };
    const Case cases[] = {
        {"openbox", Away::minimised},       {"openbox", Away::otherDesktop},
        {"mutter", Away::minimised},        {"mutter", Away::otherDesktop},
        {"kwin", Away::minimised},          {"kwin", Away::otherDesktop},
        {"kwin --compositor=off", Away::otherDesktop},
    };
    for (const Case& c : cases) {
        const bool minimising = c.away == Away::minimised;
        SCOPED_TRACE(std::string(c.manager) + (minimising ? ", minimised" : ", on another desktop"));
        testing::DesktopSession desktop(c.manager);
        ASSERT_EQ(desktop.error(), "");
        ASSERT_EQ(runCommand({"xdotool", "set_num_desktops", "2"}).exitCode, 0);
        auto terminal = testing::ChildProcess::start(
            {"xterm", "-T", "Watched", "-bg", "#00ffff", "-geometry", "40x10+100+100", "-e", "sleep", "60"});
        ASSERT_TRUE(terminal);
        xcb_window_t w = 0;
        ASSERT_TRUE(eventually([&] {
            const auto found = runCommand({"xdotool", "search", "--onlyvisible", "--name", "^Watched$"});
            if (found.exitCode != 0 || found.output.empty()) return false;
            w = xcb_window_t(std::stoul(found.output));
            return CaptureEngine::windowState(w) == WindowState::visible;
        }, 20s));
        const auto id = std::to_string(w);

        CaptureEngine engine;
        const fs::path dir = temp / (std::string("away-") + c.manager + (minimising ? "-minimised" : "-desktop"));
        ASSERT_FALSE(engine.start(dir, silentOptions(CaptureTarget::ofWindow(w))));
        const Size size = engine.outputSize();
        // Away from the text and the text cursor at the top left: the terminal's background.
        const int x = size.width - 20, y = size.height - 20;
        std::this_thread::sleep_for(1s);
        ASSERT_EQ(runCommand(minimising ? std::vector<std::string>{"xdotool", "windowminimize", id}
                                        : std::vector<std::string>{"xdotool", "set_desktop_for_window", id, "1"})
                      .exitCode,
                  0);
        ASSERT_TRUE(eventually([&] { return CaptureEngine::windowState(w) == WindowState::offScreen; }, 10s));
        const double away = hostNowSeconds();
        std::this_thread::sleep_for(1500ms);
        const double returning = hostNowSeconds();
        if (!minimising) {
            ASSERT_EQ(runCommand({"xdotool", "set_desktop_for_window", id, "0"}).exitCode, 0);
        }
        ASSERT_EQ(runCommand({"xdotool", "windowactivate", id}).exitCode, 0);
        ASSERT_TRUE(eventually([&] { return CaptureEngine::windowState(w) == WindowState::visible; }, 10s));
        std::this_thread::sleep_for(1s);
        terminal.reset();
        ASSERT_TRUE(eventually([&] { return engine.streamError().has_value(); }, 10s));
        std::this_thread::sleep_for(1s);
        auto result = engine.stop(std::nullopt, true);
        ASSERT_TRUE(result.mixed);
        EXPECT_FALSE(engine.streamError()->empty());

        // The frames in order: the background, black, the background again, which the last frame still
        // shows.
        std::string runs;
        const auto colours = decodedColours(*result.mixed, x, y);
        for (const std::uint32_t colour : colours) {
            const char kind = near(colour, 0x00FFFF) ? 'C' : near(colour, 0x000000) ? 'K' : '?';
            if (kind != '?' && (runs.empty() || runs.back() != kind)) runs += kind;
        }
        EXPECT_EQ(runs, "CKC");
        ASSERT_FALSE(colours.empty());
        EXPECT_TRUE(near(colours.back(), 0x00FFFF)) << std::hex << colours.back();
        // Black in the middle of the time the window was away: no picture of it frozen there. The file
        // holds a picture only when it changes, so the one shown then is the last one that began before.
        const double middle = (away + returning) / 2 - originSeconds(dir);
        const auto times = frameTimes(*result.mixed);
        ASSERT_EQ(times.size(), colours.size());
        std::ostringstream frames;
        std::optional<std::uint32_t> shown;
        for (std::size_t i = 0; i < times.size(); ++i) {
            frames << times[i] << ":" << std::hex << colours[i] << std::dec << " ";
            if (times[i] <= middle) shown = colours[i];
        }
        ASSERT_TRUE(shown);
        EXPECT_TRUE(near(*shown, 0x000000)) << "at " << middle << " s of " << frames.str();
    }
}

TEST_F(CaptureEngineTest, StartErrorsAndAFailedStartLeaveNothingToRecoverAndTheEngineReusable) {
    CaptureEngine engine;
    struct Case {
        CaptureOptions options;
        CaptureError::Kind kind;
    };
    const Case cases[] = {
        {silentOptions(CaptureTarget::ofWindow(0x7FFFFFF0)), CaptureError::Kind::noWindow},
        {silentOptions(CaptureTarget::ofArea({5000, 5000, 100, 100})), CaptureError::Kind::areaTooSmall},
        {silentOptions(CaptureTarget::ofArea({10, 10, 3, 100})), CaptureError::Kind::areaTooSmall},
    };
    for (const auto& c : cases) {
        auto failure = engine.start(temp / "refused", c.options);
        ASSERT_TRUE(failure);
        ASSERT_TRUE(std::holds_alternative<CaptureError>(*failure));
        EXPECT_EQ(std::get<CaptureError>(*failure).kind, c.kind);
        EXPECT_FALSE(fs::exists(temp / "refused"));
    }
    {
        PaintingClient client;
        client.forceScreenSaver(true);
        auto failure = engine.start(temp / "refused", silentOptions());
        client.forceScreenSaver(false);
        ASSERT_TRUE(failure);
        EXPECT_EQ(std::get<CaptureError>(*failure).kind, CaptureError::Kind::screenLockedOrAsleep);
        EXPECT_FALSE(fs::exists(temp / "refused"));
    }
    {
        // No X server to reach.
        const std::string display = std::getenv("DISPLAY");
        ::setenv("DISPLAY", ":4711", 1);
        auto failure = engine.start(temp / "refused", silentOptions());
        ::setenv("DISPLAY", display.c_str(), 1);
        ASSERT_TRUE(failure);
        EXPECT_EQ(std::get<CaptureError>(*failure).kind, CaptureError::Kind::noDisplay);
    }
    CaptureOptions noRate = silentOptions();
    noRate.fps = 0;
    auto refusedRate = engine.start(temp / "refused", noRate);
    ASSERT_TRUE(refusedRate);
    EXPECT_EQ(std::get<CaptureError>(*refusedRate).kind, CaptureError::Kind::captureFailed);

    // A failure after the session was made: its files go, nothing is offered for recovery.
    const fs::path root = temp / "sessions";
    const fs::path dir = root / "first";
    engine.failNextStreamStartForTesting();
    ASSERT_TRUE(engine.start(dir, silentOptions()));
    EXPECT_FALSE(engine.isRunning());
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_TRUE(Assembler::unfinishedSessions(root).empty());

    // The same engine starts again, then refuses a second start while it records.
    ASSERT_FALSE(engine.start(dir, silentOptions()));
    auto again = engine.start(root / "other", silentOptions());
    ASSERT_TRUE(again);
    EXPECT_EQ(std::get<CaptureError>(*again).kind, CaptureError::Kind::alreadyRunning);
    std::this_thread::sleep_for(1s);
    auto result = engine.stop(std::nullopt, true);
    EXPECT_TRUE(result.mixed);
}

TEST_F(CaptureEngineTest, AStreamOpenedAheadIsAdoptedOnlyByAStartOfItsDisplayAtItsSettingsAndSize) {
    PaintingClient client;
    const xcb_window_t window = client.createWindow(100, 100, 200, 200, 0x00FF00);
    struct Case {
        const char* name;
        bool ahead;
        std::function<void(CaptureOptions&)> change;
        std::string use;
    };
    const Case cases[] = {
        {"defaults", true, [](CaptureOptions&) {}, "adopted"},
        {"nothing opened ahead", false, [](CaptureOptions&) {}, "none"},
        {"an area", true, [](CaptureOptions& o) { o.target = CaptureTarget::ofArea({0, 0, 400, 400}); },
         "dropped (another target)"},
        {"another rate", true, [](CaptureOptions& o) { o.fps = 15; }, "dropped (other settings)"},
        {"no pointer", true, [](CaptureOptions& o) { o.showsCursor = false; }, "dropped (other settings)"},
        {"narrower", true, [](CaptureOptions& o) { o.maxWidth = 320; }, "dropped (another size)"},
        {"an unknown display (the primary one)", true, [](CaptureOptions& o) { o.displayID = 0x7FFFFFF0; },
         "adopted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureEngine engine;
        if (c.ahead) engine.prepareAhead(std::nullopt);
        CaptureOptions options;
        options.systemAudio = false;
        options.assembleTracksFile = false;
        c.change(options);
        const fs::path dir = temp / c.name;
        ASSERT_FALSE(engine.start(dir, options));
        EXPECT_TRUE(eventually([&] { return engine.prerollFrames() >= 1; }, 10s));
        std::this_thread::sleep_for(500ms);  // the recording's length
        EXPECT_EQ(engine.outputSize().width == 320, c.use == "dropped (another size)");
        auto result = engine.stop(std::nullopt, true);
        ASSERT_TRUE(result.mixed);
        EXPECT_EQ(openedAheadUse(dir), c.use);
        // The adopted stream records what the screen shows, the window in its colour.
        if (c.use == "adopted") {
            EXPECT_TRUE(near(decodedColourAt(*result.mixed, 0, 200, 200), 0x00FF00));
        }
    }
    client.destroy(window);
}

// Records half a second with `engine` into `dir` (no sound, no tracks file) and tells what became of the
// stream opened ahead; the recording shows the screen, the green window at (200, 200).
std::string recordBrieflyFromAhead(CaptureEngine& engine, const fs::path& dir, CaptureOptions options) {
    options.systemAudio = false;
    options.assembleTracksFile = false;
    if (engine.start(dir, options)) return "start failed";
    EXPECT_TRUE(eventually([&] { return engine.prerollFrames() >= 1; }, 10s));
    std::this_thread::sleep_for(500ms);  // the recording's length
    auto result = engine.stop(std::nullopt, true);
    if (!result.mixed) return "nothing recorded";
    EXPECT_TRUE(near(decodedColourAt(*result.mixed, 0, 200, 200), 0x00FF00));
    return openedAheadUse(dir);
}

// Settings other than the defaults for a stream opened ahead: 60 pictures a second, no pointer.
CaptureOptions fastWithoutPointer() {
    CaptureOptions options;
    options.fps = 60;
    options.showsCursor = false;
    return options;
}

// The stream opened ahead follows the latest expectation that asks for another stream (the earlier one
// closed first), and a start with those settings adopts it.
TEST_F(CaptureEngineTest, AStreamOpenedAheadFollowsTheLatestExpectationAndIsAdoptedByItsStart) {
    PaintingClient client;
    const xcb_window_t window = client.createWindow(100, 100, 200, 200, 0x00FF00);
    const CaptureOptions fast = fastWithoutPointer();
    CaptureOptions area;
    area.target = CaptureTarget::ofArea({0, 0, 400, 400});
    area.fps = 15;
    struct Case {
        const char* name;
        std::vector<std::optional<CaptureOptions>> expectations;
        CaptureOptions start;
        std::string use;
    };
    const Case cases[] = {
        {"60 fps without the pointer", {fast}, fast, "adopted"},
        {"the defaults after an expectation change nothing", {fast, std::nullopt}, fast, "adopted"},
        {"the defaults, then an area", {std::nullopt, area}, area, "adopted"},
        {"an area replaced the first", {fast, area}, fast, "dropped (another target)"},
        {"back to the first", {fast, area, fast}, fast, "adopted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureEngine engine;
        std::optional<CaptureOptions> serves;
        for (const auto& expected : c.expectations) {
            engine.prepareAhead(expected);
            if (expected || !serves) serves = expected.value_or(CaptureOptions{});
            ASSERT_TRUE(eventually([&] { return engine.openedAheadFor() == serves; }, 20s));
        }
        EXPECT_EQ(recordBrieflyFromAhead(engine, temp / c.name, c.start), c.use);
    }
    client.destroy(window);
}

// A start that comes while the stream of an earlier expectation still opens and a newer one waits (the
// helper opens the defaults as it greets, and the application's expectation follows at once) waits for the
// newer one's stream and adopts it. Tried a few times: where the ahead thread is when the start comes
// varies.
TEST_F(CaptureEngineTest, AStartRightAfterANewerExpectationAdoptsItsStream) {
    PaintingClient client;
    const xcb_window_t window = client.createWindow(100, 100, 200, 200, 0x00FF00);
    const CaptureOptions fast = fastWithoutPointer();
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        CaptureEngine engine;
        engine.prepareAhead(std::nullopt);
        std::this_thread::sleep_for(std::chrono::milliseconds(attempt * 5));
        engine.prepareAhead(fast);
        EXPECT_EQ(recordBrieflyFromAhead(engine, temp / ("in a row " + std::to_string(attempt)), fast), "adopted");
    }
    client.destroy(window);
}

TEST_F(CaptureEngineTest, AudioTracksWithoutASourceAreFilledWithSilence) {
    PaintingClient client;
    const xcb_window_t w = client.createWindow(0, 400, 100, 100, 0xFF00FF);
    client.animate(w, 0.5);
    CaptureEngine engine;
    CaptureOptions options = silentOptions();
    options.systemAudio = true;
    options.assembleTracksFile = true;
    ASSERT_FALSE(engine.start(temp / "sound", options));
    std::this_thread::sleep_for(2s);
    auto result = engine.stop(std::nullopt, true);
    client.stopAnimation();
    ASSERT_TRUE(result.mixed && result.tracks);
    auto probe = probeMedia(*result.tracks);
    ASSERT_TRUE(probe);
    int audio = 0;
    for (const auto& s : (*probe)["streams"])
        if (s["codec_type"] == "audio") {
            ++audio;
            EXPECT_EQ(s["channels"], 2);
        }
    EXPECT_EQ(audio, 1);
    EXPECT_NEAR(durationOf(*probe), 2.0, 0.25);
    client.destroy(w);
}

TEST(CaptureEngineValuesTest, OutputSizeBitrateAndWriterSettings) {
    EXPECT_EQ(CaptureEngine::outputSizeFor(1440, 900, 2, 1920, std::nullopt), std::make_pair(1920, 1200));
    EXPECT_EQ(CaptureEngine::outputSizeFor(1920, 1080, 1, 1920, std::nullopt), std::make_pair(1920, 1080));
    EXPECT_EQ(CaptureEngine::outputSizeFor(1001, 501, 1, 1920, std::nullopt), std::make_pair(1000, 500));
    EXPECT_EQ(CaptureEngine::outputSizeFor(1920, 1080, 1, 1920, 720), std::make_pair(1280, 720));
    EXPECT_EQ(CaptureEngine::outputSizeFor(1, 1, 1, 1920, std::nullopt), std::make_pair(2, 2));
    EXPECT_EQ(CaptureEngine::videoBitrateFor(1280, 720, 30, std::nullopt), 2'000'000);
    EXPECT_EQ(CaptureEngine::videoBitrateFor(1920, 1080, 30, std::nullopt), 4'354'560);
    EXPECT_EQ(CaptureEngine::videoBitrateFor(1920, 1080, 30, 900'000), 900'000);

    CaptureOptions options;
    const WriterConfig config = CaptureEngine::writerConfigFor(options, 1920, 1080, {2});
    EXPECT_TRUE(config.realtime);
    EXPECT_TRUE(config.strictRateControl);
    EXPECT_EQ(config.fragmentInterval, 0.5);
    EXPECT_EQ(config.maxQueuedVideo, 60);
    EXPECT_EQ(config.ceilingHeadroomSeconds, 4);
    EXPECT_EQ(config.keyframeSeconds, 10);
    EXPECT_EQ(config.byteCeiling, 544'320);
    options.enforceSizeCeiling = false;
    EXPECT_FALSE(CaptureEngine::writerConfigFor(options, 1920, 1080, {}).byteCeiling);

    CaptureEngine idle;
    EXPECT_EQ(idle.outputSize(), (Size{0, 0}));
    EXPECT_EQ(idle.expectedSeconds(), 0);
    EXPECT_FALSE(idle.assemblyProgress());
    EXPECT_EQ(idle.startGateMaxWait(), 25);
    EXPECT_EQ(idle.micState(), "none");
    EXPECT_FALSE(idle.startGate()->ready());
    idle.pause(hostNow());
    EXPECT_TRUE(idle.isPaused());
    EXPECT_EQ(idle.stop(std::nullopt, true), CaptureStopResult{});
}

}  // namespace
}  // namespace korvanto
