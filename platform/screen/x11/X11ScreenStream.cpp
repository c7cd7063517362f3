#include "platform/screen/x11/X11ScreenStream.h"

#include <pthread.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

namespace korvanto::x11 {
namespace {

// Threads that convert one picture to YUV, the capture thread's included: one per 1.2 million pixels
// or so (1080p 2, 1440p 4), at most half the cores and 4. The conversion runs on the capture thread's
// time (the picture is read into the one SHM segment): split, it keeps a 1440p tick within its period.
int conversionThreads(int width, int height) {
    const double pixels = double(std::max(0, width)) * double(std::max(0, height));
    const int wanted = static_cast<int>(std::ceil(pixels / 1.2e6));
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return std::clamp(wanted, 1, static_cast<int>(std::clamp(cores / 2, 1u, 4u)));
}

std::size_t pictureBytes(int width, int height) { return std::size_t(width) * std::size_t(height) * 4; }

}  // namespace

ScreenResult<std::unique_ptr<ScreenStream>> X11ScreenStream::create(Setup setup) {
    std::unique_ptr<X11ScreenStream> stream(new X11ScreenStream(std::move(setup)));
    X11ScreenStream& s = *stream;
    const xcb_window_t window = s.setup_.target.windowID;
    if (s.isWindow_) {
        // Automatic redirection: the server keeps drawing the window on screen as before, and we get
        // its own pixels in an off-screen pixmap, also where other windows cover it. Several clients may
        // redirect one window like this; ours ends with our connection.
        xcb_composite_redirect_window(s.c_, window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        // Its properties tell a minimised window (and one moved to another desktop) from one its program
        // takes away; the root's tell which desktop is shown.
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
        Reply<xcb_generic_error_t> error(
            xcb_request_check(s.c_, xcb_change_window_attributes_checked(s.c_, window, XCB_CW_EVENT_MASK, &mask)));
        if (error) return ScreenError::noWindow;
        const std::uint32_t rootMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(s.c_, s.setup_.connection->root(), XCB_CW_EVENT_MASK, &rootMask);
        s.windowWidth_ = s.setup_.source.width;
        s.windowHeight_ = s.setup_.source.height;
        if (!s.nameWindowPixmap()) return s.windowExists() ? ScreenError::captureFailed : ScreenError::noWindow;
    }
    if (!s.attachShm(pictureBytes(s.setup_.source.width, s.setup_.source.height))) return ScreenError::captureFailed;
    if (!s.setup_.watchFromStart) s.watch();
    // First touches of fresh memory are slow (hundreds of milliseconds for a 1080p picture on some
    // machines): one read into the segment and a few pooled frames now keep them out of the first ticks.
    // A live writer holds up to half a second of pictures while its encoder catches up, and a few more
    // in hand: the pool keeps that many, made ahead on its own thread rather than in a tick. It starts
    // with as many frames as it keeps ready, so its thread has nothing to make until pictures are taken.
    constexpr int kReady = 3;
    s.grab();
    s.composer_.prepareFrames(kReady);
    s.composer_.keepFramesAhead(kReady, std::max(1, s.setup_.fps) / 2 + 8);
    return std::unique_ptr<ScreenStream>(std::move(stream));
}

void X11ScreenStream::watch() {
    if (!isWindow_) exclusion_ = std::make_unique<WindowExclusion>(*setup_.connection, setup_.source);
    if (setup_.haveDamage) {
        damage_ = xcb_generate_id(c_);
        const xcb_drawable_t drawable = isWindow_ ? setup_.target.windowID : setup_.connection->root();
        // The root's damage is judged by where it lies (drawing only where marked windows show, or outside
        // the captured rectangle, changes no picture): each notice then carries the box around all the
        // damage so far, sent whenever that box grows. A notice of the lowest level says only that some
        // damage came, its area the whole root. A window's own damage always counts.
        const std::uint8_t level = isWindow_ ? XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY : XCB_DAMAGE_REPORT_LEVEL_BOUNDING_BOX;
        Reply<xcb_generic_error_t> error(
            xcb_request_check(c_, xcb_damage_create_checked(c_, damage_, drawable, level)));
        if (error) {
            damage_ = 0;
            setup_.haveDamage = false;
        } else {
            damageEvent_ = static_cast<std::uint8_t>(xcb_get_extension_data(c_, &xcb_damage_id)->first_event +
                                                     XCB_DAMAGE_NOTIFY);
        }
    }
    if (setup_.showsCursor) {
        const auto* xfixes = xcb_get_extension_data(c_, &xcb_xfixes_id);
        if (xfixes && xfixes->present) {
            xcb_xfixes_select_cursor_input(c_, setup_.connection->root(),
                                           XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
            cursorEvent_ = static_cast<std::uint8_t>(xfixes->first_event + XCB_XFIXES_CURSOR_NOTIFY);
        }
    }
}

X11ScreenStream::X11ScreenStream(Setup setup)
    : setup_(std::move(setup)),
      c_(setup_.connection->get()),
      isWindow_(setup_.target.kind == ScreenTarget::Kind::window),
      composer_(setup_.width, setup_.height, setup_.pixelFormat, conversionThreads(setup_.width, setup_.height)),
      frameDuration_(1, setup_.fps) {}

X11ScreenStream::~X11ScreenStream() {
    stop();
    if (damage_) xcb_damage_destroy(c_, damage_);
    if (hiddenRegion_) xcb_xfixes_destroy_region(c_, hiddenRegion_);
    if (pixmap_) xcb_free_pixmap(c_, pixmap_);
    detachShm();
    xcb_flush(c_);
}

bool X11ScreenStream::attachShm(std::size_t bytes) {
    detachShm();
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* data = shmat(id, nullptr, 0);
    if (data == reinterpret_cast<void*>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return false;
    }
    // Marked removed at once (Linux lets the server attach it still): the kernel frees it when both sides
    // let go, also when this process dies during the server's round trip below.
    shmctl(id, IPC_RMID, nullptr);
    const std::uint32_t segment = xcb_generate_id(c_);
    Reply<xcb_generic_error_t> error(xcb_request_check(c_, xcb_shm_attach_checked(c_, segment, std::uint32_t(id), 0)));
    if (error) {
        shmdt(data);
        return false;
    }
    // Touch every page now rather than in the first frame's copy.
    std::memset(data, 0, bytes);
    shmSegment_ = segment;
    shmId_ = id;
    shmData_ = static_cast<std::uint8_t*>(data);
    shmSize_ = bytes;
    return true;
}

void X11ScreenStream::detachShm() {
    if (!shmData_) return;
    xcb_shm_detach(c_, shmSegment_);
    shmdt(shmData_);
    shmData_ = nullptr;
    shmSize_ = 0;
    shmId_ = -1;
    haveGrab_ = false;
}

bool X11ScreenStream::windowExists() {
    Reply<xcb_get_window_attributes_reply_t> a(
        xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, setup_.target.windowID), nullptr));
    return a != nullptr;
}

bool X11ScreenStream::nameWindowPixmap() {
    if (pixmap_) {
        xcb_free_pixmap(c_, pixmap_);
        pixmap_ = 0;
    }
    const xcb_window_t window = setup_.target.windowID;
    const xcb_pixmap_t pixmap = xcb_generate_id(c_);
    const auto nameCookie = xcb_composite_name_window_pixmap_checked(c_, window, pixmap);
    const auto geometryCookie = xcb_get_geometry(c_, window);
    Reply<xcb_generic_error_t> error(xcb_request_check(c_, nameCookie));
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c_, geometryCookie, nullptr));
    if (error || !geometry) return false;
    pixmap_ = pixmap;
    windowWidth_ = geometry->width;
    windowHeight_ = geometry->height;
    setup_.borderWidth = geometry->border_width;
    renameNeeded_ = false;
    damaged_ = true;
    return true;
}

