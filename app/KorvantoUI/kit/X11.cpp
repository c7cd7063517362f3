#include "app/KorvantoUI/kit/X11.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <cstring>
#include <xcb/xcb.h>

namespace korvanto::X11 {
namespace {

struct Freer {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, Freer>;

// The window's X id as it is now: Qt may make a top-level's native window anew (another visual, new
// flags) without `QWidget::winId()` following, while its QWindow always names the current one.
std::uint32_t currentId(QWidget* window) {
    if (QWindow* handle = window->windowHandle()) return static_cast<std::uint32_t>(handle->winId());
    return static_cast<std::uint32_t>(window->winId());
}

// The screen's pixels per point, and its top-left corner in the root window's pixels (the toolkit's
// corner in points times that scale, as the screen capture counts it).
struct Scale {
    double perPoint = 1;
    QPoint pointOrigin, pixelOrigin;
};
Scale scaleOf(const QScreen* screen) {
    Scale scale;
    if (!screen) return scale;
    scale.perPoint = screen->devicePixelRatio() > 0 ? screen->devicePixelRatio() : 1.0;
    scale.pointOrigin = screen->geometry().topLeft();
    scale.pixelOrigin = QPoint(qRound(scale.pointOrigin.x() * scale.perPoint), qRound(scale.pointOrigin.y() * scale.perPoint));
    return scale;
}

// A rectangle of the root window in pixels as the toolkit's points on `screen`: every edge to its nearest
// point, so a window Qt placed comes back at the place Qt has for it.
QRect pointsOf(const QRect& pixels, const QScreen* screen) {
    const Scale s = scaleOf(screen);
    if (s.perPoint == 1 && s.pointOrigin == s.pixelOrigin) return pixels;
    const auto x = [&](int px) { return s.pointOrigin.x() + qRound((px - s.pixelOrigin.x()) / s.perPoint); };
    const auto y = [&](int px) { return s.pointOrigin.y() + qRound((px - s.pixelOrigin.y()) / s.perPoint); };
    const int left = x(pixels.x()), top = y(pixels.y());
    return QRect(left, top, x(pixels.x() + pixels.width()) - left, y(pixels.y() + pixels.height()) - top);
}

const QScreen* screenOf(QWidget* window) { return window->screen() ? window->screen() : QGuiApplication::primaryScreen(); }

void sendNetWmState(QWidget* window, bool add, const char* first, const char* second) {
    xcb_connection_t* c = connection();
    if (!c) return;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = currentId(window);
    event.type = atom("_NET_WM_STATE");
    event.data.data32[0] = add ? 1 : 0;
    event.data.data32[1] = atom(first);
    event.data.data32[2] = second ? atom(second) : 0;
    event.data.data32[3] = 1;
    xcb_send_event(c, 0, rootWindow(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c);
}

}  // namespace

xcb_connection_t* connection() {
    auto* app = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return app ? app->connection() : nullptr;
}

std::uint32_t rootWindow() {
    xcb_connection_t* c = connection();
    if (!c) return 0;
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

std::uint32_t atom(const char* name) {
    xcb_connection_t* c = connection();
    if (!c) return 0;
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : 0;
}

void setCardinal(std::uint32_t window, const char* property, std::uint32_t value) {
    xcb_connection_t* c = connection();
    if (!c || !window) return;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(property), XCB_ATOM_CARDINAL, 32, 1, &value);
    xcb_flush(c);
}

std::string windowManagerName() {
    xcb_connection_t* c = connection();
    if (!c) return {};
    const auto check = idList(rootWindow(), "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW);
    if (check.empty()) return {};
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, check.front(), atom("_NET_WM_NAME"), atom("UTF8_STRING"), 0, 64), nullptr));
    if (!reply || reply->format != 8) return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

void setDialogType(QWidget* window) {
    xcb_connection_t* c = connection();
    if (!c || !window->isWindow()) return;
    if (!window->testAttribute(Qt::WA_WState_Created)) window->winId();
    // The dialog's type first, for the window managers that know it; the normal one for the rest.
    const std::uint32_t types[] = {atom("_NET_WM_WINDOW_TYPE_DIALOG"), atom("_NET_WM_WINDOW_TYPE_NORMAL")};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, currentId(window), atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 2, types);
    xcb_flush(c);
}

std::optional<std::uint32_t> cardinal(std::uint32_t window, const char* property) {
    xcb_connection_t* c = connection();
    if (!c || !window) return std::nullopt;
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, atom(property), XCB_ATOM_CARDINAL, 0, 1), nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) return std::nullopt;
    return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
}

