// The X11 screen source against the test display (Xvfb, no window manager). A small X client of the
// test paints windows in known colours and sets the properties a window manager would read.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include <gtest/gtest.h>
#include <xcb/composite.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include "platform/screen/ScreenSource.h"
#include "platform/screen/x11/WindowExclusion.h"
#include "platform/screen/x11/X11Connection.h"
#include "testsupport/DesktopSession.h"

namespace korvanto {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF;

// A plain X client with its own connection.
class TestClient {
public:
    TestClient() : c_(xcb_connect(nullptr, nullptr)) { screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data; }
    ~TestClient() { xcb_disconnect(c_); }

    xcb_connection_t* get() const { return c_; }
    xcb_window_t root() const { return screen_->root; }

    xcb_window_t createWindow(int x, int y, int width, int height, std::uint32_t colour, bool map = true) {
        const xcb_window_t w = xcb_generate_id(c_);
        const std::uint32_t values[] = {colour};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, root(), std::int16_t(x), std::int16_t(y), std::uint16_t(width),
                          std::uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                          XCB_CW_BACK_PIXEL, values);
        if (map) this->map(w);
        return w;
    }
    void map(xcb_window_t w) {
        xcb_map_window(c_, w);
        sync();
    }
    // Paints the whole window in a new colour, as a client redrawing its content would.
    void paint(xcb_window_t w, std::uint32_t colour) {
        const std::uint32_t values[] = {colour};
        xcb_change_window_attributes(c_, w, XCB_CW_BACK_PIXEL, values);
        xcb_clear_area(c_, 0, w, 0, 0, 0, 0);
        sync();
    }
    void setProperty(xcb_window_t w, const char* name, const char* type, int format, const void* data, std::size_t count) {
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom(name), atom(type), std::uint8_t(format),
                            std::uint32_t(count), data);
        sync();
    }
    void deleteProperty(xcb_window_t w, const char* name) {
        xcb_delete_property(c_, w, atom(name));
        sync();
    }
    xcb_atom_t atom(const char* name) {
        auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : 0;
        std::free(r);
        return a;
    }
    void destroy(xcb_window_t w) {
        xcb_destroy_window(c_, w);
        sync();
    }
    // Waits until the server has handled every request so far.
    void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

private:
    xcb_connection_t* c_;
    xcb_screen_t* screen_;
};

std::uint32_t rgbAt(const VideoFrame& f, int x, int y) {
    std::uint32_t v;
    std::memcpy(&v, f.planes[0].data() + std::size_t(y) * f.strides[0] + std::size_t(x) * 4, 4);
    return v & 0xFFFFFF;
}

// A window painted once and never again, without a background: after an exposure the server shows there
// whatever lay there before, so a marked window's pixels stay in it unless the capture keeps them out.
xcb_window_t paintedOnceWindow(TestClient& client, int x, int y, int w, int h, std::uint32_t colour) {
    xcb_connection_t* c = client.get();
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t none[] = {XCB_BACK_PIXMAP_NONE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, client.root(), std::int16_t(x), std::int16_t(y), std::uint16_t(w),
                      std::uint16_t(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXMAP, none);
    client.map(window);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    const std::uint32_t fill[] = {colour};
    xcb_create_gc(c, gc, window, XCB_GC_FOREGROUND, fill);
    const xcb_rectangle_t all{0, 0, std::uint16_t(w), std::uint16_t(h)};
    xcb_poly_fill_rectangle(c, window, gc, 1, &all);
    xcb_free_gc(c, gc);
    client.sync();
    return window;
}

constexpr std::uint32_t kMarkedColour = 0xFF00FF;  // what only marked windows paint

// Frames (from index `from` on) holding a pixel of the marked windows' colour.
int framesWithMarkedPixels(const std::vector<SampleBuffer>& frames, std::size_t from = 0) {
    int count = 0;
    for (std::size_t i = from; i < frames.size(); ++i) {
        const VideoFrame& f = *frames[i].frame();
        bool found = false;
        for (int y = 0; y < f.height && !found; y += 2)
            for (int x = 0; x < f.width && !found; x += 2) found = rgbAt(f, x, y) == kMarkedColour;
        count += found;
    }
    return count;
}

// Collects what a stream delivers.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<SampleBuffer> frames;
    std::optional<ScreenError> ended;
    int framesAfterEnd = 0;

    ScreenStream::FrameHandler frameHandler() {
        return [this](const SampleBuffer& b) {
            std::lock_guard lock(mutex);
            if (ended) ++framesAfterEnd;
            frames.push_back(b);
            changed.notify_all();
        };
    }
    ScreenStream::EndHandler endHandler() {
        return [this](ScreenError e) {
            std::lock_guard lock(mutex);
            ended = e;
            changed.notify_all();
        };
    }
    // The first complete frame (from index `from` on) that satisfies `test`, waiting up to 3 s.
    std::optional<SampleBuffer> waitFor(const std::function<bool(const VideoFrame&)>& test, std::size_t from = 0) {
        std::unique_lock lock(mutex);
        std::optional<SampleBuffer> found;
        changed.wait_for(lock, 3s, [&] {
            for (std::size_t i = from; i < frames.size(); ++i)
                if (frames[i].frameStatus() == FrameStatus::complete && test(*frames[i].frame())) {
                    found = frames[i];
                    return true;
                }
            return false;
        });
        return found;
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return frames.size();
    }
    // Waits up to 3 s until `n` frames have come.
    bool waitForCount(std::size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 3s, [&] { return frames.size() >= n; });
    }
    // Waits up to 3 s until the last `ticks` frames are all idle: nothing new on the screen for that long.
    bool waitForQuiet(std::size_t ticks) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 3s, [&] {
            return frames.size() >= ticks && std::all_of(frames.end() - std::ptrdiff_t(ticks), frames.end(),
                                                         [](const SampleBuffer& b) { return b.frameStatus() == FrameStatus::idle; });
        });
    }
    // Complete frames (new pictures) from index `from` on.
    int completeFrom(std::size_t from) {
        std::lock_guard lock(mutex);
        int count = 0;
        for (std::size_t i = from; i < frames.size(); ++i) count += frames[i].frameStatus() == FrameStatus::complete;
        return count;
    }
};

class X11ScreenSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY (run under scripts/with-test-services.sh)";
        auto opened = openScreenSource();
        ASSERT_TRUE(opened.ok()) << screenErrorText(opened.error());
        source = std::move(opened.value());
        auto displays = source->displays();
        ASSERT_TRUE(displays.ok());
        ASSERT_FALSE(displays->empty());
        display = displays->front();
    }

    std::unique_ptr<ScreenStream> open(ScreenStreamConfig config) {
        auto stream = source->openStream(config);
        EXPECT_TRUE(stream.ok()) << screenErrorText(stream.error());
        return stream.ok() ? std::move(stream.value()) : nullptr;
    }

    TestClient client;
    std::unique_ptr<ScreenSource> source;
    ScreenDisplay display;
};

TEST_F(X11ScreenSourceTest, ListsTheTestScreenAsOneDisplay) {
    EXPECT_EQ(display.bounds, (ScreenRect{0, 0, 1920, 1080}));
    EXPECT_EQ(display.scale, 1);
    EXPECT_TRUE(display.primary);  // no output is marked primary under Xvfb: the first one counts
    EXPECT_FALSE(display.name.empty());
    auto locked = source->screenLockedOrAsleep();
    ASSERT_TRUE(locked.ok());
    EXPECT_FALSE(*locked);
}

TEST_F(X11ScreenSourceTest, DisplayCaptureShowsTheColourAtItsPlaceAndIdlesWhileNothingChanges) {
    const xcb_window_t w = client.createWindow(100, 120, 200, 150, kRed);
    auto stream = open({ScreenTarget::display(display.id), 0, 0, 30, false});
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->outputWidth(), 1920);
    EXPECT_EQ(stream->outputHeight(), 1080);
    Recorder recorder;
    const MediaTime before = hostNow();
    ASSERT_TRUE(stream->start(recorder.frameHandler(), recorder.endHandler()));
    auto red = recorder.waitFor([](const VideoFrame& f) { return rgbAt(f, 150, 170) == kRed; });
    ASSERT_TRUE(red);
    EXPECT_EQ(red->frame()->format, PixelFormat::bgra);
    EXPECT_NE(rgbAt(*red->frame(), 50, 50), kRed);
    EXPECT_NE(rgbAt(*red->frame(), 301, 170), kRed);
    EXPECT_GE(red->presentationTime(), before);
    EXPECT_LE(red->presentationTime(), hostNow());
    EXPECT_EQ(red->duration(), MediaTime(1, 30));

    // Nothing changes on the screen: the same picture comes again as idle.
    std::this_thread::sleep_for(300ms);
    {
        std::lock_guard lock(recorder.mutex);
        const auto& last = recorder.frames.back();
        EXPECT_EQ(last.frameStatus(), FrameStatus::idle);
        EXPECT_EQ(last.frame(), recorder.frames[recorder.frames.size() - 2].frame());
    }
    const std::size_t mark = recorder.count();
    client.paint(w, kBlue);
    EXPECT_TRUE(recorder.waitFor([](const VideoFrame& f) { return rgbAt(f, 150, 170) == kBlue; }, mark));
    stream->stop();
    const std::size_t stopped = recorder.count();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(recorder.count(), stopped);
    client.destroy(w);
}

