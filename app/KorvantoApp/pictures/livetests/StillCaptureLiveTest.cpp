// Stills of the test display (Xvfb, no window manager): windows of a small X client in known colours,
// pictures judged by their pixels and by ffprobe.
#include "app/KorvantoApp/pictures/StillCapture.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

#include "app/KorvantoApp/hotkeys/HotKeyCenter.h"
#include "app/KorvantoApp/pictures/PictureTimer.h"
#include "app/KorvantoApp/pictures/StillFiles.h"
#include "app/KorvantoApp/text/Localizer.h"
#include "platform/desktop/ScreenLockState.h"
#include "platform/desktop/tests/FakeLogind.h"
#include "platform/exec/Executor.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TestSupport.h"

namespace korvanto {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF;

class TestClient {
public:
    TestClient() : c_(xcb_connect(nullptr, nullptr)) { screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data; }
    ~TestClient() { xcb_disconnect(c_); }

    int width() const { return screen_->width_in_pixels; }
    int height() const { return screen_->height_in_pixels; }

    // An override-redirect window (placed where asked, with or without a window manager).
    xcb_window_t window(int x, int y, int w, int h, std::uint32_t colour) {
        const xcb_window_t id = xcb_generate_id(c_);
        const std::uint32_t values[] = {colour, 1};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, id, screen_->root, std::int16_t(x), std::int16_t(y),
                          std::uint16_t(w), std::uint16_t(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(c_, id);
        sync();
        return id;
    }
    void unmap(xcb_window_t w) {
        xcb_unmap_window(c_, w);
        sync();
    }
    void map(xcb_window_t w) {
        xcb_map_window(c_, w);
        sync();
    }
    void destroy(xcb_window_t w) {
        xcb_destroy_window(c_, w);
        sync();
    }
    void pointer(int x, int y) {
        xcb_warp_pointer(c_, XCB_NONE, screen_->root, 0, 0, 0, 0, std::int16_t(x), std::int16_t(y));
        sync();
    }
    void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

private:
    xcb_connection_t* c_;
    xcb_screen_t* screen_;
};

std::uint32_t pixel(const VideoFrame& picture, int x, int y) {
    const std::uint8_t* p = picture.planes[0].data() + static_cast<std::size_t>(y) * picture.strides[0] + x * 4;
    return std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

// Every pixel of the picture has `colour`.
bool uniform(const VideoFrame& picture, std::uint32_t colour) {
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            if (pixel(picture, x, y) != colour) return false;
        }
    }
    return true;
}

class StillCaptureLive : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
        Localizer::shared().setLanguage("et");
    }

    template <class T>
    T await(Task<T> task) {
        auto handle = spawn(std::move(task));
        EXPECT_TRUE(main->runUntil([&] { return handle.isDone(); }));
        if (handle.error()) std::rethrow_exception(handle.error());
        return handle.value();
    }

    std::shared_ptr<ManualExecutor> main = ManualExecutor::make(std::make_shared<SystemClock>());
    MainExecutor::Scope scope{main};
    TestClient client;
    testing::TempDir dir;
};

