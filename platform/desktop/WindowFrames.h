#pragma once
// Where the windows of the front application are: the active window's application (its process and
// application id), the area a window shows on screen and the front window of a process, all in root
// coordinates. `openWindowFrames()` picks the implementation (X11: EWMH properties of the window
// manager, reparented windows translated to the root).
//
// Everything read here comes from other programs: a property of the wrong type, format or length counts
// as absent for that window. Every operation may be called from any thread; each costs a few round trips
// to the X server.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/screen/ScreenTypes.h"

namespace korvanto {

struct FrontApplication {
    std::string bundle;        // the application id (systemd scope or executable name); "pid" when unknown
    std::int32_t pid = 0;
    std::uint32_t window = 0;  // the active window
    bool operator==(const FrontApplication&) const = default;
};

class WindowFrames {
public:
    virtual ~WindowFrames() = default;

    // The application of the active window (_NET_ACTIVE_WINDOW with its _NET_WM_PID); nothing when no
    // window is active or the active window names no process.
    virtual std::optional<FrontApplication> frontApplication() = 0;
    // The window's own area (without the window manager's frame: what a window recording shows) in root
    // coordinates; nothing for a window that does not exist or is not mapped.
    virtual std::optional<ScreenRect> windowFrame(std::uint32_t window) = 0;
    // The front window of a process: the active window when it is the process's, else its topmost mapped
    // window a user works in (layer 0) in the window manager's stacking order; its area as `windowFrame`.
    virtual std::optional<ScreenRect> frontWindowFrame(std::int32_t pid) = 0;
};

// The frames of the given X display ("" = $DISPLAY); null when the display cannot be reached.
std::unique_ptr<WindowFrames> openWindowFrames(const std::string& displayName = "");

}  // namespace korvanto