bool X11ScreenStream::start(FrameHandler onFrame, EndHandler onEnd) {
    std::lock_guard lock(mutex_);
    if (started_) return false;
    started_ = true;
    if (setup_.watchFromStart) watch();  // else watched since it was made
    onFrame_ = std::move(onFrame);
    onEnd_ = std::move(onEnd);
    thread_ = std::thread([this] { run(); });
    return true;
}

void X11ScreenStream::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) {
            // Called from a handler, against the contract: the thread cannot wait for itself.
            thread_.detach();
        } else {
            thread_.join();
        }
    }
}

ScreenStream::Counters X11ScreenStream::counters() const {
    return {ticksDue_.load(), ticksRan_.load(), ticksSkipped_.load()};
}

void X11ScreenStream::run() {
    pthread_setname_np(pthread_self(), "korvanto.screen");
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::nanoseconds(1'000'000'000LL / setup_.fps);
    const auto origin = Clock::now();
    std::int64_t tick = 0;  // grid index of the next tick
    auto notBefore = origin;  // no frame closer than half a period to the last one
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait_until(lock, std::max(origin + tick * period, notBefore), [this] { return stopping_; });
            if (stopping_) return;
        }
        const auto ranAt = Clock::now();
        ticksDue_.store(tick + 1);
        ticksRan_.fetch_add(1);
        if (!this->tick()) return;
        // On a busy machine a tick may run late, or take longer than a period. The next tick runs no
        // sooner than half a period after this one ran and after the last picture's stamp (taken within
        // the tick: so no two frames come closer than that). A grid point passed is still taken, late, its
        // picture stamped when it is read; of several passed, only the latest (`planNextTick`): never made
        // up in a burst.
        notBefore = ranAt + period / 2;
        if (lastStampAt_) notBefore = std::max(notBefore, *lastStampAt_ + period / 2 + std::chrono::microseconds(1));
        const auto ready = std::max(Clock::now(), notBefore);
        const TickPlan plan = planNextTick(tick, (ready - origin).count(), period.count());
        if (plan.skipped > 0) {
            ticksSkipped_.fetch_add(plan.skipped);
            // The skipped ticks are due too, also when the stream stops before the next one runs.
            ticksDue_.store(plan.next);
        }
        tick = plan.next;
    }
}