TEST_F(X11ScreenSourceTest, AreaCaptureGivesFramesOfTheAreasSize) {
    const xcb_window_t w = client.createWindow(300, 200, 100, 100, kGreen);
    auto stream = open({ScreenTarget::areaOf(display.id, {200, 100, 640, 360}), 0, 0, 30, false});
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->sourceRect(), (ScreenRect{200, 100, 640, 360}));
    Recorder recorder;
    stream->start(recorder.frameHandler(), recorder.endHandler());
    auto green = recorder.waitFor([](const VideoFrame& f) { return rgbAt(f, 150, 150) == kGreen; });
    ASSERT_TRUE(green);
    EXPECT_EQ(green->frame()->width, 640);
    EXPECT_EQ(green->frame()->height, 360);
    EXPECT_NE(rgbAt(*green->frame(), 50, 50), kGreen);
    stream->stop();

    // The same area scaled into half the size.
    auto half = open({ScreenTarget::areaOf(display.id, {200, 100, 640, 360}), 320, 180, 30, false});
    ASSERT_TRUE(half);
    Recorder scaled;
    half->start(scaled.frameHandler(), scaled.endHandler());
    auto small = scaled.waitFor([](const VideoFrame& f) { return rgbAt(f, 75, 75) == kGreen; });
    ASSERT_TRUE(small);
    EXPECT_EQ(small->frame()->width, 320);
    half->stop();
    client.destroy(w);
}

TEST_F(X11ScreenSourceTest, WindowCaptureShowsTheWindowsOwnPixelsWhenCovered) {
    const xcb_window_t covered = client.createWindow(400, 400, 200, 200, kGreen);
    const xcb_window_t cover = client.createWindow(500, 400, 200, 200, kBlue);
    auto stream = open({ScreenTarget::window(covered), 0, 0, 30, false});
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->sourceRect(), (ScreenRect{400, 400, 200, 200}));
    Recorder recorder;
    stream->start(recorder.frameHandler(), recorder.endHandler());
    auto whole = recorder.waitFor([](const VideoFrame& f) { return rgbAt(f, 10, 100) == kGreen; });
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->frame()->width, 200);
    EXPECT_EQ(rgbAt(*whole->frame(), 150, 100), kGreen);  // the part under the blue window
    EXPECT_EQ(rgbAt(*whole->frame(), 199, 199), kGreen);

    // A repaint of the covered window shows; a resize keeps the output size and scales into it.
    std::size_t mark = recorder.count();
    client.paint(covered, kRed);
    EXPECT_TRUE(recorder.waitFor([](const VideoFrame& f) { return rgbAt(f, 150, 100) == kRed; }, mark));
    mark = recorder.count();
    const std::uint32_t size[] = {400, 200};
    xcb_configure_window(client.get(), covered, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    client.sync();
    auto letterboxed = recorder.waitFor(
        [](const VideoFrame& f) { return rgbAt(f, 100, 100) == kRed && rgbAt(f, 100, 10) == 0; }, mark);
    ASSERT_TRUE(letterboxed);
    EXPECT_EQ(letterboxed->frame()->width, 200);
    EXPECT_EQ(letterboxed->frame()->height, 200);
    stream->stop();
    client.destroy(cover);
    client.destroy(covered);
}

TEST_F(X11ScreenSourceTest, AMinimisedWindowIdlesAndAClosedOneEndsTheStream) {
    const xcb_window_t w = client.createWindow(100, 600, 160, 120, kGreen);
    auto stream = open({ScreenTarget::window(w), 0, 0, 30, true});
    ASSERT_TRUE(stream);
    Recorder recorder;
    stream->start(recorder.frameHandler(), recorder.endHandler());
    ASSERT_TRUE(recorder.waitFor([](const VideoFrame& f) { return rgbAt(f, 80, 60) == kGreen; }));

    // Minimised (unmapped): the last picture comes again as idle; mapped again: its new pixels.
    xcb_unmap_window(client.get(), w);
    client.sync();
    std::this_thread::sleep_for(150ms);
    std::size_t mark = recorder.count();
    std::this_thread::sleep_for(150ms);
    {
        std::lock_guard lock(recorder.mutex);
        ASSERT_GT(recorder.frames.size(), mark);
        for (std::size_t i = mark; i < recorder.frames.size(); ++i)
            EXPECT_EQ(recorder.frames[i].frameStatus(), FrameStatus::idle);
        EXPECT_FALSE(recorder.ended);
    }
    mark = recorder.count();
    client.paint(w, kRed);
    client.map(w);
    ASSERT_TRUE(recorder.waitFor([](const VideoFrame& f) { return rgbAt(f, 80, 60) == kRed; }, mark));

    client.destroy(w);
    {
        std::unique_lock lock(recorder.mutex);
        ASSERT_TRUE(recorder.changed.wait_for(lock, 3s, [&] { return recorder.ended.has_value(); }));
        EXPECT_EQ(*recorder.ended, ScreenError::noWindow);
    }
    std::this_thread::sleep_for(100ms);
    stream->stop();
    EXPECT_EQ(recorder.framesAfterEnd, 0);
    auto state = source->window(w);
    ASSERT_TRUE(state.ok());
    EXPECT_EQ(state->visibility, WindowVisibility::gone);
}

TEST_F(X11ScreenSourceTest, ThePointerIsDrawnOnlyWhenAsked) {
    const xcb_window_t w = client.createWindow(800, 100, 200, 200, kRed);
    // A 16 × 16 pointer of solid white over the window.
    xcb_connection_t* c = client.get();
    const xcb_pixmap_t bits = xcb_generate_id(c);
    xcb_create_pixmap(c, 1, bits, w, 16, 16);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    const std::uint32_t one[] = {1};
    xcb_create_gc(c, gc, bits, XCB_GC_FOREGROUND, one);
    const xcb_rectangle_t all{0, 0, 16, 16};
    xcb_poly_fill_rectangle(c, bits, gc, 1, &all);
    const xcb_cursor_t cursor = xcb_generate_id(c);
    xcb_create_cursor(c, cursor, bits, bits, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0, 0);
    const std::uint32_t cursorValue[] = {cursor};
    xcb_change_window_attributes(c, w, XCB_CW_CURSOR, cursorValue);
    xcb_warp_pointer(c, XCB_NONE, client.root(), 0, 0, 0, 0, 900, 200);
    client.sync();

    for (bool shows : {true, false}) {
        auto stream = open({ScreenTarget::display(display.id), 0, 0, 30, shows});
        ASSERT_TRUE(stream);
        Recorder recorder;
        stream->start(recorder.frameHandler(), recorder.endHandler());
        auto frame = recorder.waitFor([](const VideoFrame& f) { return rgbAt(f, 850, 150) == kRed; });
        ASSERT_TRUE(frame);
        EXPECT_EQ(rgbAt(*frame->frame(), 905, 205), shows ? kWhite : kRed) << shows;
        stream->stop();
    }
    // In a window's own picture the pointer sits where it is over the window.
    auto stream = open({ScreenTarget::window(w), 0, 0, 30, true});
    ASSERT_TRUE(stream);
    Recorder recorder;
    stream->start(recorder.frameHandler(), recorder.endHandler());
    auto frame = recorder.waitFor([](const VideoFrame& f) { return rgbAt(f, 50, 50) == kRed; });
    ASSERT_TRUE(frame);
    EXPECT_EQ(rgbAt(*frame->frame(), 105, 105), kWhite);
    EXPECT_EQ(rgbAt(*frame->frame(), 95, 95), kRed);
    stream->stop();
    client.destroy(w);
}

