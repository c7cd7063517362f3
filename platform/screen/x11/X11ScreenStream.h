#pragma once
// A capture stream on X11: SHM image reads of the root window (display, area) or of a window's own
// composite pixmap (window), paced by the frame rate on a thread of its own, with XDamage telling
// changed pictures from unchanged ones and XFixes giving the pointer. A display or area stream leaves
// out the windows marked never to be recorded (WindowExclusion).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include "platform/screen/ScreenSource.h"
#include "platform/screen/x11/FrameComposer.h"
#include "platform/screen/x11/WindowExclusion.h"
#include "platform/screen/x11/X11Connection.h"

namespace korvanto::x11 {

class X11ScreenStream final : public ScreenStream {
public:
    struct Setup {
        std::unique_ptr<Connection> connection;  // the stream's own, extensions already checked
        ScreenTarget target;
        ScreenRect source;  // root coordinates: the display or area, or the window's inside
        int borderWidth = 0;  // window: its border, which its composite pixmap includes
        int width = 0;        // output size
        int height = 0;
        int fps = 30;
        bool showsCursor = true;
        bool haveDamage = false;
        PixelFormat pixelFormat = PixelFormat::bgra;
        bool watchFromStart = false;  // damage, pointer and left-out windows followed from start() on
    };

    // Redirects the window (window target), attaches the SHM segment, reads a first picture into it, makes
    // the first pooled frames and, unless `watchFromStart`, sets up damage tracking, the pointer's notices
    // and the windows left out.
    static ScreenResult<std::unique_ptr<ScreenStream>> create(Setup setup);
    ~X11ScreenStream() override;

    Counters counters() const override;
    bool picturesSettled() const override { return !exclusion_ || exclusion_->settled(); }
    int outputWidth() const override { return setup_.width; }
    int outputHeight() const override { return setup_.height; }
    ScreenRect sourceRect() const override { return setup_.source; }
    bool start(FrameHandler onFrame, EndHandler onEnd) override;
    void stop() override;

private:
    explicit X11ScreenStream(Setup setup);

    // Damage tracking, the pointer's shape notices and the windows left out: from here on events come.
    void watch();
    bool attachShm(std::size_t bytes);
    void detachShm();
    bool nameWindowPixmap();
    bool windowExists();
    void run();
    // One frame period's work; false when the stream ended by itself.
    bool tick();
    bool pollEvents();
    // The events already read from the connection, without reading more.
    void handleQueuedEvents();
    void handleEvent(const xcb_generic_event_t* event);
    // The pointer's questions to the server (none without a pointer in the pictures), and reading
    // their answers into the pointer's state. Every request is read once.
    struct CursorRequest {
        std::optional<xcb_xfixes_get_cursor_image_cookie_t> image;
        std::optional<xcb_query_pointer_cookie_t> pointer;
        std::optional<xcb_translate_coordinates_cookie_t> position;
    };
    CursorRequest requestCursor();
    void readCursor(const CursorRequest& request);
    bool grab();
    // A new picture's stamp: now, also kept for the tick schedule.
    // A black picture of the window's size while the window manager keeps the window away.
    void deliverBlack();
    MediaTime stampNow();
    std::shared_ptr<const VideoFrame> composeWithCursor();
    void deliver(std::shared_ptr<const VideoFrame> frame, MediaTime at, FrameStatus status);
    void end(ScreenError error);

    Setup setup_;
    xcb_connection_t* c_;
    bool isWindow_;
    FrameComposer composer_;
    MediaTime frameDuration_;

    // SHM segment the server writes pictures into.
    std::uint32_t shmSegment_ = 0;
    int shmId_ = -1;
    std::uint8_t* shmData_ = nullptr;
    std::size_t shmSize_ = 0;

    // Window target.
    xcb_pixmap_t pixmap_ = 0;
    int windowWidth_ = 0;
    int windowHeight_ = 0;
    bool mapped_ = true;
    bool renameNeeded_ = false;
    bool gone_ = false;
    bool away_ = false;        // kept away by the window manager (minimised, other desktop), mapped or not
    bool awayStale_ = true;    // the window's or the desktop's state changed since away_ was found
    bool blackShown_ = false;  // the black picture went out since the window went away

    // Display and area: the windows marked never to be recorded.
    std::unique_ptr<WindowExclusion> exclusion_;
    bool leftOut_ = false;  // the last tick left something out

    std::uint32_t damage_ = 0;
    std::uint8_t damageEvent_ = 0;
    bool damaged_ = true;
    std::uint32_t hiddenRegion_ = 0;  // XFixes region: root damage inside a marked window, taken off

    // The picture last read into the SHM segment.
    bool haveGrab_ = false;
    int grabWidth_ = 0;
    int grabHeight_ = 0;
    std::shared_ptr<const VideoFrame> lastFrame_;

    // Pointer, in source pixels (top left corner of its picture).
    struct CursorState {
        std::uint32_t serial = 0;
        int x = 0;
        int y = 0;
        bool inside = false;
        bool operator==(const CursorState&) const = default;
    };
    CursorImage cursorImage_;
    int cursorHotX_ = 0;
    int cursorHotY_ = 0;
    std::optional<CursorState> cursor_;
    bool cursorChanged_ = false;
    // XFixes tells when the pointer's picture changes; only then is it read again (else only where it is).
    std::uint8_t cursorEvent_ = 0;
    bool cursorShapeStale_ = true;

    // When the last new picture was stamped (its steady clock reading).
    std::optional<std::chrono::steady_clock::time_point> lastStampAt_;

    // Tick counters (written on the capture thread).
    std::atomic<std::int64_t> ticksDue_{0};
    std::atomic<std::int64_t> ticksRan_{0};
    std::atomic<std::int64_t> ticksSkipped_{0};

    FrameHandler onFrame_;
    EndHandler onEnd_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool started_ = false;
    std::thread thread_;
};

}  // namespace korvanto::x11