bool X11ScreenStream::pollEvents() {
    while (xcb_generic_event_t* raw = xcb_poll_for_event(c_)) {
        Reply<xcb_generic_event_t> event(raw);
        handleEvent(event.get());
    }
    if (xcb_connection_has_error(c_)) {
        end(ScreenError::captureFailed);
        return false;
    }
    if (gone_) {
        end(ScreenError::noWindow);
        return false;
    }
    return true;
}

void X11ScreenStream::handleQueuedEvents() {
    while (xcb_generic_event_t* raw = xcb_poll_for_queued_event(c_)) {
        Reply<xcb_generic_event_t> event(raw);
        handleEvent(event.get());
    }
}

void X11ScreenStream::handleEvent(const xcb_generic_event_t* raw) {
    const std::uint8_t type = raw->response_type & 0x7F;
    if (type == 0) return;  // an error of a request whose outcome did not matter
    if (exclusion_ && exclusion_->handleEvent(raw)) return;
    if (damage_ && type == damageEvent_) {
        const auto* e = reinterpret_cast<const xcb_damage_notify_event_t*>(raw);
        const ScreenRect area{e->area.x, e->area.y, e->area.width, e->area.height};
        if (!damaged_ && !isWindow_ && exclusion_ && exclusion_->hides(area)) {
            // All the damage so far lies where a marked window shows (the panel's clock) or outside the
            // picture: no change of the picture. Only that box is taken off the damage: drawing outside it
            // meanwhile grows the box, and its notice is already on the way.
            if (!hiddenRegion_) {
                hiddenRegion_ = xcb_generate_id(c_);
                xcb_xfixes_create_region(c_, hiddenRegion_, 0, nullptr);
            }
            xcb_xfixes_set_region(c_, hiddenRegion_, 1, &e->area);
            xcb_damage_subtract(c_, damage_, hiddenRegion_, XCB_NONE);
            // Now, not with the next request: until then the box could not shrink, and drawing inside it
            // elsewhere than the marked windows would not be reported.
            xcb_flush(c_);
            return;
        }
        damaged_ = true;
        return;
    }
    if (cursorEvent_ && type == cursorEvent_) {
        cursorShapeStale_ = true;
        return;
    }
    if (!isWindow_) return;
    switch (type) {
        case XCB_CONFIGURE_NOTIFY: {
            const auto* e = reinterpret_cast<const xcb_configure_notify_event_t*>(raw);
            if (e->window == setup_.target.windowID && (e->width != windowWidth_ || e->height != windowHeight_))
                renameNeeded_ = true;
            break;
        }
        case XCB_MAP_NOTIFY: mapped_ = true, renameNeeded_ = true, damaged_ = true, awayStale_ = true; break;
        case XCB_UNMAP_NOTIFY: mapped_ = false, awayStale_ = true; break;
        case XCB_PROPERTY_NOTIFY: {
            const auto* e = reinterpret_cast<const xcb_property_notify_event_t*>(raw);
            const Atoms& atoms = setup_.connection->atoms();
            if (e->window == setup_.target.windowID
                    ? (e->atom == atoms.wmState || e->atom == atoms.netWmState || e->atom == atoms.netWmDesktop)
                    : e->atom == atoms.netCurrentDesktop)
                awayStale_ = true;
            break;
        }
        case XCB_DESTROY_NOTIFY: {
            const auto* e = reinterpret_cast<const xcb_destroy_notify_event_t*>(raw);
            if (e->window == setup_.target.windowID) gone_ = true;
            break;
        }
        default: break;
    }
}

