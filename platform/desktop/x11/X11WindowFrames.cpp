#include "platform/desktop/WindowFrames.h"

#include <cstring>
#include <mutex>
#include <vector>

#include <xcb/xcb.h>

#include "platform/screen/ScreenSource.h"
#include "platform/screen/x11/X11Connection.h"
#include "platform/sound/ResponsibleProcess.h"

namespace korvanto {
namespace {

using x11::Reply;

class X11WindowFrames final : public WindowFrames {
public:
    X11WindowFrames(std::unique_ptr<x11::Connection> connection, std::unique_ptr<ScreenSource> screens)
        : connection_(std::move(connection)), screens_(std::move(screens)) {
        auto* c = connection_->get();
        auto active = xcb_intern_atom(c, 0, 18, "_NET_ACTIVE_WINDOW");
        auto stacking = xcb_intern_atom(c, 0, 26, "_NET_CLIENT_LIST_STACKING");
        Reply<xcb_intern_atom_reply_t> a(xcb_intern_atom_reply(c, active, nullptr));
        Reply<xcb_intern_atom_reply_t> s(xcb_intern_atom_reply(c, stacking, nullptr));
        netActiveWindow_ = a ? a->atom : xcb_atom_t{XCB_ATOM_NONE};
        netClientListStacking_ = s ? s->atom : xcb_atom_t{XCB_ATOM_NONE};
    }

    std::optional<FrontApplication> frontApplication() override {
        std::lock_guard guard(lock_);
        auto window = activeWindow();
        if (!window) return std::nullopt;
        auto described = screens_->window(*window);
        if (!described || described->pid <= 0) return std::nullopt;
        FrontApplication app;
        app.pid = described->pid;
        app.window = *window;
        auto responsible = ResponsibleProcess::pid(app.pid);
        auto bundle = ResponsibleProcess::bundleID(responsible.value_or(app.pid));
        app.bundle = bundle && !bundle->empty() ? *bundle : std::string("pid");
        return app;
    }

    std::optional<ScreenRect> windowFrame(std::uint32_t window) override {
        std::lock_guard guard(lock_);
        return clientArea(window);
    }

    std::optional<ScreenRect> frontWindowFrame(std::int32_t pid) override {
        std::lock_guard guard(lock_);
        if (pid <= 0) return std::nullopt;
        if (auto active = activeWindow()) {
            auto described = screens_->window(*active);
            if (described && described->pid == pid && described->layer == 0 &&
                described->visibility == WindowVisibility::visible)
                return clientArea(*active);
        }
        auto stack = windowList(netClientListStacking_);
        for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
            auto described = screens_->window(*it);
            if (!described || described->pid != pid || described->layer != 0 ||
                described->visibility != WindowVisibility::visible)
                continue;
            if (auto area = clientArea(*it)) return area;
        }
        return std::nullopt;
    }

private:
    std::vector<xcb_window_t> windowList(xcb_atom_t property) {
        if (property == XCB_ATOM_NONE) return {};
        auto* c = connection_->get();
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            c, xcb_get_property(c, 0, connection_->root(), property, XCB_ATOM_WINDOW, 0, 4096), nullptr));
        if (!reply || reply->type != XCB_ATOM_WINDOW || reply->format != 32) return {};
        int length = xcb_get_property_value_length(reply.get());
        if (length <= 0 || length % 4 != 0) return {};
        std::vector<xcb_window_t> windows(static_cast<std::size_t>(length) / 4);
        std::memcpy(windows.data(), xcb_get_property_value(reply.get()), windows.size() * 4);
        return windows;
    }

    std::optional<xcb_window_t> activeWindow() {
        auto list = windowList(netActiveWindow_);
        if (list.size() != 1 || list[0] == XCB_NONE) return std::nullopt;
        return list[0];
    }

    std::optional<ScreenRect> clientArea(xcb_window_t window) {
        auto* c = connection_->get();
        auto attributesCookie = xcb_get_window_attributes(c, window);
        auto geometryCookie = xcb_get_geometry(c, window);
        auto positionCookie = xcb_translate_coordinates(c, window, connection_->root(), 0, 0);
        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, attributesCookie, nullptr));
        Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometryCookie, nullptr));
        Reply<xcb_translate_coordinates_reply_t> position(xcb_translate_coordinates_reply(c, positionCookie, nullptr));
        if (!attributes || !geometry || !position || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            return std::nullopt;
        return ScreenRect{position->dst_x, position->dst_y, geometry->width, geometry->height};
    }

    std::mutex lock_;  // one request sequence at a time on the connection
    std::unique_ptr<x11::Connection> connection_;
    std::unique_ptr<ScreenSource> screens_;
    xcb_atom_t netActiveWindow_ = XCB_ATOM_NONE;
    xcb_atom_t netClientListStacking_ = XCB_ATOM_NONE;
};

}  // namespace

std::unique_ptr<WindowFrames> openWindowFrames(const std::string& displayName) {
    auto connection = x11::Connection::open(displayName);
    if (!connection) return nullptr;
    auto screens = openScreenSource(displayName);
    if (!screens) return nullptr;
    return std::make_unique<X11WindowFrames>(std::move(connection), std::move(screens.value()));
}

}  // namespace korvanto