// Windows marked `_LUMBREVIX_CAPTURE` = 0 never reach a frame: what they cover shows instead, windows
// above them and windows marked 1 stay, and a shaped marked window leaves out only its shape.
TEST_F(X11ScreenSourceTest, WindowsMarkedNeverAreLeftOutOfDisplayAndAreaFrames) {
    constexpr std::uint32_t kMagenta = 0xFF00FF, kYellow = 0xFFFF00;
    const std::uint32_t never = 0, recorded = 1;
    const xcb_window_t below = client.createWindow(300, 300, 300, 300, kGreen);
    const xcb_window_t hidden = client.createWindow(400, 400, 200, 200, kMagenta, false);
    client.setProperty(hidden, captureMarkProperty, "CARDINAL", 32, &never, 1);
    client.map(hidden);
    const xcb_window_t above = client.createWindow(550, 550, 100, 100, kBlue);
    const xcb_window_t kept = client.createWindow(420, 300, 40, 40, kYellow, false);
    client.setProperty(kept, captureMarkProperty, "CARDINAL", 32, &recorded, 1);
    client.map(kept);

    // Anything magenta in a frame is the marked window leaking in.
    auto leaks = [](const VideoFrame& f) {
        int count = 0;
        for (int y = 0; y < f.height; y += 2)
            for (int x = 0; x < f.width; x += 2) count += rgbAt(f, x, y) == kMagenta;
        return count;
    };
    struct Case {
        const char* name;
        ScreenTarget target;
        int ox, oy;  // root position of the frame's top left pixel
    };
    const Case cases[] = {
        {"area", ScreenTarget::areaOf(display.id, {200, 200, 640, 480}), 200, 200},
        {"display", ScreenTarget::display(display.id), 0, 0},
    };
    for (const Case& c : cases) {
        auto stream = open({c.target, 0, 0, 30, false});
        ASSERT_TRUE(stream) << c.name;
        Recorder recorder;
        stream->start(recorder.frameHandler(), recorder.endHandler());
        const int ox = c.ox, oy = c.oy;
        auto shown = recorder.waitFor([&](const VideoFrame& f) {
            return rgbAt(f, 450 - ox, 450 - oy) == kGreen && rgbAt(f, 590 - ox, 590 - oy) == kBlue;
        });
        ASSERT_TRUE(shown) << c.name;
        EXPECT_EQ(rgbAt(*shown->frame(), 430 - ox, 320 - oy), kYellow) << c.name;   // marked 1: recorded
        EXPECT_NE(rgbAt(*shown->frame(), 620 - ox, 450 - oy), kMagenta) << c.name;  // the root under it
        // Repaints under the marked window show although the root sees no change there.
        std::size_t mark = recorder.count();
        client.paint(below, kRed);
        ASSERT_TRUE(recorder.waitFor([&](const VideoFrame& f) { return rgbAt(f, 450 - ox, 450 - oy) == kRed; }, mark))
            << c.name;
        client.paint(below, kGreen);
        // Unmarked windows show again where the marked one went away.
        xcb_unmap_window(client.get(), hidden);
        client.sync();
        mark = recorder.count();
        ASSERT_TRUE(recorder.waitFor([&](const VideoFrame& f) { return rgbAt(f, 450 - ox, 450 - oy) == kGreen; }, mark));
        client.map(hidden);
        mark = recorder.count();
        ASSERT_TRUE(recorder.waitFor([&](const VideoFrame& f) { return rgbAt(f, 450 - ox, 450 - oy) == kGreen; }, mark));
        std::this_thread::sleep_for(200ms);
        stream->stop();
        std::lock_guard lock(recorder.mutex);
        for (const auto& frame : recorder.frames) EXPECT_EQ(leaks(*frame.frame()), 0) << c.name;
    }

    // A ring: the marked window's shape is a band, its inside shows what lies below through the hole.
    client.destroy(hidden);
    const xcb_window_t ring = client.createWindow(340, 340, 120, 120, kMagenta, false);
    client.setProperty(ring, captureMarkProperty, "CARDINAL", 32, &never, 1);
    const xcb_rectangle_t band[] = {{0, 0, 120, 10}, {0, 110, 120, 10}, {0, 10, 10, 100}, {110, 10, 10, 100}};
    xcb_shape_rectangles(client.get(), XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, ring, 0, 0,
                         4, band);
    client.map(ring);
    auto stream = open({ScreenTarget::areaOf(display.id, {200, 200, 640, 480}), 0, 0, 30, false});
    ASSERT_TRUE(stream);
    Recorder recorder;
    stream->start(recorder.frameHandler(), recorder.endHandler());
    auto shown = recorder.waitFor([](const VideoFrame& f) {
        return rgbAt(f, 400 - 200, 400 - 200) == kGreen && rgbAt(f, 345 - 200, 400 - 200) == kGreen;
    });
    ASSERT_TRUE(shown);
    std::this_thread::sleep_for(200ms);
    stream->stop();
    {
        std::lock_guard lock(recorder.mutex);
        for (const auto& frame : recorder.frames) EXPECT_EQ(leaks(*frame.frame()), 0) << "ring";
    }
    // A still picture waits until what the marked window covers has been painted by its own program.
    auto still = takeStill(*source, ScreenTarget::areaOf(display.id, {200, 200, 640, 480}), false);
    ASSERT_TRUE(still.ok()) << screenErrorText(still.error());
    EXPECT_EQ(rgbAt(**still, 345 - 200, 400 - 200), kGreen);
    EXPECT_EQ((*still)->width, 640);
    EXPECT_EQ(leaks(**still), 0);
    for (xcb_window_t w : {ring, above, kept, below}) client.destroy(w);
}

// A marked window that keeps drawing (the panel's clock while recording) changes no picture: its drawing
// alone gives only idle frames. Drawing that reaches outside it still gives new pictures (a window
// elsewhere, the desktop around it, one across its edge, one below it), and so does drawing where it was
// once it moved away, shrank or was unmapped.
TEST_F(X11ScreenSourceTest, AMarkedWindowsOwnDrawingGivesNoNewPicture) {
    constexpr std::uint32_t kYellow = 0xFFFF00, kOther = 0x800080;
    const std::uint32_t never = 0;
    xcb_connection_t* c = client.get();
    struct Windows {
        xcb_window_t below, under, marked, across, elsewhere;
    };
    struct Shown {
        int x, y;  // root coordinates
        std::uint32_t colour;
    };
    struct Case {
        const char* name;
        std::function<void(const Windows&)> change;  // nothing: the marked window's drawing alone
        std::vector<Shown> shows;                    // what the new picture after the change holds
    };
    // The marked window configured (`mask`, `values`) or, without a mask, unmapped; it draws on where it
    // is now, and the window that lay wholly under it draws.
    auto leaveThenDrawUnder = [&](std::uint16_t mask, std::vector<std::uint32_t> values) {
        return [&, mask, values](const Windows& w) {
            if (mask)
                xcb_configure_window(c, w.marked, mask, values.data());
            else
                xcb_unmap_window(c, w.marked);
            client.paint(w.marked, kOther);
            client.paint(w.under, kRed);
        };
    };
    const Case cases[] = {
        {"its own drawing alone", nullptr, {}},
        {"a window elsewhere drew", [&](const Windows& w) { client.paint(w.elsewhere, kRed); }, {{950, 350, kRed}}},
        // Its damage spans the screen, the marked window's place included.
        {"the desktop around it drew", [&](const Windows&) { client.paint(client.root(), kRed); }, {{100, 100, kRed}}},
        {"a window across its edge drew", [&](const Windows& w) { client.paint(w.across, kRed); },
         {{610, 390, kRed}, {590, 390, kRed}}},
        {"the window below it drew", [&](const Windows& w) { client.paint(w.below, kRed); },
         {{350, 320, kRed}, {420, 470, kRed}}},
        {"moved away, then drawn where it was", leaveThenDrawUnder(XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, {1400, 800}),
         {{480, 420, kRed}}},
        {"shrunk, then drawn where it was", leaveThenDrawUnder(XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, {20, 20}),
         {{480, 420, kRed}}},
        {"unmapped, then drawn where it was", leaveThenDrawUnder(0, {}), {{480, 420, kRed}}},
    };
    for (const Case& k : cases) {
        Windows w{};
        w.below = client.createWindow(300, 300, 400, 300, kGreen);
        w.under = client.createWindow(450, 400, 80, 60, kBlue);  // wholly under the marked window
        w.marked = client.createWindow(400, 350, 200, 150, kMarkedColour, false);
        client.setProperty(w.marked, captureMarkProperty, "CARDINAL", 32, &never, 1);
        client.map(w.marked);
        w.across = client.createWindow(580, 380, 60, 40, kYellow);  // above it, across its right edge
        w.elsewhere = client.createWindow(900, 300, 100, 100, kBlue);
        auto stream = open({ScreenTarget::display(display.id), 0, 0, 30, false});
        ASSERT_TRUE(stream) << k.name;
        Recorder recorder;
        stream->start(recorder.frameHandler(), recorder.endHandler());
        ASSERT_TRUE(recorder.waitFor([](const VideoFrame& f) {
            return rgbAt(f, 480, 420) == kBlue && rgbAt(f, 590, 390) == kYellow && rgbAt(f, 420, 360) == kGreen;
        })) << k.name;
        ASSERT_TRUE(recorder.waitForQuiet(5)) << k.name << ": the screen never settled";
        // It draws as a clock does, a tick or two apart: ten times, each followed by two frames.
        const std::size_t quiet = recorder.count();
        for (int i = 0; i < 10; ++i) {
            client.paint(w.marked, i % 2 ? kMarkedColour : kOther);
            ASSERT_TRUE(recorder.waitForCount(recorder.count() + 2)) << k.name;
        }
        ASSERT_TRUE(recorder.waitForCount(recorder.count() + 3)) << k.name;
        EXPECT_EQ(recorder.completeFrom(quiet), 0) << k.name << ": new pictures of the marked window's drawing, of "
                                                  << recorder.count() - quiet << " frames";
        if (k.change) {
            const std::size_t before = recorder.count();
            k.change(w);
            const auto shown = recorder.waitFor(
                [&](const VideoFrame& f) {
                    return std::all_of(k.shows.begin(), k.shows.end(),
                                       [&](const Shown& s) { return rgbAt(f, s.x, s.y) == s.colour; });
                },
                before);
            EXPECT_TRUE(shown) << k.name;
        }
        stream->stop();
        EXPECT_EQ(framesWithMarkedPixels(recorder.frames), 0) << k.name;
        for (xcb_window_t window : {w.elsewhere, w.across, w.marked, w.under, w.below}) client.destroy(window);
        const std::uint32_t serverDefault[] = {XCB_BACK_PIXMAP_NONE};  // the root's own background again
        xcb_change_window_attributes(c, client.root(), XCB_CW_BACK_PIXMAP, serverDefault);
        xcb_clear_area(c, 0, client.root(), 0, 0, 0, 0);
        client.sync();
    }
}

