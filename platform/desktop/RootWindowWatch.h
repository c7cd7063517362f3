#pragma once
// Notifications of the desktop around the windows: the active window changed (another application or
// window came to the front), client windows appeared or went away (applications starting and ending),
// the layout of the displays changed (a monitor added, removed, moved or resized), and a compositing
// manager started or went away. `openRootWindowWatch()` picks the implementation (X11: PropertyNotify of
// _NET_ACTIVE_WINDOW and _NET_CLIENT_LIST, RandR screen and monitor changes on the root window, and the
// XFixes owner notices of the _NET_WM_CM_S<screen> selection, on a connection and thread of their own).
//
// Threads: every operation may be called from any thread. Listeners are called on the watch's thread,
// one at a time; a listener must not add or remove listeners.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace korvanto {

class RootWindowWatch {
public:
    // `windowsOpened` / `windowsClosed`: the window manager's client list gained / lost windows since the
    // last notification (one change of the list can tell both). `compositor`: the compositing manager's
    // selection got a new owner or lost its owner (its program ended); ask whether one runs now.
    enum class Change : std::uint8_t { activeWindow, displays, windowsOpened, windowsClosed, compositor };
    using Listener = std::function<void(Change)>;

    virtual ~RootWindowWatch() = default;

    virtual std::uint64_t addListener(Listener listener) = 0;
    // Once this returns the listener is not running and is not called again.
    virtual void removeListener(std::uint64_t token) = 0;
};

// The watch of the given X display ("" = $DISPLAY); null when the display cannot be reached.
std::shared_ptr<RootWindowWatch> openRootWindowWatch(const std::string& displayName = "");

}  // namespace korvanto
