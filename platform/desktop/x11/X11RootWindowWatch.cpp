#include "platform/desktop/RootWindowWatch.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include "platform/screen/x11/X11Connection.h"

namespace korvanto {
namespace {

using x11::Reply;

class X11RootWindowWatch final : public RootWindowWatch {
public:
    explicit X11RootWindowWatch(std::unique_ptr<x11::Connection> connection)
        : connection_(std::move(connection)) {
        auto* c = connection_->get();
        Reply<xcb_intern_atom_reply_t> active(
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 18, "_NET_ACTIVE_WINDOW"), nullptr));
        netActiveWindow_ = active ? active->atom : xcb_atom_t{XCB_ATOM_NONE};
        clients_ = sortedClients();
        std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(c, connection_->root(), XCB_CW_EVENT_MASK, &mask);
        if (const auto* randr = xcb_get_extension_data(c, &xcb_randr_id); randr && randr->present) {
            randrBase_ = randr->first_event;
            Reply<xcb_randr_query_version_reply_t> version(
                xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
            if (version) {
                xcb_randr_select_input(c, connection_->root(),
                                       XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                           XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
                hasRandr_ = true;
            }
        }
        watchCompositor();
        xcb_flush(c);
        wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        thread_ = std::thread([this] { run(); });
    }

    ~X11RootWindowWatch() override {
        stopping_ = true;
        std::uint64_t one = 1;
        if (wake_ >= 0) [[maybe_unused]] auto n = write(wake_, &one, sizeof one);
        if (thread_.joinable()) thread_.join();
        if (wake_ >= 0) close(wake_);
    }

    std::uint64_t addListener(Listener listener) override {
        std::lock_guard guard(dispatch_);
        auto token = ++nextToken_;
        listeners_[token] = std::move(listener);
        return token;
    }

    void removeListener(std::uint64_t token) override {
        std::lock_guard guard(dispatch_);
        listeners_.erase(token);
    }

private:
    void notify(Change change) {
        std::lock_guard guard(dispatch_);
        for (auto& [token, listener] : listeners_) listener(change);
    }

    void run() {
        pthread_setname_np(pthread_self(), "korvanto.rootwatch");
        auto* c = connection_->get();
        pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wake_, POLLIN, 0}};
        while (!stopping_) {
            bool active = false, displays = false, clients = false, compositor = false;
            while (auto* event = xcb_poll_for_event(c)) {
                std::uint8_t type = event->response_type & 0x7f;
                if (type == XCB_PROPERTY_NOTIFY) {
                    auto* property = reinterpret_cast<xcb_property_notify_event_t*>(event);
                    if (property->atom == netActiveWindow_) active = true;
                    if (property->atom == connection_->atoms().netClientList) clients = true;
                } else if (hasRandr_ && (type == randrBase_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
                                         type == randrBase_ + XCB_RANDR_NOTIFY)) {
                    displays = true;
                } else if (hasXFixes_ && type == xfixesBase_ + XCB_XFIXES_SELECTION_NOTIFY) {
                    compositor = true;
                }
                std::free(event);
            }
            // A burst of notifications (a monitor change sends several) is told once. Windows that came
            // or went are told before the activation they may have caused.
            if (clients) {
                std::vector<xcb_window_t> now = sortedClients();
                const bool opened = !std::includes(clients_.begin(), clients_.end(), now.begin(), now.end());
                const bool closed = !std::includes(now.begin(), now.end(), clients_.begin(), clients_.end());
                clients_ = std::move(now);
                if (opened) notify(Change::windowsOpened);
                if (closed) notify(Change::windowsClosed);
            }
            if (active) notify(Change::activeWindow);
            if (displays) notify(Change::displays);
            if (compositor) notify(Change::compositor);
            // Events that arrived while the list was read wait in XCB's queue, not on the socket: take
            // them before sleeping in poll.
            if (clients) continue;
            if (xcb_connection_has_error(c)) return;
            if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
        }
    }

    // A compositing manager owns the selection _NET_WM_CM_S<screen> while it runs: XFixes tells each new
    // owner, and the owner's window or connection going away (a killed manager never gives it up).
    void watchCompositor() {
        auto* c = connection_->get();
        if (!connection_->initXFixes()) return;
        const auto* fixes = xcb_get_extension_data(c, &xcb_xfixes_id);
        if (!fixes || !fixes->present) return;
        int screenNumber = 0;
        for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it), ++screenNumber)
            if (it.data->root == connection_->root()) break;
        const std::string name = "_NET_WM_CM_S" + std::to_string(screenNumber);
        Reply<xcb_intern_atom_reply_t> selection(xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr));
        if (!selection) return;
        xcb_xfixes_select_selection_input(c, connection_->root(), selection->atom,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        xfixesBase_ = fixes->first_event;
        hasXFixes_ = true;
    }

    // The client list as a sorted set, to tell windows that came from windows that went.
    std::vector<xcb_window_t> sortedClients() {
        std::vector<xcb_window_t> ids = x11::clientWindowIds(*connection_);
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        return ids;
    }

    std::unique_ptr<x11::Connection> connection_;
    std::vector<xcb_window_t> clients_;  // watch thread only
    xcb_atom_t netActiveWindow_ = XCB_ATOM_NONE;
    bool hasRandr_ = false;
    std::uint8_t randrBase_ = 0;
    bool hasXFixes_ = false;
    std::uint8_t xfixesBase_ = 0;
    int wake_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::mutex dispatch_;
    std::map<std::uint64_t, Listener> listeners_;
    std::uint64_t nextToken_ = 0;
};

}  // namespace

std::shared_ptr<RootWindowWatch> openRootWindowWatch(const std::string& displayName) {
    auto connection = x11::Connection::open(displayName);
    if (!connection) return nullptr;
    return std::make_shared<X11RootWindowWatch>(std::move(connection));
}

}  // namespace korvanto
