#pragma once
// Value types of the screen source: rectangles, displays, windows and their visibility, the source's
// errors, and a result that holds a value or an error.
//
// On X11 there is no split between points and pixels: every size and position is in whole pixels of
// the root window, and a display's scale is always 1.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace korvanto {

// A rectangle in whole pixels of the root window (or of a display, where a field says so).
struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool isEmpty() const { return width <= 0 || height <= 0; }
    // The common part; an empty rectangle (0 × 0 at 0, 0) when there is none.
    ScreenRect intersection(const ScreenRect& other) const;
    // True when both overlap with a positive area: touching edges and empty rectangles never intersect.
    bool intersects(const ScreenRect& other) const { return !intersection(other).isEmpty(); }
    // True when the point lies inside (left and top edges included, right and bottom edges excluded).
    bool contains(double px, double py) const;
    bool operator==(const ScreenRect&) const = default;
};

// What a monitor's EDID says about the physical monitor: its manufacturer, product code and serial
// number, and the name from its monitor-name descriptor.
struct EdidIdentity {
    std::uint32_t vendor = 0;   // the 16-bit manufacturer id as stored (big-endian "PNP" letters)
    std::uint32_t product = 0;  // the 16-bit product code
    std::uint32_t serial = 0;   // the 32-bit serial number (0 when the monitor has none)
    // The monitor-name descriptor (0xFC) as plain printable text, trimmed; empty without one.
    std::string monitorName;

    bool operator==(const EdidIdentity&) const = default;
};

// Reads an EDID block. nullopt when it is shorter than 128 bytes or lacks the fixed header; the
// checksum is not required (many monitors get it wrong). Control and non-ASCII bytes of the name are
// dropped, so the name is always plain ASCII text.
std::optional<EdidIdentity> parseEdid(std::string_view bytes);

// Whether a RandR connector name is a built-in panel (eDP, LVDS, DSI).
bool isBuiltInConnector(std::string_view connector);

// One display (an XRandR monitor).
struct ScreenDisplay {
    // The RandR output id of the monitor's first output; a monitor without outputs (one the user set
    // up by hand) carries the atom of its name instead, and a screen without RandR the id 0.
    std::uint32_t id = 0;
    ScreenRect bounds;   // in root coordinates
    double scale = 1;    // pixels per point: always 1 on X11
    std::string name;    // the monitor's name ("DP-1", "screen" under Xvfb)
    bool primary = false;
    // The name of the monitor's first RandR output ("eDP-1", "HDMI-1"); empty for a monitor without
    // outputs or a screen without RandR.
    std::string connector;
    // The EDID of that output, when the output publishes a readable one (Xvfb's do not).
    std::optional<EdidIdentity> edid;

    bool operator==(const ScreenDisplay&) const = default;
};

// What has become of a window, as its window manager's properties tell.
enum class WindowVisibility : std::uint8_t {
    visible,    // mapped and viewable, not hidden by the window manager
    offScreen,  // minimised, iconic, hidden, unmapped or on another desktop
    gone,       // destroyed
};

std::string_view windowVisibilityName(WindowVisibility visibility);

// One top-level client window.
struct ScreenWindow {
    std::uint32_t id = 0;      // the client window's XID
    std::string title;         // _NET_WM_NAME, else WM_NAME; always valid UTF-8
    // The class part of WM_CLASS ("Firefox"), else its instance part, else the file name of the
    // process's executable (through _NET_WM_PID); empty when none is known.
    std::string appID;
    std::string instanceName;  // the instance part of WM_CLASS ("Navigator"); may be empty
    std::int32_t pid = 0;      // _NET_WM_PID; 0 when the window does not say
    ScreenRect frame;          // in root coordinates, the window manager's frame extents included
    // 0 for the windows a user works in (normal, dialog and untyped windows); 1 for the desktop's own
    // windows (docks, panels, desktop, notifications, menus, tooltips) and override-redirect windows.
    int layer = 0;
    // _NET_WM_WINDOW_OPACITY as a share of fully opaque (0 … 1); 1 when the window does not say.
    double opacity = 1;
    // The window manager keeps it on a desktop other than the current one (_NET_WM_DESKTOP against
    // _NET_CURRENT_DESKTOP); such a window is also `offScreen`.
    bool otherDesktop = false;
    WindowVisibility visibility = WindowVisibility::visible;

    bool operator==(const ScreenWindow&) const = default;
};

enum class ScreenError : std::uint8_t {
    noDisplay,         // no X display could be opened, or the wanted display does not exist
    noWindow,          // the window does not exist (any more) or is not on screen
    areaTooSmall,      // the area, clipped to its display, is narrower or lower than 4 pixels
    invalidRequest,    // a frame rate or output size out of range
    missingExtension,  // the X server lacks MIT-SHM, XFIXES, Composite, DAMAGE or the screen saver
    unsupportedFormat, // the screen or window is not 24 or 32 bits deep with 32 bits per pixel
    captureFailed,     // an X request failed or the connection to the X server broke
};

// An English text for logs and notes ("no X display").
std::string_view screenErrorText(ScreenError error);

// The smallest width and height of a captured area, in pixels.
inline constexpr int kMinAreaSide = 4;

// A value or the error that kept it from being made.
template <class T>
class ScreenResult {
public:
    ScreenResult(T value) : state_(std::move(value)) {}
    ScreenResult(ScreenError error) : state_(error) {}

    bool ok() const { return std::holds_alternative<T>(state_); }
    explicit operator bool() const { return ok(); }
    // Only when ok().
    T& value() { return std::get<T>(state_); }
    const T& value() const { return std::get<T>(state_); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    // Only when !ok().
    ScreenError error() const { return std::get<ScreenError>(state_); }

private:
    std::variant<T, ScreenError> state_;
};

}  // namespace korvanto
