#include "platform/desktop/OverlayWindows.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include "platform/screen/x11/X11Connection.h"

namespace korvanto {
namespace {

using x11::Reply;

class X11OverlayWindows final : public OverlayWindows {
public:
    X11OverlayWindows(xcb_connection_t* c, int screenNumber) : c_(c), screenNumber_(screenNumber) {
        auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
        for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
        root_ = it.data->root;
        captureMark_ = atom(captureMarkProperty);
        netWmState_ = atom("_NET_WM_STATE");
        above_ = atom("_NET_WM_STATE_ABOVE");
        sticky_ = atom("_NET_WM_STATE_STICKY");
        skipTaskbar_ = atom("_NET_WM_STATE_SKIP_TASKBAR");
        skipPager_ = atom("_NET_WM_STATE_SKIP_PAGER");
        netWmDesktop_ = atom("_NET_WM_DESKTOP");
        compositorSelection_ = atom("_NET_WM_CM_S" + std::to_string(screenNumber_));
        Reply<xcb_xfixes_query_version_reply_t> fixes(
            xcb_xfixes_query_version_reply(c_, xcb_xfixes_query_version(c_, 5, 0), nullptr));
        xfixes_ = fixes && fixes->major_version >= 2;
        Reply<xcb_shape_query_version_reply_t> shape(
            xcb_shape_query_version_reply(c_, xcb_shape_query_version(c_), nullptr));
        shape_ = shape != nullptr;
    }
    ~X11OverlayWindows() override { xcb_disconnect(c_); }

    bool compositorPresent() override {
        std::lock_guard guard(lock_);
        Reply<xcb_get_selection_owner_reply_t> owner(
            xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, compositorSelection_), nullptr));
        return owner && owner->owner != XCB_NONE;
    }

    bool setClickThrough(std::uint32_t window, bool through) override {
        std::lock_guard guard(lock_);
        if (!xfixes_) return false;
        if (through) {
            xcb_xfixes_region_t region = xcb_generate_id(c_);
            xcb_xfixes_create_region(c_, region, 0, nullptr);
            xcb_xfixes_set_window_shape_region(c_, window, XCB_SHAPE_SK_INPUT, 0, 0, region);
            xcb_xfixes_destroy_region(c_, region);
        } else {
            xcb_xfixes_set_window_shape_region(c_, window, XCB_SHAPE_SK_INPUT, 0, 0, XCB_NONE);
        }
        return checked();
    }

    bool setShape(std::uint32_t window, const std::vector<ScreenRect>& rects) override {
        std::lock_guard guard(lock_);
        if (!shape_) return false;
        if (rects.empty()) {
            xcb_shape_mask(c_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, window, 0, 0, XCB_NONE);
            return checked();
        }
        std::vector<xcb_rectangle_t> xr;
        xr.reserve(rects.size());
        for (const ScreenRect& r : rects) {
            if (r.isEmpty()) continue;
            xr.push_back({static_cast<std::int16_t>(std::clamp(r.x, -32768, 32767)),
                          static_cast<std::int16_t>(std::clamp(r.y, -32768, 32767)),
                          static_cast<std::uint16_t>(std::min(r.width, 65535)),
                          static_cast<std::uint16_t>(std::min(r.height, 65535))});
        }
        xcb_shape_rectangles(c_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, window, 0, 0,
                             static_cast<std::uint32_t>(xr.size()), xr.data());
        return checked();
    }

    bool setCaptureMark(std::uint32_t window, CaptureMark mark) override {
        std::lock_guard guard(lock_);
        std::uint32_t value = static_cast<std::uint32_t>(mark);
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, captureMark_, XCB_ATOM_CARDINAL, 32, 1, &value);
        return checked();
    }

    std::optional<CaptureMark> captureMark(std::uint32_t window) override {
        std::lock_guard guard(lock_);
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, window, captureMark_, XCB_ATOM_CARDINAL, 0, 2), nullptr));
        if (!reply || reply->type != XCB_ATOM_CARDINAL || reply->format != 32 || reply->bytes_after != 0 ||
            xcb_get_property_value_length(reply.get()) != 4)
            return std::nullopt;
        std::uint32_t value = 0;
        std::memcpy(&value, xcb_get_property_value(reply.get()), 4);
        if (value > 1) return std::nullopt;
        return static_cast<CaptureMark>(value);
    }

    bool keepAbove(std::uint32_t window) override {
        std::lock_guard guard(lock_);
        xcb_atom_t states[] = {above_, sticky_, skipTaskbar_, skipPager_};
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, netWmState_, XCB_ATOM_ATOM, 32, 4, states);
        std::uint32_t allDesktops = 0xFFFFFFFF;
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, netWmDesktop_, XCB_ATOM_CARDINAL, 32, 1,
                            &allDesktops);
        // A mapped window's state belongs to the window manager: ask it as well (ignored when unmapped).
        for (auto [first, second] : {std::pair{above_, sticky_}, std::pair{skipTaskbar_, skipPager_}})
            sendToRoot(window, netWmState_, {1 /* _NET_WM_STATE_ADD */, first, second, 1, 0});
        sendToRoot(window, netWmDesktop_, {allDesktops, 1, 0, 0, 0});
        return checked();
    }

    void restack(const std::vector<LeveledWindow>& windows) override {
        std::lock_guard guard(lock_);
        std::vector<LeveledWindow> order = windows;
        std::stable_sort(order.begin(), order.end(), [](const LeveledWindow& a, const LeveledWindow& b) {
            return static_cast<int>(a.level) < static_cast<int>(b.level);
        });
        for (const LeveledWindow& w : order) {
            std::uint32_t mode = XCB_STACK_MODE_ABOVE;
            xcb_configure_window(c_, w.window, XCB_CONFIG_WINDOW_STACK_MODE, &mode);
        }
        checked();
    }

private:
    xcb_atom_t atom(const std::string& name) {
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr));
        return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }

    void sendToRoot(xcb_window_t window, xcb_atom_t type, std::array<std::uint32_t, 5> data) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = type;
        for (std::size_t i = 0; i < 5; ++i) event.data.data32[i] = data[i];
        xcb_send_event(c_, 0, root_,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
    }

    // A round trip, so that errors of the requests just sent (a vanished window) arrive: false on any.
    bool checked() {
        Reply<xcb_get_input_focus_reply_t> sync(
            xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
        bool ok = sync != nullptr;
        while (xcb_generic_event_t* e = xcb_poll_for_queued_event(c_)) {
            if (e->response_type == 0) ok = false;
            std::free(e);
        }
        return ok;
    }

    std::mutex lock_;
    xcb_connection_t* c_;
    int screenNumber_;
    xcb_window_t root_ = 0;
    bool xfixes_ = false;
    bool shape_ = false;
    xcb_atom_t captureMark_ = 0, netWmState_ = 0, above_ = 0, sticky_ = 0, skipTaskbar_ = 0, skipPager_ = 0,
               netWmDesktop_ = 0, compositorSelection_ = 0;
};

}  // namespace

std::unique_ptr<OverlayWindows> openOverlayWindows(const std::string& displayName) {
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber);
    if (!c || xcb_connection_has_error(c)) {
        if (c) xcb_disconnect(c);
        return nullptr;
    }
    return std::make_unique<X11OverlayWindows>(c, screenNumber);
}

}  // namespace korvanto
