#include "core/capture/WindowCatalogue.h"

#include <algorithm>

namespace korvanto {
namespace {

constexpr double kSmallestUserSide = 64;
constexpr double kScaleWithoutDisplay = 2;

}  // namespace

const std::set<std::string, std::less<>>& systemWindowOwners() {
    static const std::set<std::string, std::less<>> owners = {
        "com.apple.WindowManager",
        "com.apple.dock",
        "com.apple.controlcenter",
        "com.apple.notificationcenterui",
        "com.apple.wallpaper.agent",
        "com.apple.Spotlight",
        "com.apple.systemuiserver",
        "com.apple.loginwindow",
        "com.apple.TextInputMenuAgent",
        "com.apple.TextInputUI.xpc.CursorUIViewService",
        "com.apple.PressAndHold",
        "com.apple.AirPlayUIAgent",
        "com.apple.chronod",
        "com.apple.screencaptureui",
        "com.apple.universalcontrol",
        "com.apple.WindowServer",
        "com.apple.AccessibilityUIServer",
        "com.apple.CoreLocationAgent",
        "com.apple.UserNotificationCenter",
        "com.apple.coreservices.uiagent",
        "com.apple.ViewBridgeAuxiliary",
    };
    return owners;
}

bool isUserWindow(std::string_view bundleID, int layer, double width, double height) {
    if (layer != 0 || !(width >= kSmallestUserSide) || !(height >= kSmallestUserSide)) return false;
    for (const std::string& owner : systemWindowOwners()) {
        if (bundleID == owner) return false;
        if (bundleID.size() > owner.size() && bundleID.starts_with(owner) && bundleID[owner.size()] == '.') return false;
    }
    return true;
}

double windowScale(const ScreenRect& frame, const std::vector<ScreenDisplay>& displays) {
    const double cx = frame.x + frame.width / 2.0;
    const double cy = frame.y + frame.height / 2.0;
    auto found = std::find_if(displays.begin(), displays.end(), [&](const ScreenDisplay& d) { return d.bounds.contains(cx, cy); });
    if (found == displays.end())
        found = std::find_if(displays.begin(), displays.end(), [&](const ScreenDisplay& d) { return d.bounds.intersects(frame); });
    if (found == displays.end()) return kScaleWithoutDisplay;
    return std::max(1.0, found->scale);
}

std::vector<CatalogueWindow> catalogueWindows(const std::vector<ScreenWindow>& windows,
                                              const std::vector<ScreenDisplay>& displays) {
    std::vector<CatalogueWindow> out;
    for (const ScreenWindow& w : windows) {
        // Only what is on screen now can be picked; a window nobody owns is not offered.
        if (w.visibility != WindowVisibility::visible || w.appID.empty()) continue;
        if (!isUserWindow(w.appID, w.layer, w.frame.width, w.frame.height)) continue;
        CatalogueWindow c;
        c.id = w.id;
        c.app = w.appID;
        c.title = w.title;
        c.width = w.frame.width;
        c.height = w.frame.height;
        c.scale = windowScale(w.frame, displays);
        c.bundleID = w.appID;
        c.onDisplay = std::any_of(displays.begin(), displays.end(), [&](const ScreenDisplay& d) { return d.bounds.intersects(w.frame); });
        c.pid = w.pid;
        c.frame = w.frame;
        out.push_back(std::move(c));
    }
    return out;
}

}  // namespace korvanto