// A client that paints its window once and never again (no background: what the server shows of it
// after an exposure is whatever lay there before): the marked window's pixels must not come back through
// it after the marked window leaves, however it leaves.
TEST_F(X11ScreenSourceTest, AMarkedWindowLeavesNoPixelBehindInWindowsBelowIt) {
    constexpr std::uint32_t kMagenta = 0xFF00FF;
    const std::uint32_t never = 0;
    xcb_connection_t* c = client.get();
    auto paintedOnce = [&](int x, int y, int w, int h, std::uint32_t colour) {
        const xcb_window_t window = xcb_generate_id(c);
        const std::uint32_t none[] = {XCB_BACK_PIXMAP_NONE};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, client.root(), std::int16_t(x), std::int16_t(y),
                          std::uint16_t(w), std::uint16_t(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_BACK_PIXMAP, none);
        client.map(window);
        const xcb_gcontext_t gc = xcb_generate_id(c);
        const std::uint32_t fill[] = {colour};
        xcb_create_gc(c, gc, window, XCB_GC_FOREGROUND, fill);
        const xcb_rectangle_t all{0, 0, std::uint16_t(w), std::uint16_t(h)};
        xcb_poly_fill_rectangle(c, window, gc, 1, &all);
        xcb_free_gc(c, gc);
        client.sync();
        return window;
    };
    auto leaks = [](const VideoFrame& f) {
        int count = 0;
        for (int y = 0; y < f.height; y += 2)
            for (int x = 0; x < f.width; x += 2) count += rgbAt(f, x, y) == kMagenta;
        return count;
    };
    struct Case {
        const char* name;
        std::function<void(xcb_window_t)> leave;
    };
    const Case cases[] = {
        {"unmapped", [&](xcb_window_t w) { xcb_unmap_window(c, w); }},
        {"moved away", [&](xcb_window_t w) {
             const std::uint32_t to[] = {1500, 900};
             xcb_configure_window(c, w, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, to);
         }},
        {"shrunk", [&](xcb_window_t w) {
             const std::uint32_t size[] = {10, 10};
             xcb_configure_window(c, w, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
         }},
        {"destroyed", [&](xcb_window_t w) { xcb_destroy_window(c, w); }},
    };
    for (const Case& k : cases) {
        const xcb_window_t below = paintedOnce(300, 300, 400, 300, kGreen);
        const xcb_window_t marked = client.createWindow(350, 350, 200, 150, kMagenta, false);
        client.setProperty(marked, captureMarkProperty, "CARDINAL", 32, &never, 1);
        client.map(marked);
        auto stream = open({ScreenTarget::areaOf(display.id, {200, 200, 800, 600}), 0, 0, 30, false});
        ASSERT_TRUE(stream) << k.name;
        Recorder recorder;
        stream->start(recorder.frameHandler(), recorder.endHandler());
        ASSERT_TRUE(recorder.waitFor([](const VideoFrame& f) { return rgbAt(f, 650 - 200, 550 - 200) == kGreen; }))
            << k.name;
        std::this_thread::sleep_for(400ms);
        k.leave(marked);
        client.sync();
        const std::size_t left = recorder.count();
        std::this_thread::sleep_for(600ms);
        stream->stop();
        std::lock_guard lock(recorder.mutex);
        int leaking = 0, after = 0;
        for (std::size_t i = 0; i < recorder.frames.size(); ++i) {
            const int n = leaks(*recorder.frames[i].frame());
            leaking += n > 0;
            after += i >= left && n > 0;
        }
        EXPECT_EQ(leaking, 0) << k.name << ": " << after << " of them after it left, of " << recorder.frames.size();
        client.destroy(marked);
        client.destroy(below);
    }
}

// A marked window mapped and destroyed before the stream handled its map (held off here by a server
// grab, on a busy machine by the stream's own delay): the stream can no longer read its mark, yet the
// server drew it, and a window below that never repaints keeps its pixels. Its place is kept out as a
// marked window's until repainted.
TEST_F(X11ScreenSourceTest, AMarkedWindowGoneBeforeTheStreamSawItLeavesNoPixel) {
    constexpr std::uint32_t kMagenta = 0xFF00FF;
    const std::uint32_t never = 0;
    xcb_connection_t* c = client.get();
    // Beneath it: a window painted once, without a background.
    const xcb_window_t below = xcb_generate_id(c);
    const std::uint32_t none[] = {XCB_BACK_PIXMAP_NONE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, below, client.root(), 300, 300, 400, 300, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXMAP, none);
    client.map(below);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    const std::uint32_t fill[] = {kGreen};
    xcb_create_gc(c, gc, below, XCB_GC_FOREGROUND, fill);
    const xcb_rectangle_t all{0, 0, 400, 300};
    xcb_poly_fill_rectangle(c, below, gc, 1, &all);
    xcb_free_gc(c, gc);
    client.sync();

    auto stream = open({ScreenTarget::areaOf(display.id, {200, 200, 800, 600}), 0, 0, 30, false});
    ASSERT_TRUE(stream);
    Recorder recorder;
    stream->start(recorder.frameHandler(), recorder.endHandler());
    ASSERT_TRUE(recorder.waitFor([](const VideoFrame& f) { return rgbAt(f, 650 - 200, 550 - 200) == kGreen; }));

    // Created, marked, mapped (drawn) and destroyed while the stream waits.
    xcb_grab_server(c);
    const xcb_window_t marked = client.createWindow(350, 350, 200, 150, kMagenta, false);
    client.setProperty(marked, captureMarkProperty, "CARDINAL", 32, &never, 1);
    client.map(marked);
    client.destroy(marked);
    const std::size_t from = recorder.count();
    xcb_ungrab_server(c);
    client.sync();
    // A later change elsewhere: the frame that shows it comes after the stream handled the rest.
    const xcb_window_t later = client.createWindow(850, 650, 50, 50, kBlue);
    ASSERT_TRUE(recorder.waitFor([](const VideoFrame& f) { return rgbAt(f, 870 - 200, 670 - 200) == kBlue; }, from));
    stream->stop();
    std::lock_guard lock(recorder.mutex);
    int leaking = 0;
    for (std::size_t i = from; i < recorder.frames.size(); ++i) {
        const VideoFrame& f = *recorder.frames[i].frame();
        bool leaks = false;
        for (int y = 150; y < 300 && !leaks; y += 2)
            for (int x = 150; x < 350 && !leaks; x += 2) leaks = rgbAt(f, x, y) == kMagenta;
        leaking += leaks;
    }
    EXPECT_EQ(leaking, 0) << "of " << recorder.frames.size() - from << " frames";
    client.destroy(later);
    client.destroy(below);
}

// A marked window that moves and leaves, or is destroyed and made again under a new id (marked right
// after it is made, as Qt does when it makes a window's native window anew), all before the stream
// handles the first of these notices (held off here by a server grab, on a busy machine by the stream's
// own delay): it was drawn at every place its notices name, over a window that never repaints, while
// nothing was redirected. Each of those places is kept out, however late the stream reads the server.
TEST_F(X11ScreenSourceTest, AMarkedWindowMovedGoneOrMadeAgainBeforeTheStreamSawItLeavesNoPixel) {
    const std::uint32_t never = 0;
    xcb_connection_t* c = client.get();
    auto makeMarked = [&](int x, int y) {
        const xcb_window_t w = client.createWindow(x, y, 150, 100, kMarkedColour, false);
        client.setProperty(w, captureMarkProperty, "CARDINAL", 32, &never, 1);
        xcb_map_window(c, w);
        return w;
    };
    auto moveTo = [&](xcb_window_t w, int x, int y) {
        const std::uint32_t to[] = {std::uint32_t(x), std::uint32_t(y)};
        xcb_configure_window(c, w, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, to);
    };
    std::vector<xcb_window_t> carriers;
    struct Case {
        const char* name;
        bool markedBefore;  // a marked window mapped inside the area before the grab (redirected)
        // Runs under the grab; returns the marked window left mapped at the end, if any.
        std::function<xcb_window_t(xcb_window_t before)> changes;
    };
    const Case cases[] = {
        {"moved, then unmapped", false, [&](xcb_window_t) {
             const xcb_window_t w = makeMarked(350, 350);
             moveTo(w, 600, 450);
             xcb_unmap_window(c, w);
             return w;
         }},
        {"moved, then destroyed", false, [&](xcb_window_t) {
             const xcb_window_t w = makeMarked(350, 350);
             moveTo(w, 600, 450);
             xcb_destroy_window(c, w);
             return xcb_window_t(0);
         }},
        {"destroyed and made again twice", false, [&](xcb_window_t) {
             const xcb_window_t first = makeMarked(350, 350);
             xcb_destroy_window(c, first);
             const xcb_window_t second = makeMarked(600, 450);
             moveTo(second, 450, 500);
             xcb_destroy_window(c, second);
             return makeMarked(700, 350);
         }},
        {"covered by a window without a background raised over it", false, [&](xcb_window_t) {
             const xcb_window_t w = makeMarked(350, 350);
             const std::uint32_t raise[] = {XCB_STACK_MODE_BELOW};
             xcb_configure_window(c, w, XCB_CONFIG_WINDOW_STACK_MODE, raise);
             return w;
         }},
        {"a window without a background raised over it and moved away", false, [&](xcb_window_t) {
             const xcb_window_t w = makeMarked(350, 350);
             // It never paints: what it shows is what the screen showed where it was mapped.
             const xcb_window_t carrier = xcb_generate_id(c);
             const std::uint32_t none[] = {XCB_BACK_PIXMAP_NONE};
             xcb_create_window(c, XCB_COPY_FROM_PARENT, carrier, client.root(), 320, 320, 250, 180, 0,
                               XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXMAP, none);
             xcb_map_window(c, carrier);
             const std::uint32_t to[] = {620, 480};
             xcb_configure_window(c, carrier, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, to);
             carriers.push_back(carrier);
             return w;
         }},
        {"made again while one was redirected", true, [&](xcb_window_t before) {
             xcb_destroy_window(c, before);
             const xcb_window_t again = makeMarked(600, 450);
             moveTo(again, 350, 500);
             xcb_destroy_window(c, again);
             return makeMarked(450, 350);
         }},
    };
    for (const Case& k : cases) {
        const xcb_window_t below = paintedOnceWindow(client, 300, 300, 600, 400, kGreen);
        xcb_window_t before = 0;
        if (k.markedBefore) {
            before = makeMarked(320, 320);
            client.sync();
        }
        auto stream = open({ScreenTarget::areaOf(display.id, {200, 200, 800, 600}), 0, 0, 30, false});
        ASSERT_TRUE(stream) << k.name;
        Recorder recorder;
        stream->start(recorder.frameHandler(), recorder.endHandler());
        ASSERT_TRUE(recorder.waitFor([](const VideoFrame& f) { return rgbAt(f, 880 - 200, 680 - 200) == kGreen; }))
            << k.name;
        xcb_grab_server(c);
        client.sync();
        const xcb_window_t left = k.changes(before);
        client.sync();
        const std::size_t from = recorder.count();
        xcb_ungrab_server(c);
        client.sync();
        // A later change elsewhere: the frames that show it come after the stream handled the rest.
        const xcb_window_t later = client.createWindow(850, 650, 40, 40, kBlue);
        ASSERT_TRUE(recorder.waitFor([](const VideoFrame& f) { return rgbAt(f, 860 - 200, 660 - 200) == kBlue; }, from))
            << k.name;
        ASSERT_TRUE(recorder.waitForCount(recorder.count() + 5)) << k.name;
        stream->stop();
        {
            std::lock_guard lock(recorder.mutex);
            EXPECT_EQ(framesWithMarkedPixels(recorder.frames), 0) << k.name << ", of " << recorder.frames.size() << " frames";
        }
        for (xcb_window_t w : {later, left, below}) if (w) client.destroy(w);
        for (xcb_window_t w : carriers) client.destroy(w);
        carriers.clear();
    }
}

// A window already mapped that gets the mark (the camera bubble while a camera file records) is left out
// from then on, and shows again when the mark is taken away.
TEST_F(X11ScreenSourceTest, AMarkSetOrTakenAwayOnAMappedWindowCountsFromThen) {
    const std::uint32_t never = 0;
    const xcb_window_t below = client.createWindow(300, 300, 400, 300, kGreen);
    const xcb_window_t bubble = client.createWindow(350, 350, 150, 100, kMarkedColour);
    auto stream = open({ScreenTarget::areaOf(display.id, {200, 200, 800, 600}), 0, 0, 30, false});
    ASSERT_TRUE(stream);
    Recorder recorder;
    stream->start(recorder.frameHandler(), recorder.endHandler());
    auto at = [](const VideoFrame& f) { return rgbAt(f, 400 - 200, 400 - 200); };
    ASSERT_TRUE(recorder.waitFor([&](const VideoFrame& f) { return at(f) == kMarkedColour; }));
    client.setProperty(bubble, captureMarkProperty, "CARDINAL", 32, &never, 1);
    const std::size_t marked = recorder.count();
    ASSERT_TRUE(recorder.waitFor([&](const VideoFrame& f) { return at(f) == kGreen; }, marked));
    // Every frame after the first without it: none shows it again while marked.
    ASSERT_TRUE(recorder.waitForCount(recorder.count() + 5));
    std::size_t firstWithout = 0;
    {
        std::lock_guard lock(recorder.mutex);
        for (std::size_t i = marked; i < recorder.frames.size(); ++i)
            if (at(*recorder.frames[i].frame()) == kGreen) {
                firstWithout = i;
                break;
            }
        EXPECT_EQ(framesWithMarkedPixels(recorder.frames, firstWithout), 0);
    }
    client.deleteProperty(bubble, captureMarkProperty);
    const std::size_t unmarked = recorder.count();
    EXPECT_TRUE(recorder.waitFor([&](const VideoFrame& f) { return at(f) == kMarkedColour; }, unmarked));
    stream->stop();
    client.destroy(bubble);
    client.destroy(below);
}

// A compositing manager paints the root from its own view of the windows, which may be older than the
// notices the stream has handled: its first paint after a marked window moved, left or was made anew
// may still show it at its old place. Played here by a compositor of the test's own that paints that
// stale view on purpose, then the right one: no frame shows the marked window.
TEST_F(X11ScreenSourceTest, AMarkedWindowLeftOutUnderACompositorThatPaintsAnOlderViewFirst) {
    const std::uint32_t never = 0;
    struct Case {
        const char* name;
        std::function<xcb_window_t(TestClient&, xcb_window_t)> change;  // returns the marked window at the end
    };
    const Case cases[] = {
        {"moved", [](TestClient& t, xcb_window_t w) {
             const std::uint32_t to[] = {600, 450};
             xcb_configure_window(t.get(), w, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, to);
             return w;
         }},
        {"unmapped", [](TestClient& t, xcb_window_t w) {
             xcb_unmap_window(t.get(), w);
             return w;
         }},
        {"destroyed and made again", [&](TestClient& t, xcb_window_t w) {
             xcb_destroy_window(t.get(), w);
             const xcb_window_t again = t.createWindow(600, 450, 150, 100, kMarkedColour, false);
             t.setProperty(again, captureMarkProperty, "CARDINAL", 32, &never, 1);
             t.map(again);
             return again;
         }},
    };
    for (const Case& k : cases) {
        // The compositor: owns the selection, redirects every window (so nothing reaches the root but what
        // it paints), and paints with colours what it would have composited.
        TestClient compositor;
        xcb_connection_t* cc = compositor.get();
        const xcb_window_t owner = xcb_generate_id(cc);
        xcb_create_window(cc, XCB_COPY_FROM_PARENT, owner, compositor.root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_set_selection_owner(cc, owner, compositor.atom("_NET_WM_CM_S0"), XCB_CURRENT_TIME);
        xcb_composite_redirect_subwindows(cc, compositor.root(), XCB_COMPOSITE_REDIRECT_MANUAL);
        const xcb_gcontext_t gc = xcb_generate_id(cc);
        const std::uint32_t gcValues[] = {XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS};
        xcb_create_gc(cc, gc, compositor.root(), XCB_GC_SUBWINDOW_MODE, gcValues);
        auto paint = [&](ScreenRect r, std::uint32_t colour) {  // one paint: one damage report
            xcb_change_gc(cc, gc, XCB_GC_FOREGROUND, &colour);
            const xcb_rectangle_t rect{std::int16_t(r.x), std::int16_t(r.y), std::uint16_t(r.width), std::uint16_t(r.height)};
            xcb_poly_fill_rectangle(cc, compositor.root(), gc, 1, &rect);
            compositor.sync();
        };
        const ScreenRect whole{300, 300, 600, 400}, first{350, 350, 150, 100}, second{600, 450, 150, 100};
        const xcb_window_t below = client.createWindow(whole.x, whole.y, whole.width, whole.height, kGreen);
        const xcb_window_t marked = client.createWindow(first.x, first.y, first.width, first.height, kMarkedColour, false);
        client.setProperty(marked, captureMarkProperty, "CARDINAL", 32, &never, 1);
        client.map(marked);
        paint(whole, kGreen);
        paint(first, kMarkedColour);

        auto stream = open({ScreenTarget::areaOf(display.id, {200, 200, 800, 600}), 0, 0, 30, false});
        ASSERT_TRUE(stream) << k.name;
        Recorder recorder;
        stream->start(recorder.frameHandler(), recorder.endHandler());
        ASSERT_TRUE(recorder.waitFor([](const VideoFrame& f) { return rgbAt(f, 880 - 200, 680 - 200) == kGreen; }))
            << k.name;
        const xcb_window_t now = k.change(client, marked);
        client.sync();
        // The compositor's first paint: the old view, the marked window where it was.
        paint(first, kMarkedColour);
        ASSERT_TRUE(recorder.waitForCount(recorder.count() + 5)) << k.name;
        // Then what it paints once it has read the change.
        paint(first, kGreen);
        if (now != marked || std::string(k.name) == "moved") paint(second, kMarkedColour);
        ASSERT_TRUE(recorder.waitForCount(recorder.count() + 5)) << k.name;
        stream->stop();
        {
            std::lock_guard lock(recorder.mutex);
            EXPECT_EQ(framesWithMarkedPixels(recorder.frames), 0) << k.name << ", of " << recorder.frames.size() << " frames";
        }
        client.destroy(now);
        client.destroy(below);
    }
}

// A marked window mapped, moved, resized and unmapped, or destroyed and made again under a new id, at
// random instants during display and area recordings, over windows that paint once and windows with a
// background, without and with a compositing manager (xcompmgr, client-side with shadows): no frame holds
// a pixel of it. LUMBREVIX_MARKED_RUNS sets how many rounds of each case (default 1).
TEST_F(X11ScreenSourceTest, AMarkedWindowChangingAtRandomInstantsIsInNoFrame) {
    const std::uint32_t never = 0;
    xcb_connection_t* c = client.get();
    const char* runsText = std::getenv("LUMBREVIX_MARKED_RUNS");
    const int runs = runsText ? std::max(1, std::atoi(runsText)) : 1;
    // A window that never repaints keeps a marked window's pixels on the screen once that one has gone
    // (no recorder may draw into it): each round has one of its own.
    xcb_window_t once = XCB_NONE;
    const xcb_window_t plain = client.createWindow(650, 300, 400, 400, kBlue);
    enum class Changes { placeAndMap, madeAgain };
    struct Case {
        const char* name;
        ScreenTarget target;
        Changes changes;
    };
    const Case cases[] = {
        {"display, map/move/resize/unmap", ScreenTarget::display(display.id), Changes::placeAndMap},
        {"area, map/move/resize/unmap", ScreenTarget::areaOf(display.id, {150, 150, 900, 600}), Changes::placeAndMap},
        {"display, destroyed and made again", ScreenTarget::display(display.id), Changes::madeAgain},
        {"area, destroyed and made again", ScreenTarget::areaOf(display.id, {150, 150, 900, 600}), Changes::madeAgain},
    };
    std::mt19937 random(20261217);
    auto makeMarked = [&](bool map) {
        const std::uint32_t x = 200 + std::uint32_t(random() % 600), y = 180 + std::uint32_t(random() % 450);
        const xcb_window_t w = client.createWindow(int(x), int(y), 220, 160, kMarkedColour, false);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, client.atom(captureMarkProperty), XCB_ATOM_CARDINAL, 32, 1, &never);
        if (map) xcb_map_window(c, w);
        return w;
    };
    for (const bool composited : {false, true}) {
        std::unique_ptr<testing::ChildProcess> compositor;
        if (composited) {
            compositor = testing::ChildProcess::start({"xcompmgr", "-c"});
            ASSERT_TRUE(compositor);
            const xcb_atom_t selection = client.atom("_NET_WM_CM_S0");
            const auto until = std::chrono::steady_clock::now() + 10s;
            bool running = false;
            while (!running && std::chrono::steady_clock::now() < until) {
                auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
                running = owner && owner->owner != XCB_NONE;
                std::free(owner);
                if (!running) std::this_thread::sleep_for(20ms);
            }
            ASSERT_TRUE(running) << "xcompmgr did not start";
        }
        for (const Case& k : cases) {
            const std::string name = std::string(k.name) + (composited ? ", xcompmgr" : ", no compositor");
            for (int run = 0; run < runs; ++run) {
                if (once != XCB_NONE) client.destroy(once);
                once = paintedOnceWindow(client, 200, 200, 500, 400, kGreen);
                xcb_window_t marked = makeMarked(false);
                client.sync();
                auto stream = open({k.target, 0, 0, 60, false});
                ASSERT_TRUE(stream) << name;
                Recorder recorder;
                stream->start(recorder.frameHandler(), recorder.endHandler());
                ASSERT_TRUE(recorder.waitFor([](const VideoFrame&) { return true; })) << name;
                bool mapped = false;
                const auto end = std::chrono::steady_clock::now() + 1200ms;
                while (std::chrono::steady_clock::now() < end) {
                    const unsigned pick = random() % 4;
                    if (k.changes == Changes::madeAgain && pick < 2) {
                        // Qt making a window's native window anew: the old one goes, a new one is made,
                        // marked and mapped right after.
                        xcb_destroy_window(c, marked);
                        marked = makeMarked(true);
                        mapped = true;
                    } else if (pick == 0) {
                        if (mapped) xcb_unmap_window(c, marked); else xcb_map_window(c, marked);
                        mapped = !mapped;
                    } else if (pick == 1) {
                        const std::uint32_t to[] = {200 + std::uint32_t(random() % 600), 180 + std::uint32_t(random() % 450)};
                        xcb_configure_window(c, marked, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, to);
                    } else if (pick == 2) {
                        const std::uint32_t size[] = {40 + std::uint32_t(random() % 400), 40 + std::uint32_t(random() % 300)};
                        xcb_configure_window(c, marked, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
                    } else {
                        const std::uint32_t stack[] = {XCB_STACK_MODE_ABOVE};
                        xcb_configure_window(c, random() % 2 ? once : plain, XCB_CONFIG_WINDOW_STACK_MODE, stack);
                    }
                    xcb_flush(c);
                    std::this_thread::sleep_for(std::chrono::microseconds(random() % 25000));
                }
                stream->stop();
                client.destroy(marked);
                std::lock_guard lock(recorder.mutex);
                EXPECT_FALSE(recorder.ended) << name;
                EXPECT_EQ(framesWithMarkedPixels(recorder.frames), 0)
                    << name << ", round " << run << ", of " << recorder.frames.size() << " frames";
            }
        }
    }
    client.destroy(plain);
    client.destroy(once);
}

// A window manager shows a frame with the marked client inside; the client is destroyed, or let go (unmapped
// and put back on the root, as a window manager does when it stops managing a window), before the
// recorder has handled the frame's notices: looking inside the frame then finds no marked window, though
// the picture read meanwhile shows it. Played here by the test's own client as the window manager and a
// picture read between the frame's map and the client's going, then the notices handled: the picture
// is left with no marked pixel.
TEST_F(X11ScreenSourceTest, AFramedMarkedWindowGoneBeforeTheFramesNoticeWasHandledIsLeftOut) {
    const std::uint32_t never = 0;
    xcb_connection_t* c = client.get();
    const xcb_window_t below = client.createWindow(100, 100, 900, 700, kGreen);
    for (const bool destroyed : {true, false}) {
        const char* name = destroyed ? "destroyed" : "let go";
        auto connection = x11::Connection::open("");
        ASSERT_TRUE(connection);
        const int width = display.bounds.width, height = display.bounds.height;
        x11::WindowExclusion exclusion(*connection, {0, 0, width, height});
        const xcb_window_t frame = client.createWindow(300, 250, 340, 260, kWhite, false);
        const xcb_window_t marked = client.createWindow(0, 0, 300, 200, kMarkedColour, false);
        client.setProperty(marked, captureMarkProperty, "CARDINAL", 32, &never, 1);
        xcb_reparent_window(c, marked, frame, 20, 40);
        xcb_map_window(c, marked);
        client.map(frame);
        xcb_connection_t* recorder = connection->get();
        std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> picture(
            xcb_get_image_reply(recorder,
                                xcb_get_image(recorder, XCB_IMAGE_FORMAT_Z_PIXMAP, connection->root(), 0, 0,
                                              std::uint16_t(width), std::uint16_t(height), ~0u),
                                nullptr),
            &std::free);
        ASSERT_TRUE(picture) << name;
        ASSERT_EQ(xcb_get_image_data_length(picture.get()), width * height * 4) << name;
        std::uint8_t* pixels = xcb_get_image_data(picture.get());
        auto marksIn = [&] {
            int count = 0;
            for (int i = 0; i < width * height; ++i) {
                std::uint32_t p;
                std::memcpy(&p, pixels + std::size_t(i) * 4, 4);
                count += (p & 0xFFFFFF) == kMarkedColour;
            }
            return count;
        };
        ASSERT_GT(marksIn(), 0) << name << ": the picture shows the client in its frame";
        if (destroyed) {
            client.destroy(marked);
        } else {
            xcb_unmap_window(c, marked);
            xcb_reparent_window(c, marked, client.root(), 300, 250);
            client.sync();
        }
        std::free(xcb_get_input_focus_reply(recorder, xcb_get_input_focus(recorder), nullptr));
        while (xcb_generic_event_t* event = xcb_poll_for_event(recorder)) {
            exclusion.handleEvent(event);
            std::free(event);
        }
        exclusion.apply(pixels, width * 4, width, height);
        EXPECT_EQ(marksIn(), 0) << name;
        if (!destroyed) client.destroy(marked);
        client.destroy(frame);
    }
    client.destroy(below);
}

// A terminal inside a window manager's frame (its text window two levels down) lies under a marked
// window when a recording starts; the marked window then moves away. The terminal's pixels on the screen,
// in the frames and in a still equal those from before: the recording asked it to repaint, never drew into
// it. Without a compositor, under xcompmgr, and with xcompmgr started and killed during the recording.
// LUMBREVIX_MARKED_RUNS sets the rounds of each (default 20: 60 rounds in about 12 s here, well under a
// minute on a loaded 2-core machine; 50 take about 25 s).
TEST_F(X11ScreenSourceTest, ATerminalUnderAMarkedWindowWhenRecordingStartsIsLeftAsItWas) {
    const std::uint32_t never = 0;
    xcb_connection_t* c = client.get();
    const char* runsText = std::getenv("LUMBREVIX_MARKED_RUNS");
    const int runs = runsText ? std::max(1, std::atoi(runsText)) : 20;
    const ScreenRect frameRect{100, 100, 520, 360};
    const xcb_window_t frame = client.createWindow(frameRect.x, frameRect.y, frameRect.width, frameRect.height, 0x808080);
    auto terminal = testing::ChildProcess::start(
        {"xterm", "-into", std::to_string(frame), "-geometry", "80x20+6+6", "-bg", "white", "-fg", "black", "-e", "sh",
         "-c", "printf 'left as it was\\n0123456789 abcdefghij\\n'; exec sleep 600"});
    ASSERT_TRUE(terminal);
    auto screenPixels = [&](xcb_drawable_t drawable, int x, int y) {
        std::vector<std::uint32_t> out;
        auto* r = xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, std::int16_t(x), std::int16_t(y),
                                                       std::uint16_t(frameRect.width), std::uint16_t(frameRect.height), ~0u),
                                      nullptr);
        if (r) {
            const auto* p = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(r));
            for (int i = 0; i < frameRect.width * frameRect.height; ++i) out.push_back(p[i] & 0xFFFFFF);
        }
        std::free(r);
        return out;
    };
    auto onScreen = [&] { return screenPixels(client.root(), frameRect.x, frameRect.y); };
    auto framePixels = [&](const VideoFrame& f, int ox, int oy) {
        std::vector<std::uint32_t> out;
        for (int y = 0; y < frameRect.height; ++y)
            for (int x = 0; x < frameRect.width; ++x) out.push_back(rgbAt(f, frameRect.x - ox + x, frameRect.y - oy + y));
        return out;
    };
    // The terminal has drawn its text once two reads a moment apart agree and show black text.
    std::vector<std::uint32_t> before;
    ASSERT_TRUE(testing::eventually([&] {
        auto first = onScreen();
        std::this_thread::sleep_for(300ms);
        before = onScreen();
        return first == before && std::count(before.begin(), before.end(), 0u) > 50;
    }, 10s)) << "xterm did not show its text";
    std::unique_ptr<testing::ChildProcess> compositor;
    auto compositorRuns = [&] {
        auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, client.atom("_NET_WM_CM_S0")), nullptr);
        const bool runs = owner && owner->owner != XCB_NONE;
        std::free(owner);
        return runs;
    };
    auto startCompositor = [&] {
        compositor = testing::ChildProcess::start({"xcompmgr"});
        return compositor && testing::eventually(compositorRuns, 10s);
    };
    auto stopCompositor = [&] {
        compositor.reset();
        return testing::eventually([&] { return !compositorRuns(); }, 10s);
    };
    enum class Compositor { none, throughout, startedAndKilled };
    const std::pair<Compositor, const char*> modes[] = {{Compositor::none, "no compositor"},
                                                        {Compositor::throughout, "xcompmgr"},
                                                        {Compositor::startedAndKilled, "xcompmgr started and killed"}};
    const ScreenRect area{50, 50, 800, 600};
    for (const auto& [mode, name] : modes) {
        if (mode == Compositor::throughout) {
            ASSERT_TRUE(startCompositor()) << "xcompmgr did not start";
        }
        for (int run = 0; run < runs; ++run) {
            const std::string round = std::string(name) + ", round " + std::to_string(run);
            const xcb_window_t marked = client.createWindow(frameRect.x + 60, frameRect.y + 30, 260, 140, kMarkedColour, false);
            client.setProperty(marked, captureMarkProperty, "CARDINAL", 32, &never, 1);
            client.map(marked);
            ASSERT_TRUE(testing::eventually([&] { return onScreen() != before; }, 10s)) << round << ": the marked window is not shown";
            auto stream = open({ScreenTarget::areaOf(display.id, area), 0, 0, 30, false});
            ASSERT_TRUE(stream) << round;
            Recorder recorder;
            stream->start(recorder.frameHandler(), recorder.endHandler());
            ASSERT_TRUE(recorder.waitFor([](const VideoFrame&) { return true; })) << round;
            if (mode == Compositor::startedAndKilled) {
            ASSERT_TRUE(startCompositor()) << round;
        }
            const std::size_t moved = recorder.count();
            const std::uint32_t away[] = {1500, 850};
            xcb_configure_window(c, marked, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, away);
            client.sync();
            if (mode == Compositor::startedAndKilled) {
            ASSERT_TRUE(stopCompositor()) << round;
        }
            EXPECT_TRUE(testing::eventually([&] { return onScreen() == before; }, 10s)) << round << ": on the screen";
            EXPECT_TRUE(testing::eventually([&] { return screenPixels(frame, 0, 0) == before; }, 10s)) << round << ": the window's own pixels";
            EXPECT_TRUE(recorder.waitFor([&](const VideoFrame& f) { return framePixels(f, area.x, area.y) == before; }, moved))
                << round << ": in the frames";
            stream->stop();
            {
                std::lock_guard lock(recorder.mutex);
                EXPECT_FALSE(recorder.ended) << round;
                EXPECT_EQ(framesWithMarkedPixels(recorder.frames), 0) << round;
            }
            auto still = takeStill(*source, ScreenTarget::areaOf(display.id, area), false);
            ASSERT_TRUE(still.ok()) << round << ": " << screenErrorText(still.error());
            EXPECT_TRUE(framePixels(**still, area.x, area.y) == before) << round << ": in a still";
            client.destroy(marked);
            ASSERT_TRUE(testing::eventually([&] { return onScreen() == before; }, 10s)) << round;
        }
        if (mode == Compositor::throughout) {
            ASSERT_TRUE(stopCompositor());
        }
    }
    terminal.reset();
    client.destroy(frame);
}