std::vector<std::uint32_t> idList(std::uint32_t window, const char* property, std::uint32_t type) {
    xcb_connection_t* c = connection();
    if (!c || !window) return {};
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, atom(property), type, 0, 4096), nullptr));
    if (!reply || reply->format != 32) return {};
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    return {values, values + xcb_get_property_value_length(reply.get()) / 4};
}

void setOnAllDesktops(QWidget* window) {
    xcb_connection_t* c = connection();
    if (!c) return;
    constexpr std::uint32_t everyDesktop = 0xFFFFFFFFu;
    if (!window->isVisible()) {
        // A widget never made is made here, as the toolkit makes it. A native window let go for new flags
        // (`setStaysOnTop`) is left for the toolkit to make anew at the showing, with the marks it gives its
        // new windows: made early from here, it would be replaced by one without them. The messages after
        // the map ask for it then.
        if (!window->testAttribute(Qt::WA_WState_Created)) window->winId();
        QWindow* handle = window->windowHandle();
        if (!handle || !handle->handle()) return;
        const auto id = static_cast<std::uint32_t>(handle->winId());
        // Not mapped: the wish goes into the window's own properties, which the window manager reads when
        // it takes the window on (a message about a window it does not manage is dropped). Both are
        // needed: openbox and icewm follow the desktop and leave a sticky state of a new window alone;
        // xfwm4 4.18 follows the sticky state, and without it takes the desktop "all" for its last
        // desktop, where the window stays unmapped. Qt adds its own states to those it finds there.
        setCardinal(id, "_NET_WM_DESKTOP", everyDesktop);
        const std::uint32_t sticky = atom("_NET_WM_STATE_STICKY");
        std::vector<std::uint32_t> states = idList(id, "_NET_WM_STATE", XCB_ATOM_ATOM);
        if (std::find(states.begin(), states.end(), sticky) == states.end()) states.push_back(sticky);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32,
                            static_cast<std::uint32_t>(states.size()), states.data());
        xcb_flush(c);
        return;
    }
    // Mapped (or asked to be): the window manager owns both properties now and is asked by messages.
    const auto id = currentId(window);
    sendNetWmState(window, true, "_NET_WM_STATE_STICKY", nullptr);
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = id;
    event.type = atom("_NET_WM_DESKTOP");
    event.data.data32[0] = everyDesktop;
    event.data.data32[1] = 1;
    xcb_send_event(c, 0, rootWindow(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c);
}

void setSkipTaskbar(QWidget* window, bool skip) {
    sendNetWmState(window, skip, "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER");
}

void setStaysOnTop(QWidget* window, bool on) {
    window->setWindowFlag(Qt::WindowStaysOnTopHint, on);
    if (QWindow* handle = window->windowHandle(); handle && handle->handle()) {
        // Made again on the next showing (or `winId()`), announced as a new surface.
        handle->destroy();
    }
}

bool leftButtonHeld() {
    xcb_connection_t* c = connection();
    if (!c) return QGuiApplication::mouseButtons() & Qt::LeftButton;
    Reply<xcb_query_pointer_reply_t> reply(xcb_query_pointer_reply(c, xcb_query_pointer(c, rootWindow()), nullptr));
    return reply && (reply->mask & XCB_BUTTON_MASK_1);
}

void flush() {
    if (xcb_connection_t* c = connection()) xcb_flush(c);
}

void sync() {
    xcb_connection_t* c = connection();
    if (!c) return;
    Reply<xcb_get_input_focus_reply_t> reply(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

void watchRootProperties() {
    xcb_connection_t* c = connection();
    if (!c) return;
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, rootWindow()), nullptr));
    const std::uint32_t mask = (attributes ? attributes->your_event_mask : 0) | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c, rootWindow(), XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
}

std::optional<std::uint32_t> activeWindow() {
    const auto ids = idList(rootWindow(), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
    if (ids.empty() || ids.front() == 0) return std::nullopt;
    return ids.front();
}

bool windowIsOwn(std::uint32_t window) {
    const auto pid = cardinal(window, "_NET_WM_PID");
    return pid && static_cast<std::int64_t>(*pid) == static_cast<std::int64_t>(QCoreApplication::applicationPid());
}

bool windowExists(std::uint32_t window) {
    xcb_connection_t* c = connection();
    if (!c || !window) return false;
    Reply<xcb_get_window_attributes_reply_t> reply(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    return reply != nullptr;
}

std::optional<QRect> geometryOnDisplay(QWidget* window) {
    xcb_connection_t* c = connection();
    if (!c || !window->testAttribute(Qt::WA_WState_Created)) return std::nullopt;
    const std::uint32_t id = currentId(window);
    const auto size = xcb_get_geometry(c, id);
    const auto place = xcb_translate_coordinates(c, id, rootWindow(), 0, 0);
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, size, nullptr));
    Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(c, place, nullptr));
    if (!geometry || !origin) return std::nullopt;
    return pointsOf(QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height), screenOf(window));
}

