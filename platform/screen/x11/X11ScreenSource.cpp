#include "platform/screen/x11/X11ScreenSource.h"

#include <algorithm>

#include <xcb/dpms.h>
#include <xcb/screensaver.h>

#include "platform/screen/x11/X11ScreenStream.h"

namespace korvanto::x11 {
namespace {

constexpr int kMaxFps = 240;
constexpr int kMaxSide = 16384;

// Pictures are read as 32 bits per pixel, 8 bits per colour.
bool readableDepth(const Connection& connection, int depth) {
    return (depth == 24 || depth == 32) && connection.bitsPerPixel(depth) == 32;
}

}  // namespace

ScreenResult<std::unique_ptr<ScreenSource>> X11ScreenSource::open(const std::string& displayName) {
    auto connection = Connection::open(displayName);
    if (!connection) return ScreenError::noDisplay;
    return std::unique_ptr<ScreenSource>(new X11ScreenSource(displayName, std::move(connection)));
}

X11ScreenSource::X11ScreenSource(std::string displayName, std::unique_ptr<Connection> connection)
    : displayName_(std::move(displayName)), connection_(std::move(connection)) {}

ScreenResult<std::vector<ScreenDisplay>> X11ScreenSource::displays() {
    std::lock_guard lock(mutex_);
    if (connection_->broken()) return ScreenError::captureFailed;
    return readDisplays(*connection_);
}

ScreenResult<std::vector<ScreenWindow>> X11ScreenSource::windows() {
    std::lock_guard lock(mutex_);
    if (connection_->broken()) return ScreenError::captureFailed;
    auto windows = describeWindows(*connection_, clientWindowIds(*connection_));
    std::erase_if(windows, [](const ScreenWindow& w) { return w.visibility == WindowVisibility::gone; });
    if (connection_->broken()) return ScreenError::captureFailed;
    return windows;
}

ScreenResult<std::vector<ScreenWindow>> X11ScreenSource::windowsFrontToBack() {
    std::lock_guard lock(mutex_);
    if (connection_->broken()) return ScreenError::captureFailed;
    auto windows = describeWindows(*connection_, stackedWindowIds(*connection_));
    std::erase_if(windows, [](const ScreenWindow& w) { return w.visibility == WindowVisibility::gone; });
    if (connection_->broken()) return ScreenError::captureFailed;
    return windows;
}

ScreenResult<ScreenWindow> X11ScreenSource::window(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    if (connection_->broken()) return ScreenError::captureFailed;
    auto windows = describeWindows(*connection_, {id});
    if (connection_->broken()) return ScreenError::captureFailed;
    return std::move(windows.front());
}

ScreenResult<bool> X11ScreenSource::screenLockedOrAsleep() {
    std::lock_guard lock(mutex_);
    if (connection_->broken()) return ScreenError::captureFailed;
    xcb_connection_t* c = connection_->get();
    // Without the extensions nothing says the screen is locked or asleep.
    if (connection_->initScreenSaver()) {
        Reply<xcb_screensaver_query_info_reply_t> info(
            xcb_screensaver_query_info_reply(c, xcb_screensaver_query_info(c, connection_->root()), nullptr));
        if (info && info->state == XCB_SCREENSAVER_STATE_ON) return true;
    }
    if (connection_->initDpms()) {
        Reply<xcb_dpms_info_reply_t> info(xcb_dpms_info_reply(c, xcb_dpms_info(c), nullptr));
        if (info && info->state && info->power_level != XCB_DPMS_DPMS_MODE_ON) return true;
    }
    if (connection_->broken()) return ScreenError::captureFailed;
    return false;
}

ScreenResult<std::unique_ptr<ScreenStream>> X11ScreenSource::openStream(const ScreenStreamConfig& config) {
    if (config.fps < 1 || config.fps > kMaxFps) return ScreenError::invalidRequest;
    const bool naturalSize = config.width == 0 && config.height == 0;
    if (!naturalSize && (config.width < 1 || config.height < 1 || config.width > kMaxSide || config.height > kMaxSide))
        return ScreenError::invalidRequest;

    auto connection = Connection::open(displayName_);
    if (!connection) return ScreenError::noDisplay;
    if (!connection->initShm()) return ScreenError::missingExtension;
    if (config.showsCursor && !connection->initXFixes()) return ScreenError::missingExtension;

    X11ScreenStream::Setup setup;
    setup.target = config.target;
    setup.fps = config.fps;
    setup.showsCursor = config.showsCursor;
    setup.pixelFormat = config.pixelFormat;
    setup.watchFromStart = config.openedAhead;
    setup.haveDamage = connection->initDamage();
    xcb_connection_t* c = connection->get();

    if (config.target.kind == ScreenTarget::Kind::window) {
        if (!connection->initComposite()) return ScreenError::missingExtension;
        const xcb_window_t window = config.target.windowID;
        const auto attributesCookie = xcb_get_window_attributes(c, window);
        const auto geometryCookie = xcb_get_geometry(c, window);
        const auto positionCookie = xcb_translate_coordinates(c, window, connection->root(), 0, 0);
        Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(c, attributesCookie, nullptr));
        Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometryCookie, nullptr));
        Reply<xcb_translate_coordinates_reply_t> position(xcb_translate_coordinates_reply(c, positionCookie, nullptr));
        if (!attributes || !geometry || !position || window == connection->root()) return ScreenError::noWindow;
        if (attributes->map_state != XCB_MAP_STATE_VIEWABLE) return ScreenError::noWindow;
        if (attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT || !readableDepth(*connection, geometry->depth))
            return ScreenError::unsupportedFormat;
        if (geometry->width < kMinAreaSide || geometry->height < kMinAreaSide) return ScreenError::areaTooSmall;
        setup.source = {position->dst_x, position->dst_y, geometry->width, geometry->height};
        setup.borderWidth = geometry->border_width;
    } else {
        if (!readableDepth(*connection, connection->screen()->root_depth)) return ScreenError::unsupportedFormat;
        auto displays = readDisplays(*connection);
        if (!displays) return displays.error();
        const auto found = std::find_if(displays->begin(), displays->end(),
                                        [&](const ScreenDisplay& d) { return d.id == config.target.displayID; });
        if (found == displays->end()) return ScreenError::noDisplay;
        // A monitor may reach past the root window (a screen being reconfigured): read only what exists.
        const ScreenRect rootRect{0, 0, connection->screen()->width_in_pixels, connection->screen()->height_in_pixels};
        const ScreenRect bounds = found->bounds.intersection(rootRect);
        if (bounds.isEmpty()) return ScreenError::noDisplay;
        if (config.target.kind == ScreenTarget::Kind::display) {
            setup.source = bounds;
        } else {
            ScreenRect area = config.target.area;
            area.x += found->bounds.x;
            area.y += found->bounds.y;
            const ScreenRect clipped = area.intersection(bounds);
            if (clipped.width < kMinAreaSide || clipped.height < kMinAreaSide) return ScreenError::areaTooSmall;
            setup.source = clipped;
        }
    }
    setup.width = naturalSize ? setup.source.width : config.width;
    setup.height = naturalSize ? setup.source.height : config.height;
    setup.connection = std::move(connection);
    return X11ScreenStream::create(std::move(setup));
}

}  // namespace korvanto::x11