TEST_F(X11ScreenSourceTest, CatalogueReadsTitlesProcessIdsClassesAndStates) {
    const xcb_window_t w = client.createWindow(600, 700, 300, 200, kBlue);
    const xcb_window_t dock = client.createWindow(0, 1040, 1920, 40, kWhite, false);
    const std::string title = "Prøve ✓ aken";
    client.setProperty(w, "_NET_WM_NAME", "UTF8_STRING", 8, title.data(), title.size());
    const std::uint32_t pid = std::uint32_t(getpid());
    client.setProperty(w, "_NET_WM_PID", "CARDINAL", 32, &pid, 1);
    const char wmClass[] = "lumbrevix-test\0LumbrevixTest";
    client.setProperty(w, "WM_CLASS", "STRING", 8, wmClass, sizeof wmClass);
    const std::uint32_t extents[] = {2, 3, 20, 4};
    client.setProperty(w, "_NET_FRAME_EXTENTS", "CARDINAL", 32, extents, 4);
    const std::string badTitle = "Dokk \xff";
    client.setProperty(dock, "WM_NAME", "UTF8_STRING", 8, badTitle.data(), badTitle.size());
    const xcb_atom_t dockType = client.atom("_NET_WM_WINDOW_TYPE_DOCK");
    client.setProperty(dock, "_NET_WM_WINDOW_TYPE", "ATOM", 32, &dockType, 1);
    client.setProperty(dock, "_NET_WM_PID", "CARDINAL", 32, &pid, 1);  // no WM_CLASS: named by its program
    client.map(dock);

    auto find = [&](const std::vector<ScreenWindow>& list, xcb_window_t id) -> const ScreenWindow* {
        for (const auto& x : list)
            if (x.id == id) return &x;
        return nullptr;
    };
    // No window manager: the mapped top-level windows.
    auto listed = source->windows();
    ASSERT_TRUE(listed.ok());
    const ScreenWindow* found = find(*listed, w);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->title, title);
    EXPECT_EQ(found->pid, std::int32_t(getpid()));
    EXPECT_EQ(found->appID, "LumbrevixTest");
    EXPECT_EQ(found->instanceName, "lumbrevix-test");
    EXPECT_EQ(found->frame, (ScreenRect{598, 680, 305, 224}));
    EXPECT_EQ(found->layer, 0);
    EXPECT_EQ(found->visibility, WindowVisibility::visible);
    const ScreenWindow* dockFound = find(*listed, dock);
    ASSERT_TRUE(dockFound);
    EXPECT_EQ(dockFound->layer, 1);
    EXPECT_EQ(dockFound->title, "Dokk \xEF\xBF\xBD");
    EXPECT_EQ(dockFound->appID, "PlatformScreenTests");

    // With a window manager's client list, that list and its order count.
    const std::uint32_t clients[] = {dock, w};
    client.setProperty(client.root(), "_NET_CLIENT_LIST", "WINDOW", 32, clients, 2);
    listed = source->windows();
    client.deleteProperty(client.root(), "_NET_CLIENT_LIST");
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0].id, dock);
    EXPECT_EQ((*listed)[1].id, w);

    // Hidden by the window manager, unmapped, destroyed.
    const xcb_atom_t hidden = client.atom("_NET_WM_STATE_HIDDEN");
    client.setProperty(w, "_NET_WM_STATE", "ATOM", 32, &hidden, 1);
    EXPECT_EQ(source->window(w)->visibility, WindowVisibility::offScreen);
    client.deleteProperty(w, "_NET_WM_STATE");
    EXPECT_EQ(source->window(w)->visibility, WindowVisibility::visible);
    xcb_unmap_window(client.get(), w);
    client.sync();
    EXPECT_EQ(source->window(w)->visibility, WindowVisibility::offScreen);
    client.destroy(w);
    client.destroy(dock);
    EXPECT_EQ(source->window(w)->visibility, WindowVisibility::gone);
}

