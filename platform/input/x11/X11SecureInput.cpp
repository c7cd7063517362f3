// The secure-input probe on X11: the keyboard grab asked of the server without taking it, and the focused
// window's process from its _NET_WM_PID.

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include <xcb/xcb.h>

#include "platform/input/SecureInput.h"
#include "platform/screen/x11/X11Connection.h"

namespace korvanto::x11 {
namespace {

constexpr int kMaxFocusDepth = 8;

class X11SecureInputProbe final : public SecureInputProbe {
public:
    explicit X11SecureInputProbe(std::unique_ptr<Connection> connection)
        : connection_(std::move(connection)), c_(connection_->get()), pid_(static_cast<std::int32_t>(getpid())) {
        // Never mapped: a grab on it can only fail, and how it fails tells whether another client holds
        // the keyboard.
        unmapped_ = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, unmapped_, connection_->root(), -10, -10, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_flush(c_);
    }

    bool keyboardGrabbed() override {
        std::lock_guard guard(lock_);
        // The server checks another client's grab before the window's state: "already grabbed" (or
        // frozen by another client's synchronous grab) answers the question, "not viewable" says nobody
        // holds it. Our window is never viewable, so the grab is never ours.
        Reply<xcb_grab_keyboard_reply_t> reply(xcb_grab_keyboard_reply(
            c_,
            xcb_grab_keyboard(c_, 0, unmapped_, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
            nullptr));
        if (!reply) return false;
        if (reply->status == XCB_GRAB_STATUS_SUCCESS) {
            // Not expected of an unmapped window; never keep the keyboard.
            xcb_ungrab_keyboard(c_, XCB_CURRENT_TIME);
            xcb_flush(c_);
            return false;
        }
        if (reply->status != XCB_GRAB_STATUS_ALREADY_GRABBED && reply->status != XCB_GRAB_STATUS_FROZEN) return false;
        return !ownGrabActive();
    }

    bool focusedTerminalReadsSecret() override {
        std::int32_t pid = -1;
        {
            std::lock_guard guard(lock_);
            pid = focusedPid();
        }
        return pid > 0 && pid != pid_ && terminalReadsSecret(pid);
    }

private:
    // Whether the grab held now is this process's: a window of ours holds the keyboard, or one of our
    // hot keys is active. A passive grab is active exactly while the key whose press activated it is
    // down: one of our keys is down, with the modifiers we grab it with or (they may be let go first)
    // as the key our hot keys' owner has read the press of.
    bool ownGrabActive() {
        if (OwnKeyGrabs::active()) return true;
        const auto grabs = OwnKeyGrabs::held();
        if (grabs.empty()) return false;
        Reply<xcb_query_keymap_reply_t> keys(xcb_query_keymap_reply(c_, xcb_query_keymap(c_), nullptr));
        Reply<xcb_query_pointer_reply_t> pointer(
            xcb_query_pointer_reply(c_, xcb_query_pointer(c_, connection_->root()), nullptr));
        if (!keys || !pointer) return false;
        const auto modifiers = static_cast<std::uint16_t>(pointer->mask & 0xff);
        const auto pressed = OwnKeyGrabs::pressed();
        for (const OwnKeyGrab& grab : grabs) {
            const bool down = (keys->keys[grab.keycode / 8] >> (grab.keycode % 8)) & 1;
            const bool ours = grab.state == modifiers ||
                              std::find(pressed.begin(), pressed.end(), grab.keycode) != pressed.end();
            if (down && ours) return true;
        }
        return false;
    }

    // The _NET_WM_PID of the window holding the focus or of its nearest ancestor that has one (a window
    // manager's frame: of its client window); -1 when none is known.
    std::int32_t focusedPid() {
        Reply<xcb_get_input_focus_reply_t> focus(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
        if (!focus) return -1;
        xcb_window_t window = focus->focus;
        if (window == XCB_NONE) return -1;
        if (window == XCB_INPUT_FOCUS_POINTER_ROOT || window == connection_->root()) {
            Reply<xcb_query_pointer_reply_t> pointer(
                xcb_query_pointer_reply(c_, xcb_query_pointer(c_, connection_->root()), nullptr));
            if (!pointer || pointer->child == XCB_NONE) return -1;
            window = pointer->child;
        }
        for (int depth = 0; depth < kMaxFocusDepth && window != XCB_NONE && window != connection_->root(); ++depth) {
            if (const std::int32_t pid = windowPid(window); pid > 0) return pid;
            Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c_, xcb_query_tree(c_, window), nullptr));
            if (!tree) return -1;
            if (tree->parent == connection_->root()) {
                // A top-level window without one: a frame, whose client window carries it.
                const xcb_window_t* children = xcb_query_tree_children(tree.get());
                const int count = xcb_query_tree_children_length(tree.get());
                for (int i = 0; i < count; ++i)
                    if (const std::int32_t pid = windowPid(children[i]); pid > 0) return pid;
                return -1;
            }
            window = tree->parent;
        }
        return -1;
    }

    std::int32_t windowPid(xcb_window_t window) { return x11::windowPid(*connection_, window); }

    std::mutex lock_;
    std::unique_ptr<Connection> connection_;
    xcb_connection_t* c_;
    std::int32_t pid_;
    xcb_window_t unmapped_ = 0;
};

}  // namespace
}  // namespace korvanto::x11

namespace korvanto {

std::shared_ptr<SecureInputProbe> openSecureInputProbe(const std::string& displayName) {
    auto connection = x11::Connection::open(displayName);
    if (!connection) return nullptr;
    return std::make_shared<x11::X11SecureInputProbe>(std::move(connection));
}

}  // namespace korvanto