X11ScreenStream::CursorRequest X11ScreenStream::requestCursor() {
    CursorRequest request;
    if (!setup_.showsCursor) return request;
    // The picture only when XFixes said it changed (or without its notices); else only the position.
    const bool readImage = cursorShapeStale_ || !cursorEvent_ || !cursor_;
    if (readImage)
        request.image = xcb_xfixes_get_cursor_image(c_);
    else
        request.pointer = xcb_query_pointer(c_, setup_.connection->root());
    if (isWindow_) request.position = xcb_translate_coordinates(c_, setup_.target.windowID, setup_.connection->root(), 0, 0);
    return request;
}

void X11ScreenStream::readCursor(const CursorRequest& request) {
    cursorChanged_ = false;
    if (!setup_.showsCursor) return;
    const auto& cursorCookie = request.image;
    const auto& pointerCookie = request.pointer;
    const auto& positionCookie = request.position;
    Reply<xcb_xfixes_get_cursor_image_reply_t> image(
        cursorCookie ? xcb_xfixes_get_cursor_image_reply(c_, *cursorCookie, nullptr) : nullptr);
    Reply<xcb_query_pointer_reply_t> pointer(pointerCookie ? xcb_query_pointer_reply(c_, *pointerCookie, nullptr)
                                                           : nullptr);
    int originX = setup_.source.x;
    int originY = setup_.source.y;
    int sourceWidth = setup_.source.width;
    int sourceHeight = setup_.source.height;
    if (positionCookie) {
        Reply<xcb_translate_coordinates_reply_t> position(
            xcb_translate_coordinates_reply(c_, *positionCookie, nullptr));
        if (!position) return;
        originX = position->dst_x;
        originY = position->dst_y;
        sourceWidth = windowWidth_;
        sourceHeight = windowHeight_;
    }
    CursorState state;
    if (image) {
        cursorShapeStale_ = false;
        state.serial = image->cursor_serial;
        cursorHotX_ = image->xhot;
        cursorHotY_ = image->yhot;
        state.x = image->x - image->xhot - originX;
        state.y = image->y - image->yhot - originY;
        if (!cursor_ || cursor_->serial != state.serial) {
            const std::uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(image.get());
            const int count = xcb_xfixes_get_cursor_image_cursor_image_length(image.get());
            cursorImage_.width = image->width;
            cursorImage_.height = image->height;
            cursorImage_.argb.assign(pixels, pixels + count);
        }
    } else if (pointer && cursor_) {
        state.serial = cursor_->serial;
        state.x = pointer->root_x - cursorHotX_ - originX;
        state.y = pointer->root_y - cursorHotY_ - originY;
    } else {
        return;
    }
    state.inside = ScreenRect{state.x, state.y, cursorImage_.width, cursorImage_.height}.intersects(
        {0, 0, sourceWidth, sourceHeight});
    cursorChanged_ = !cursor_ || (!(*cursor_ == state) && (cursor_->inside || state.inside));
    cursor_ = state;
}