TEST_F(StillCaptureLive, DisplayWindowAndAreaPictures) {
    const auto red = client.window(100, 120, 200, 150, kRed);
    const auto green = client.window(150, 150, 200, 150, kGreen);  // covers part of the red one
    client.pointer(5, 5);

    StillCapture capture;
    const StillShot display = await(capture.captureStill({}));
    ASSERT_TRUE(display.picture);
    EXPECT_EQ(display.picture->width, client.width());
    EXPECT_EQ(display.picture->height, client.height());
    EXPECT_EQ(pixel(*display.picture, 110, 130), kRed);
    EXPECT_EQ(pixel(*display.picture, 200, 200), kGreen);
    EXPECT_EQ(display.scale, 1.0);

    // The window's own pixels, also where another window covers it.
    StillRequest windowRequest;
    windowRequest.windowID = red;
    const StillShot window = await(capture.captureStill(windowRequest));
    ASSERT_TRUE(window.picture);
    EXPECT_EQ(window.picture->width, 200);
    EXPECT_EQ(window.picture->height, 150);
    EXPECT_TRUE(uniform(*window.picture, kRed));

    // An area cut to its display, without the pointer even where the pointer stands.
    client.pointer(230, 220);
    StillRequest area;
    area.area = SavedArea{display.displayID, {160.4, 160, 100, 60}};
    area.showCursor = true;
    const StillShot inside = await(capture.captureStill(area));
    ASSERT_TRUE(inside.picture);
    EXPECT_EQ(inside.picture->width, 101);  // made integral outward
    EXPECT_EQ(inside.picture->height, 60);
    EXPECT_TRUE(uniform(*inside.picture, kGreen));
    // The same place as a display picture shows the pointer.
    StillRequest withCursor;
    withCursor.showCursor = true;
    const StillShot pointed = await(capture.captureStill(withCursor));
    bool pointerSeen = false;
    for (int y = 220; y < 236; ++y) {
        for (int x = 230; x < 246; ++x) pointerSeen = pointerSeen || pixel(*pointed.picture, x, y) != kGreen;
    }
    EXPECT_TRUE(pointerSeen);

    area.area = SavedArea{display.displayID, {double(client.width() - 10), 0, 50, 20}};
    const StillShot half = await(capture.captureStill(area));
    EXPECT_EQ(half.picture->width, 10);

    // Failures: an area off its display, a window that is gone.
    area.area = SavedArea{display.displayID, {double(client.width() + 5), 0, 50, 20}};
    StillCapture::ScreenshotOptions options;
    options.saveFolder = dir / "Pildid";
    options.baseName = "Kuvatõmmis 2026-12-16 10.00.00";
    auto off = await(capture.takeScreenshot(area, options));
    EXPECT_EQ(off.notice.text(), "Ala on ekraanist väljas.");
    EXPECT_FALSE(off.errorToast);
    EXPECT_FALSE(off.file);
    client.destroy(green);
    StillRequest gone;
    gone.windowID = green;
    auto closed = await(capture.takeScreenshot(gone, options));
    EXPECT_EQ(closed.notice.text(), "Akent ei leitud.");
    EXPECT_EQ(closed.errorToast, "Akent ei leitud.");
    options.fromMenu = false;  // the tools screenshot shows only the notice
    closed = await(capture.takeScreenshot(gone, options));
    EXPECT_FALSE(closed.errorToast);
    EXPECT_FALSE(fs::exists(dir / "Pildid"));  // nothing written after a failure
    client.destroy(red);
}

TEST_F(StillCaptureLive, ScreenshotsAreSavedBesideOthersNeverOverThem) {
    const auto blue = client.window(0, 0, 64, 48, kBlue);
    int shutters = 0;
    StillCapture capture;
    StillCapture::ScreenshotOptions options;
    options.saveFolder = dir / "Pildid";  // created on the way
    options.baseName = "Kuvatõmmis 2026-12-16 10.00.00";
    options.shutter = [&] { ++shutters; };

    auto first = await(capture.takeScreenshot({}, options));
    ASSERT_TRUE(first.file);
    EXPECT_EQ(*first.file, dir / "Pildid" / "Kuvatõmmis 2026-12-16 10.00.00.png");
    EXPECT_EQ(first.notice.text(), "Salvestatud: Kuvatõmmis 2026-12-16 10.00.00.png (" +
                                       std::to_string(client.width()) + " × " + std::to_string(client.height()) + ")");
    EXPECT_EQ(shutters, 1);
    const auto probe = testing::probeMedia(*first.file);
    ASSERT_TRUE(probe);
    EXPECT_EQ((*probe)["streams"][0]["codec_name"], "png");
    EXPECT_EQ((*probe)["streams"][0]["width"], client.width());
    EXPECT_EQ((*probe)["streams"][0]["height"], client.height());
    // Decoded by ffmpeg, the top left corner is the blue window.
    const auto rgb = testing::runCommand({"ffmpeg", "-v", "error", "-i", first.file->string(), "-vf", "crop=1:1:10:10",
                                          "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    EXPECT_EQ(rgb.output, std::string("\x00\x00\xff", 3));

    options.format = PictureFormat::jpg;
    auto jpeg = await(capture.takeScreenshot({}, options));
    ASSERT_TRUE(jpeg.file);
    EXPECT_EQ(jpeg.file->filename(), "Kuvatõmmis 2026-12-16 10.00.00.jpg");
    options.format = PictureFormat::png;
    auto second = await(capture.takeScreenshot({}, options));
    ASSERT_TRUE(second.file);
    EXPECT_EQ(second.file->filename(), "Kuvatõmmis 2026-12-16 10.00.00 2.png");
    const auto jprobe = testing::probeMedia(*jpeg.file);
    ASSERT_TRUE(jprobe);
    EXPECT_EQ((*jprobe)["streams"][0]["codec_name"], "mjpeg");

    // No hidden partial file stays behind.
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir / "Pildid")) {
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
        ++files;
    }
    EXPECT_EQ(files, 3);

    // A save folder that cannot be made: the file cannot be created.
    testing::writeText(dir / "file", "x");
    options.saveFolder = dir / "file" / "Pildid";
    auto refused = await(capture.takeScreenshot({}, options));
    EXPECT_EQ(refused.notice.text(), "Faili ei saanud luua.");
    EXPECT_FALSE(refused.file);
    client.destroy(blue);
}

