#pragma once
// The main panel's placement: the remembered places per screen arrangement (stored by the preferences as
// one JSON text) and the pure rectangle arithmetic that finds, clamps, remembers and restores a place.
//
// Coordinates here grow upwards from the bottom-left corner of the primary screen (a panel's place is its
// top-left corner, "top"); `FlippedAxis` converts from and to the desktop's top-down pixels in one place.
// Pure values and functions: any thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvanto {

struct PanelSpot {
    std::string screenID;
    double dx = 0;
    double dy = 0;
    bool operator==(const PanelSpot&) const = default;
};

struct PanelPlacementStore {
    std::map<std::string, PanelSpot> byArrangement;  // by screen-arrangement key
    std::optional<PanelSpot> last;                   // the most recent place

    bool operator==(const PanelPlacementStore&) const = default;

    // {"byArrangement": {key: {"screenID", "dx", "dy"}}, "last": {...}} ("last" left out when none);
    // the empty text when a number is not finite.
    std::string encoded() const;
    // nullopt for a missing text or one that does not decode.
    static std::optional<PanelPlacementStore> decode(const std::optional<std::string>& text);
};

struct PlacementPoint {
    double x = 0;
    double y = 0;
    bool operator==(const PlacementPoint&) const = default;
};

struct PlacementSize {
    double width = 0;
    double height = 0;
    bool operator==(const PlacementSize&) const = default;
};

// x, y is the bottom-left corner (y grows upwards).
struct PlacementRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double minX() const { return x; }
    double maxX() const { return x + width; }
    double minY() const { return y; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    bool contains(PlacementPoint p) const { return p.x >= x && p.x <= maxX() && p.y >= y && p.y <= maxY(); }
    bool intersects(const PlacementRect& o) const {
        return x < o.maxX() && o.x < maxX() && y < o.maxY() && o.y < maxY() && width > 0 && height > 0 &&
               o.width > 0 && o.height > 0;
    }
    bool operator==(const PlacementRect&) const = default;
};

struct PlacementScreen {
    std::string id;         // "builtin", or the EDID vendor-model-serial numbers
    PlacementRect frame;    // the whole screen
    PlacementRect visible;  // minus panels and docks
    bool operator==(const PlacementScreen&) const = default;
};

// The desktop's pixels grow downwards from the top-left corner of the virtual screen; the placement's
// grow upwards from the bottom-left corner of the primary screen, whose height is `primaryHeight`.
struct FlippedAxis {
    double primaryHeight = 0;
    // A top-down rectangle (x, y of its top-left corner) in placement coordinates, and back.
    PlacementRect rect(double x, double topDownY, double width, double height) const {
        return {x, primaryHeight - topDownY - height, width, height};
    }
    double topDownY(const PlacementRect& r) const { return primaryHeight - r.maxY(); }
    // A window's top-left corner, both ways.
    PlacementPoint top(double x, double topDownY) const { return {x, primaryHeight - topDownY}; }
    double topDownY(PlacementPoint top) const { return primaryHeight - top.y; }
};

namespace PanelPlacement {

inline constexpr std::size_t maxArrangements = 12;

// Every screen as "id@minX,minY,WxH" (whole numbers, fraction dropped), sorted, joined with "|".
std::string arrangementKey(const std::vector<PlacementScreen>& screens);
// The screen under a probe half the width right of the top and 10 below it; else the one with the largest
// overlap (the earlier among equals); nullopt when the panel touches none.
std::optional<PlacementScreen> screen(PlacementPoint top, PlacementSize size, const std::vector<PlacementScreen>& screens);
std::optional<PanelSpot> spot(PlacementPoint top, PlacementSize size, const std::vector<PlacementScreen>& screens);
// The spot's top on its screen, clamped into that screen's visible frame; nullopt without that screen.
std::optional<PlacementPoint> top(const PanelSpot& spot, PlacementSize size, const std::vector<PlacementScreen>& screens);
// The nearest top that keeps the panel inside `r` (a wider panel sticks to the left edge, a higher one to
// the top edge).
PlacementPoint clamp(PlacementPoint top, PlacementSize size, const PlacementRect& r);
// The arrangement's spot, else `last`, when its screen is present.
std::optional<PlacementPoint> restore(const PanelPlacementStore& store, PlacementSize size,
                                      const std::vector<PlacementScreen>& screens);
// The store with this place recorded for the current arrangement and as `last`. Beyond 12 arrangements
// the other keys that sort first are dropped, never the one just recorded.
PanelPlacementStore remember(PlacementPoint top, PlacementSize size, const std::vector<PlacementScreen>& screens,
                             PanelPlacementStore store);
// Whether the strip 4 below the top edge (20 high, inset 20 from the sides) meets a visible frame.
bool isOnScreen(PlacementPoint top, PlacementSize size, const std::vector<PlacementScreen>& screens);

// Under the status icon: nullopt when the icon is not bigger than 4 × 4 or no screen spans its middle
// with its top less than 60 above the icon's top.
std::optional<PlacementPoint> iconAnchor(const PlacementRect& icon, double panelWidth,
                                         const std::vector<PlacementScreen>& screens);
// The corner used without an icon: 12 from the right and 6 below the top of the primary screen's (else
// the first screen's) visible frame.
std::optional<PlacementPoint> fallbackAnchor(double panelWidth, const std::vector<PlacementScreen>& screens,
                                             std::size_t primary = 0);
// The panel's new height for a content height: at least 120, rounded up; nullopt when it differs from
// the current height by 0.5 or less.
std::optional<double> fittedHeight(double current, double content);

// Where a settings or library window of `size` goes beside the visible panel on the same screen's visible
// frame `v`: centred; left of the panel with a 16 gap, else right, below, above; clamped into `v`.
PlacementPoint besidePanel(PlacementSize size, const PlacementRect& v, const std::optional<PlacementRect>& panel);

}  // namespace PanelPlacement

// The identity of a screen: "builtin" for a laptop's own panel (eDP, LVDS, DSI connectors), else the
// EDID's vendor, product and serial numbers as "%x-%x-%x"; without an EDID the connector's name.
std::string screenIdentity(const std::string& connector, const std::vector<std::uint8_t>& edid);

}  // namespace korvanto