std::optional<QMargins> frameExtents(QWidget* window) {
    xcb_connection_t* c = connection();
    if (!c || !window->testAttribute(Qt::WA_WState_Created)) return std::nullopt;
    const auto cookie = xcb_get_property(c, 0, currentId(window), atom("_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, 0, 4);
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 16) return std::nullopt;
    const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    // Left, right, top, bottom, in pixels: in points, each rounded up so that the frame is never cut.
    const double scale = scaleOf(screenOf(window)).perPoint;
    const auto points = [scale](std::uint32_t pixels) { return static_cast<int>(std::ceil(pixels / scale - 1e-6)); };
    return QMargins(points(v[0]), points(v[2]), points(v[1]), points(v[3]));
}

QRect frameOf(QWidget* window) {
    const QRect own = window->geometry();
    if (const auto extents = frameExtents(window)) return own.marginsAdded(*extents);
    const QRect qt = window->frameGeometry();
    return qt.contains(own) ? qt : own;
}

bool viewable(QWidget* window) {
    xcb_connection_t* c = connection();
    if (!c || !window->testAttribute(Qt::WA_WState_Created)) return true;
    Reply<xcb_get_window_attributes_reply_t> reply(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, currentId(window)), nullptr));
    return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

void activateWindow(std::uint32_t window) {
    xcb_connection_t* c = connection();
    if (!c || !windowExists(window)) return;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("_NET_ACTIVE_WINDOW");
    event.data.data32[0] = 2;  // source: a pager, acting for the user
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, rootWindow(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c);
}

std::optional<std::uint32_t> firstGroupKeysym(std::uint32_t keycode) {
    xcb_connection_t* c = connection();
    const xcb_setup_t* setup = c ? xcb_get_setup(c) : nullptr;
    if (!setup || keycode < setup->min_keycode || keycode > setup->max_keycode) return std::nullopt;
    Reply<xcb_get_keyboard_mapping_reply_t> map(
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, static_cast<xcb_keycode_t>(keycode), 1), nullptr));
    if (!map || map->keysyms_per_keycode == 0 || xcb_get_keyboard_mapping_keysyms_length(map.get()) < 1)
        return std::nullopt;
    const xcb_keysym_t keysym = xcb_get_keyboard_mapping_keysyms(map.get())[0];
    if (keysym == 0) return std::nullopt;
    return keysym;
}

QRect availableArea(QScreen* screen) {
    if (!screen) return {};
    QRect area = screen->availableGeometry();
    xcb_connection_t* c = connection();
    if (!c) return area;
    const std::uint32_t dock = atom("_NET_WM_WINDOW_TYPE_DOCK");
    auto isDock = [&](std::uint32_t window) {
        const auto types = idList(window, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM);
        return std::find(types.begin(), types.end(), dock) != types.end();
    };
    // Top-level windows, and their children where a window manager has framed them.
    std::vector<std::uint32_t> docks;
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, rootWindow()), nullptr));
    if (!tree) return area;
    const auto* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr));
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
        if (isDock(children[i])) {
            docks.push_back(children[i]);
            continue;
        }
        Reply<xcb_query_tree_reply_t> inner(xcb_query_tree_reply(c, xcb_query_tree(c, children[i]), nullptr));
        if (!inner) continue;
        const auto* framed = xcb_query_tree_children(inner.get());
        for (int j = 0; j < xcb_query_tree_children_length(inner.get()); ++j)
            if (isDock(framed[j])) docks.push_back(framed[j]);
    }
    for (const std::uint32_t window : docks) {
        const auto size = xcb_get_geometry(c, window);
        const auto place = xcb_translate_coordinates(c, window, rootWindow(), 0, 0);
        Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, size, nullptr));
        Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(c, place, nullptr));
        if (!geometry || !origin) continue;
        const QRect bar = pointsOf(QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height), screen);
        if (!bar.intersects(area)) continue;
        // A bar wider than tall takes its whole strip off the top or the bottom, else off a side.
        if (bar.width() >= bar.height()) {
            if (bar.center().y() < area.center().y())
                area.setTop(std::max(area.top(), bar.bottom() + 1));
            else
                area.setBottom(std::min(area.bottom(), bar.top() - 1));
        } else if (bar.center().x() < area.center().x()) {
            area.setLeft(std::max(area.left(), bar.right() + 1));
        } else {
            area.setRight(std::min(area.right(), bar.left() - 1));
        }
    }
    return area;
}

}  // namespace korvanto::X11