bool X11ScreenStream::grab() {
    xcb_drawable_t drawable = setup_.connection->root();
    int x = setup_.source.x;
    int y = setup_.source.y;
    int width = setup_.source.width;
    int height = setup_.source.height;
    if (isWindow_) {
        drawable = pixmap_;
        x = y = setup_.borderWidth;
        width = windowWidth_;
        height = windowHeight_;
        if (pictureBytes(width, height) > shmSize_ && !attachShm(pictureBytes(width, height))) return false;
    }
    // While a marked window is mapped, its place in the picture and in the window tree must be of one
    // instant: nothing moves between the last event read, the picture and the exclusion's look at the
    // tree. Without the grab a window moved or unmapped right before the read shows in the picture where
    // the tree no longer has it.
    bool consistent = exclusion_ && exclusion_->consistentReadNeeded();
    for (;;) {
        if (consistent) {
            xcb_grab_server(c_);
            Reply<xcb_get_input_focus_reply_t> synced(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
            handleQueuedEvents();
        }
        struct Ungrab {
            xcb_connection_t* c;
            bool on;
            ~Ungrab() {
                if (!on) return;
                xcb_ungrab_server(c);
                xcb_flush(c);
            }
        } ungrab{c_, consistent};
        const auto cookie = xcb_shm_get_image(c_, drawable, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                                              static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
                                              ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, shmSegment_, 0);
        xcb_generic_error_t* rawError = nullptr;
        Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(c_, cookie, &rawError));
        Reply<xcb_generic_error_t> error(rawError);
        if (!reply) {
            haveGrab_ = false;
            return false;
        }
        haveGrab_ = true;
        grabWidth_ = width;
        grabHeight_ = height;
        if (!exclusion_) return true;
        // A window mapped, moved or marked after the last look at the events but before the server read
        // the picture has its notice ahead of the reply, already queued: it counts for this picture.
        handleQueuedEvents();
        if (!consistent && exclusion_->consistentReadNeeded()) {
            // A marked window came (or one was drawn and left) while nothing was grabbed: read again under
            // the grab, so that the redirection starts with every earlier notice handled and no client
            // drawing between the picture and the pixmaps cleared of marked pixels.
            consistent = true;
            continue;
        }
        exclusion_->apply(shmData_, width * 4, width, height);
        return true;
    }
}