TEST_F(X11ScreenSourceTest, StackingOrderOpacityAndDesktopsComeFromTheWindowManagersProperties) {
    const xcb_window_t back = client.createWindow(100, 100, 200, 200, kRed);
    const xcb_window_t front = client.createWindow(150, 150, 200, 200, kGreen);
    auto indexOf = [](const std::vector<ScreenWindow>& list, xcb_window_t id) {
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i].id == id) return int(i);
        return -1;
    };
    // No window manager: the root's children, the last mapped on top.
    auto stacked = source->windowsFrontToBack();
    ASSERT_TRUE(stacked.ok());
    ASSERT_GE(indexOf(*stacked, front), 0);
    EXPECT_LT(indexOf(*stacked, front), indexOf(*stacked, back));
    EXPECT_EQ((*stacked)[std::size_t(indexOf(*stacked, back))].opacity, 1.0);

    // A window manager's stacking list (bottom to top) wins over the tree.
    const std::uint32_t order[] = {front, back};
    client.setProperty(client.root(), "_NET_CLIENT_LIST_STACKING", "WINDOW", 32, order, 2);
    const std::uint32_t quarter = 0x40000000u;
    client.setProperty(back, "_NET_WM_WINDOW_OPACITY", "CARDINAL", 32, &quarter, 1);
    const std::uint32_t current = 1, other = 2, everywhere = 0xFFFFFFFFu;
    client.setProperty(client.root(), "_NET_CURRENT_DESKTOP", "CARDINAL", 32, &current, 1);
    client.setProperty(back, "_NET_WM_DESKTOP", "CARDINAL", 32, &other, 1);
    client.setProperty(front, "_NET_WM_DESKTOP", "CARDINAL", 32, &everywhere, 1);
    stacked = source->windowsFrontToBack();
    client.deleteProperty(client.root(), "_NET_CLIENT_LIST_STACKING");
    client.deleteProperty(client.root(), "_NET_CURRENT_DESKTOP");
    ASSERT_TRUE(stacked.ok());
    ASSERT_EQ(stacked->size(), 2u);
    EXPECT_EQ((*stacked)[0].id, back);
    EXPECT_NEAR((*stacked)[0].opacity, 0.25, 1e-6);
    EXPECT_TRUE((*stacked)[0].otherDesktop);
    EXPECT_EQ((*stacked)[0].visibility, WindowVisibility::offScreen);
    EXPECT_EQ((*stacked)[1].id, front);
    EXPECT_FALSE((*stacked)[1].otherDesktop);
    EXPECT_EQ((*stacked)[1].visibility, WindowVisibility::visible);

    // A malformed property (wrong format) is skipped for that window alone.
    const std::uint8_t shortOpacity[] = {1, 2};
    client.setProperty(front, "_NET_WM_WINDOW_OPACITY", "CARDINAL", 8, shortOpacity, 2);
    auto one = source->window(front);
    ASSERT_TRUE(one.ok());
    EXPECT_EQ(one->opacity, 1.0);
    client.destroy(back);
    client.destroy(front);
}

