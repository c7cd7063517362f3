#pragma once
// The windows a user can pick for recording: the screen source's client windows, less the desktop's
// own and the tiny ones, each with the scale of its display and whether it lies on any display.
//
// Pure functions of what the screen source reports; they may run on any thread.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen/ScreenTypes.h"

namespace korvanto {

// A window offered for recording.
struct CatalogueWindow {
    std::uint32_t id = 0;
    std::string app;       // the owning application's name
    std::string title;
    std::int64_t width = 0;   // the frame's size, in points (pixels on X11)
    std::int64_t height = 0;
    double scale = 2;      // pixels per point of the display the window is on
    std::string bundleID;  // the owning application's id (on X11 the same as `app`)
    bool onDisplay = false;  // the frame overlaps at least one display
    std::int32_t pid = 0;    // the owning process, 0 when unknown
    ScreenRect frame;        // in root coordinates, frame extents included

    bool operator==(const CatalogueWindow&) const = default;
};

// Application ids of the macOS system agents whose windows are never offered. The desktop's own
// windows on Linux (docks, panels, the desktop) are recognised by their window type instead, which
// the screen source reports as a layer other than 0.
const std::set<std::string, std::less<>>& systemWindowOwners();

// A window a user works in: layer 0, both sides at least 64, and an owner that is neither one of
// `systemWindowOwners` nor an id continuing one of them after a dot.
bool isUserWindow(std::string_view bundleID, int layer, double width, double height);

// The scale of the display that holds the frame's centre, else of the first display the frame
// overlaps; 2 when it touches none. Never below 1.
double windowScale(const ScreenRect& frame, const std::vector<ScreenDisplay>& displays);

// The windows to offer, in the source's order: visible windows with a known owner that pass
// `isUserWindow`.
std::vector<CatalogueWindow> catalogueWindows(const std::vector<ScreenWindow>& windows,
                                              const std::vector<ScreenDisplay>& displays);

}  // namespace korvanto