bool X11ScreenStream::tick() {
    if (!pollEvents()) return false;
    if (isWindow_ && renameNeeded_ && mapped_ && !nameWindowPixmap()) {
        if (!windowExists()) {
            end(ScreenError::noWindow);
            return false;
        }
        // Unmapped again in the meantime: the next map names it.
    }
    if (isWindow_ && awayStale_) {
        awayStale_ = false;
        const bool away = keptAwayByWindowManager(*setup_.connection, setup_.target.windowID);
        if (away_ && !away) blackShown_ = false, damaged_ = true;
        away_ = away;
    }
    // Minimised or on another desktop, the window is nowhere on the screen: the file is black for as
    // long, as the panel says, whether the window manager unmaps such a window (openbox, xfwm4) or keeps
    // it mapped (mutter, KWin with its compositor). A window its program unmaps (on its way to being
    // closed, mostly) keeps its last picture.
    if (isWindow_ && away_) {
        deliverBlack();
        return true;
    }
    const bool readable = !isWindow_ || (mapped_ && pixmap_ && !renameNeeded_);
    // Under a window left out, changes show no damage on the root: the exclusion follows the windows
    // below it and the places and marks, and says when a picture may differ. One more is read once
    // nothing is left out (a window unmarked shows without a change of the screen).
    const bool leavingOut = exclusion_ && exclusion_->active();
    const bool changed = damaged_ || !setup_.haveDamage || !lastFrame_ || (leavingOut && exclusion_->readNeeded()) ||
                         leavingOut != leftOut_;
    leftOut_ = leavingOut;
    // The pointer's questions go out first; a picture read follows in the same round trip.
    const CursorRequest cursorRequest = requestCursor();
    if (readable && changed) {
        if (damage_) xcb_damage_subtract(c_, damage_, XCB_NONE, XCB_NONE);  // before the read: later drawing counts
        damaged_ = false;
        const MediaTime at = stampNow();
        const bool grabbed = grab();
        readCursor(cursorRequest);
        if (!grabbed) {
            if (!isWindow_) {
                end(ScreenError::captureFailed);
                return false;
            }
            if (!windowExists()) {
                end(ScreenError::noWindow);
                return false;
            }
            renameNeeded_ = true;  // the pixmap went stale (resized or unmapped between events)
            if (lastFrame_) deliver(lastFrame_, hostNow(), FrameStatus::idle);
            return true;
        }
        lastFrame_ = composeWithCursor();
        deliver(lastFrame_, at, FrameStatus::complete);
        return true;
    }
    readCursor(cursorRequest);
    if (readable && cursorChanged_ && haveGrab_) {
        // Only the pointer moved: the SHM segment still holds the last picture.
        const MediaTime at = stampNow();
        lastFrame_ = composeWithCursor();
        deliver(lastFrame_, at, FrameStatus::complete);
        return true;
    }
    if (lastFrame_) deliver(lastFrame_, hostNow(), FrameStatus::idle);
    return true;
}

void X11ScreenStream::deliverBlack() {
    if (blackShown_ && lastFrame_) {
        deliver(lastFrame_, hostNow(), FrameStatus::idle);
        return;
    }
    const int width = windowWidth_;
    const int height = windowHeight_;
    if (pictureBytes(width, height) > shmSize_ && !attachShm(pictureBytes(width, height))) return;
    // The segment no longer holds the window's picture: the next one is read whole before a pointer
    // moves on it.
    haveGrab_ = false;
    std::memset(shmData_, 0, pictureBytes(width, height));
    const MediaTime at = stampNow();
    lastFrame_ = composer_.compose(shmData_, width * 4, width, height);
    blackShown_ = true;
    deliver(lastFrame_, at, FrameStatus::complete);
}

MediaTime X11ScreenStream::stampNow() {
    lastStampAt_ = std::chrono::steady_clock::now();
    return hostNow();
}

std::shared_ptr<const VideoFrame> X11ScreenStream::composeWithCursor() {
    const int stride = grabWidth_ * 4;
    const bool cursor = setup_.showsCursor && cursor_ && cursor_->inside;
    if (setup_.pixelFormat == PixelFormat::yuv420p) {
        // Converted straight from the segment: the pointer is drawn into it and taken out again after.
        if (cursor)
            composer_.drawCursorIntoSource(shmData_, stride, grabWidth_, grabHeight_, cursorImage_, cursor_->x,
                                           cursor_->y);
        auto frame = composer_.compose(shmData_, stride, grabWidth_, grabHeight_);
        composer_.restoreUnderCursor(shmData_, stride);
        return frame;
    }
    auto frame = composer_.compose(shmData_, stride, grabWidth_, grabHeight_);
    if (cursor) composer_.drawCursor(*frame, cursorImage_, cursor_->x, cursor_->y, grabWidth_, grabHeight_);
    return frame;
}

void X11ScreenStream::deliver(std::shared_ptr<const VideoFrame> frame, MediaTime at, FrameStatus status) {
    if (onFrame_) onFrame_(SampleBuffer::video(std::move(frame), at, frameDuration_, status));
}

void X11ScreenStream::end(ScreenError error) {
    if (onEnd_) onEnd_(error);
    onEnd_ = nullptr;
    onFrame_ = nullptr;
}

}  // namespace korvanto::x11