TEST_F(X11ScreenSourceTest, RefusesTargetsItCannotCapture) {
    const xcb_window_t unmapped = client.createWindow(10, 10, 100, 100, kRed, false);
    const xcb_window_t tiny = client.createWindow(10, 10, 3, 50, kRed);
    struct Case {
        const char* name;
        ScreenStreamConfig config;
        ScreenError error;
    } cases[] = {
        {"unknown display", {ScreenTarget::display(display.id + 12345), 0, 0, 30, false}, ScreenError::noDisplay},
        {"area off the display", {ScreenTarget::areaOf(display.id, {1918, 500, 100, 100}), 0, 0, 30, false},
         ScreenError::areaTooSmall},
        {"no such window", {ScreenTarget::window(0x7FFFFFF), 0, 0, 30, false}, ScreenError::noWindow},
        {"unmapped window", {ScreenTarget::window(unmapped), 0, 0, 30, false}, ScreenError::noWindow},
        {"narrow window", {ScreenTarget::window(tiny), 0, 0, 30, false}, ScreenError::areaTooSmall},
        {"frame rate 0", {ScreenTarget::display(display.id), 0, 0, 0, false}, ScreenError::invalidRequest},
        {"one side 0", {ScreenTarget::display(display.id), 640, 0, 30, false}, ScreenError::invalidRequest},
    };
    for (const auto& c : cases) {
        auto stream = source->openStream(c.config);
        ASSERT_FALSE(stream.ok()) << c.name;
        EXPECT_EQ(stream.error(), c.error) << c.name;
    }
    client.destroy(unmapped);
    client.destroy(tiny);
    auto none = openScreenSource(":4999");
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), ScreenError::noDisplay);
}

TEST_F(X11ScreenSourceTest, ARunningScreenSaverCountsAsLocked) {
    xcb_force_screen_saver(client.get(), XCB_SCREEN_SAVER_ACTIVE);
    client.sync();
    auto locked = source->screenLockedOrAsleep();
    xcb_force_screen_saver(client.get(), XCB_SCREEN_SAVER_RESET);
    client.sync();
    ASSERT_TRUE(locked.ok());
    EXPECT_TRUE(*locked);
    EXPECT_FALSE(*source->screenLockedOrAsleep());
}

}  // namespace
}  // namespace korvanto