TEST_F(StillCaptureLive, OwnWindowsAreHiddenAroundTheGrab) {
    const auto under = client.window(300, 300, 100, 100, kGreen);
    const auto ours = client.window(300, 300, 100, 100, kRed);  // "our panel" over the client's window
    std::vector<std::string> steps;
    StillCapture::Facilities facilities;
    facilities.hideOwnWindows = [&]() -> std::function<void()> {
        steps.push_back("hide");
        client.unmap(ours);
        return [&] {
            steps.push_back("show");
            client.map(ours);
        };
    };
    StillCapture capture(facilities);
    const StillShot shot = await(capture.captureStill({}));
    EXPECT_EQ(pixel(*shot.picture, 350, 350), kGreen);
    EXPECT_EQ(steps, (std::vector<std::string>{"hide", "show"}));
    client.destroy(ours);
    client.destroy(under);
}

// The self-timer on the real desktop: Escape pressed in another program cancels it (no picture), and
// Escape is free for other programs again afterwards.
TEST_F(StillCaptureLive, EscapeFromAnotherProgramCancelsTheSelfTimer) {
    HotKeyCenter hotkeys(openGlobalHotkeys, [this](std::function<void()> work) { main->post(std::move(work)); });
    std::vector<std::string> log;
    PictureTimer timer({[&] { log.push_back("hide"); }, [&] { log.push_back("beep"); }, &hotkeys});
    StillCapture capture;
    StillCapture::ScreenshotOptions options;
    options.saveFolder = dir / "Pildid";
    options.baseName = "Kuvatõmmis";
    auto takePicture = [&]() -> Task<void> {
        auto result = co_await capture.takeScreenshot({}, options);
        log.push_back(result.file ? "saved" : "failed");
    };

    timer.afterPictureDelay(30, [&] { log.push_back("restore"); }, takePicture);
    ASSERT_TRUE(timer.isRunning());
    EXPECT_EQ(testing::runCommand({"xdotool", "key", "Escape"}).exitCode, 0);
    EXPECT_TRUE(main->runUntil([&] { return !timer.isRunning(); }, std::chrono::seconds(10)));
    EXPECT_EQ(log, (std::vector<std::string>{"hide", "restore"}));
    EXPECT_FALSE(fs::exists(dir / "Pildid"));

    // Free again: another client can grab it.
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(other)).data;
    const auto keycode = [&]() -> xcb_keycode_t {
        const auto found = testing::runCommand({"sh", "-c", "xmodmap -pke | awk '/= Escape/ {print $2; exit}'"});
        return static_cast<xcb_keycode_t>(std::atoi(found.output.c_str()));
    }();
    ASSERT_NE(keycode, 0);
    xcb_generic_error_t* error = xcb_request_check(
        other, xcb_grab_key_checked(other, 1, screen->root, 0, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    EXPECT_EQ(error, nullptr);
    std::free(error);
    xcb_disconnect(other);

    // Counting to the end takes the picture, then brings the panel back.
    log.clear();
    timer.afterPictureDelay(1, [&] { log.push_back("restore"); }, takePicture);
    EXPECT_TRUE(main->runUntil([&] { return log.size() == 3; }, std::chrono::seconds(20)));
    EXPECT_EQ(log, (std::vector<std::string>{"hide", "saved", "restore"}));
    EXPECT_TRUE(fs::exists(dir / "Pildid" / "Kuvatõmmis.png"));
}

// A series picture whose display is missing while logind says the screen is locked is a skip.
TEST_F(StillCaptureLive, MissingDisplayWhileLockedIsALockedScreenSkip) {
    testing::PrivateBus system;
    ASSERT_FALSE(system.address().empty());
    testing::ScopedEnvironment env;
    env.set("DBUS_SYSTEM_BUS_ADDRESS", system.address());
    testing::FakeLogind logind(system.address());
    ASSERT_TRUE(logind.ok());

    StillCapture::Facilities facilities;
    facilities.openSource = []() -> ScreenResult<std::unique_ptr<ScreenSource>> { return ScreenError::noDisplay; };
    auto capture = std::make_shared<StillCapture>(facilities);
    std::shared_ptr<ScreenLockState> lock = openScreenLockState(nullptr);
    auto source = SeriesStart::source(capture, {}, lock);

    auto failure = [&]() -> std::optional<SeriesCaptureError> {
        auto handle = spawn(source());
        EXPECT_TRUE(main->runUntil([&] { return handle.isDone(); }));
        try {
            if (handle.error()) std::rethrow_exception(handle.error());
        } catch (const SeriesCaptureError& e) {
            return e;
        }
        return std::nullopt;
    };
    logind.locked = true;
    EXPECT_EQ(failure(), SeriesCaptureError::screenLocked());
    logind.locked = false;
    EXPECT_EQ(failure(), SeriesCaptureError::other("no display"));
    capture.reset();
    EXPECT_EQ(failure(), SeriesCaptureError::other("app gone"));
}

// A series on the test display while logind says the session is locked for two slots: those slots are
// skipped and write nothing, and the series goes on to its count.
TEST_F(StillCaptureLive, ASeriesSkipsTheSlotsOfALockedSession) {
    testing::PrivateBus system;
    ASSERT_FALSE(system.address().empty());
    testing::ScopedEnvironment env;
    env.set("DBUS_SYSTEM_BUS_ADDRESS", system.address());
    testing::FakeLogind logind(system.address());
    ASSERT_TRUE(logind.ok());

    auto capture = std::make_shared<StillCapture>();
    PictureSeries::Facilities facilities;
    facilities.keepAwake = [](bool) { return std::shared_ptr<void>(); };
    facilities.freeBytes = [](const fs::path&) { return std::optional<std::int64_t>(); };
    PictureSeries series(facilities);
    SeriesPlan plan;
    plan.interval = 1;
    plan.stop = SeriesStop::count;
    plan.count = 2;
    int lockedSkips = -1;
    series.onSaved = [&](const fs::path&) {
        if (series.saved() == 1) {
            logind.locked = true;
            lockedSkips = series.skipped();
        }
    };
    series.start(plan, dir.path(), "Sari", false, false,
                 SeriesStart::source(capture, {}, openScreenLockState(nullptr)));
    ASSERT_TRUE(main->runUntil([&] { return lockedSkips >= 0 && series.skipped() >= lockedSkips + 2; },
                               std::chrono::seconds(20)));
    ASSERT_TRUE(series.folder());
    std::size_t during = 0;
    for (const auto& entry : fs::directory_iterator(*series.folder()))
        if (entry.path().extension() == ".png") ++during;
    EXPECT_EQ(during, 1u) << "nothing is written while locked";
    EXPECT_EQ(series.failed(), 0);
    logind.locked = false;
    ASSERT_TRUE(main->runUntil([&] { return !series.isRunning(); }, std::chrono::seconds(20)));
    EXPECT_EQ(series.state(), PictureSeries::State::ended(SeriesEnd::count));
    EXPECT_EQ(series.saved(), 2);
    EXPECT_TRUE(fs::exists(*series.folder() / "Sari \u2014 002.png"));
}

}  // namespace
}  // namespace korvanto
