#include "platform/a11y/A11yClient.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <atspi/atspi.h>
#include <dbus/dbus.h>

namespace korvanto {
namespace {

// libatspi holds one connection per process from atspi_init to atspi_exit: one client at a time.
std::mutex& libraryLock() {
    static std::mutex lock;
    return lock;
}

// What no longer works without the accessibility bus, said once per process and reason.
void sayOnce(std::atomic<bool>& said, const char* line) {
    if (!said.exchange(true)) std::fprintf(stderr, "Lumbrevix: %s\n", line);
}
std::atomic<bool> saidNoBus{false}, saidBusGone{false};

// How long a caller waits for one whole lookup (several calls, each with its own time-out) before it
// gives up on the answer.
constexpr auto kLookupDeadline = std::chrono::milliseconds(1500);
constexpr int kMaxDepth = 32;
constexpr int kMaxChildren = 256;

// Owns a GObject reference.
template <class T>
struct Ref {
    T* p = nullptr;
    Ref() = default;
    explicit Ref(T* object) : p(object) {}
    ~Ref() {
        if (p) g_object_unref(p);
    }
    Ref(Ref&& other) noexcept : p(std::exchange(other.p, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            if (p) g_object_unref(p);
            p = std::exchange(other.p, nullptr);
        }
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    explicit operator bool() const { return p != nullptr; }
};

void clear(GError*& error) {
    if (error) g_error_free(error);
    error = nullptr;
}

std::optional<A11yElement> roleAndFrame(AtspiAccessible* accessible) {
    if (!accessible) return std::nullopt;
    GError* error = nullptr;
    AtspiRole role = atspi_accessible_get_role(accessible, &error);
    std::optional<std::string> roleName;
    if (!error) roleName = axRoleName(static_cast<int>(role));
    clear(error);
    if (role == ATSPI_ROLE_TEXT) {
        // Toolkits (Qt) give one-line fields the text role too; only text areas say they are multi-line.
        Ref<AtspiStateSet> states(atspi_accessible_get_state_set(accessible));
        if (states && !atspi_state_set_contains(states.p, ATSPI_STATE_MULTI_LINE)) roleName = "AXTextField";
    }
    Ref<AtspiComponent> component(atspi_accessible_get_component_iface(accessible));
    if (!component) return std::nullopt;
    AtspiRect* rect = atspi_component_get_extents(component.p, ATSPI_COORD_TYPE_SCREEN, &error);
    bool ok = rect && !error;
    clear(error);
    if (!ok) {
        g_free(rect);
        return std::nullopt;
    }
    A11yElement element{roleName, {static_cast<double>(rect->x), static_cast<double>(rect->y),
                                   static_cast<double>(rect->width), static_cast<double>(rect->height)}};
    g_free(rect);
    return element;
}

bool contains(AtspiAccessible* accessible, int x, int y) {
    Ref<AtspiComponent> component(atspi_accessible_get_component_iface(accessible));
    if (!component) return false;
    GError* error = nullptr;
    gboolean inside = atspi_component_contains(component.p, x, y, ATSPI_COORD_TYPE_SCREEN, &error);
    clear(error);
    return inside;
}

// The deepest descendant of `top` at the point.
Ref<AtspiAccessible> deepestAt(AtspiAccessible* top, int x, int y) {
    Ref<AtspiAccessible> current(static_cast<AtspiAccessible*>(g_object_ref(top)));
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        Ref<AtspiComponent> component(atspi_accessible_get_component_iface(current.p));
        if (!component) break;
        GError* error = nullptr;
        Ref<AtspiAccessible> child(
            atspi_component_get_accessible_at_point(component.p, x, y, ATSPI_COORD_TYPE_SCREEN, &error));
        clear(error);
        if (!child || child.p == current.p) break;
        current = std::move(child);
    }
    return current;
}

class AtspiClient final : public A11yClient, public std::enable_shared_from_this<AtspiClient> {
public:
    // Starts the thread and waits until it is connected; false when the accessibility bus is missing.
    bool start() {
        std::promise<bool> connected;
        auto ready = connected.get_future();
        thread_ = std::thread([this, &connected] { run(connected); });
        return ready.get();
    }

    ~AtspiClient() override {
        {
            // The loop is quit under the lock: a thread whose bus went away ends it and lets it go.
            std::lock_guard guard(lock_);
            stopping_ = true;
            if (loop_) g_main_loop_quit(loop_);
        }
        if (thread_.joinable()) thread_.join();
    }

    std::optional<A11yElement> elementAt(double x, double y, std::optional<std::int32_t> pidFirst) override {
        return onThread<std::optional<A11yElement>>([this, x, y, pidFirst] {
            return lookUpAt(static_cast<int>(x), static_cast<int>(y), pidFirst);
        });
    }

    std::optional<A11yElement> focusedElement() override {
        return onThread<std::optional<A11yElement>>([this]() -> std::optional<A11yElement> {
            if (!checkBus()) return std::nullopt;
            return roleAndFrame(focus_.p);  // focus_ is touched only on the client's thread
        });
    }

    bool focusIsSecure() override {
        std::lock_guard guard(lock_);
        return focusSecure_;
    }

    // False once the accessibility bus has gone away (the client then answers nothing).
    bool alive() {
        std::lock_guard guard(lock_);
        return context_ != nullptr && !stopping_;
    }

private:
    std::optional<A11yElement> lookUpAt(int x, int y, std::optional<std::int32_t> pidFirst) {
        if (!checkBus()) return std::nullopt;
        Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
        if (!desktop) return std::nullopt;
        GError* error = nullptr;
        int count = std::min(atspi_accessible_get_child_count(desktop.p, &error), kMaxChildren);
        clear(error);
        std::vector<Ref<AtspiAccessible>> apps;
        for (int i = 0; i < count; ++i) {
            Ref<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.p, i, &error));
            clear(error);
            if (!app) continue;
            if (pidFirst && static_cast<std::int32_t>(atspi_accessible_get_process_id(app.p, &error)) == *pidFirst) {
                apps.insert(apps.begin(), std::move(app));
            } else {
                apps.push_back(std::move(app));
            }
            clear(error);
        }
        for (auto& app : apps) {
            int windows = std::min(atspi_accessible_get_child_count(app.p, &error), kMaxChildren);
            clear(error);
            for (int i = 0; i < windows; ++i) {
                Ref<AtspiAccessible> window(atspi_accessible_get_child_at_index(app.p, i, &error));
                clear(error);
                if (!window || !contains(window.p, x, y)) continue;
                Ref<AtspiStateSet> states(atspi_accessible_get_state_set(window.p));
                if (states && !atspi_state_set_contains(states.p, ATSPI_STATE_SHOWING)) continue;
                auto element = deepestAt(window.p, x, y);
                return roleAndFrame(element.p);
            }
        }
        return std::nullopt;
    }

    template <class R>
    R onThread(std::function<R()> work) {
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(work));
        auto result = task->get_future();
        {
            std::lock_guard guard(lock_);
            if (stopping_ || !context_) return R{};
            auto* held = new std::shared_ptr<std::packaged_task<R()>>(task);
            g_main_context_invoke_full(
                context_, G_PRIORITY_DEFAULT,
                [](gpointer data) -> gboolean {
                    (**static_cast<std::shared_ptr<std::packaged_task<R()>>*>(data))();
                    return G_SOURCE_REMOVE;
                },
                held, [](gpointer data) { delete static_cast<std::shared_ptr<std::packaged_task<R()>>*>(data); });
        }
        if (result.wait_for(kLookupDeadline) != std::future_status::ready) return R{};
        return result.get();
    }

    static void onFocusEvent(AtspiEvent* event, void* data) {
        auto* self = static_cast<AtspiClient*>(data);
        if (!event || !event->source) return;
        if (event->detail1 == 1) {
            GError* error = nullptr;
            AtspiRole role = atspi_accessible_get_role(event->source, &error);
            bool secure = !error && role == ATSPI_ROLE_PASSWORD_TEXT;
            clear(error);
            self->focus_ = Ref<AtspiAccessible>(static_cast<AtspiAccessible*>(g_object_ref(event->source)));
            std::lock_guard guard(self->lock_);
            self->focusSecure_ = secure;
        } else if (self->focus_.p == event->source) {
            // The focused element let the focus go: no focus is known until the next one takes it.
            self->focus_ = Ref<AtspiAccessible>();
            std::lock_guard guard(self->lock_);
            self->focusSecure_ = false;
        }
    }

    // Whether the accessibility bus is still there; when it is gone, says so once, forgets the focus
    // and ends the client's loop: the library is not used on a closed connection.
    bool checkBus() {
        if (bus_ && dbus_connection_get_is_connected(bus_)) return true;
        sayOnce(saidBusGone, "the accessibility bus went away: password fields are no longer recognised; typing "
                             "is still kept out while another program holds the keyboard or a terminal reads a "
                             "password");
        focus_ = Ref<AtspiAccessible>();
        std::lock_guard guard(lock_);
        focusSecure_ = false;
        if (loop_) g_main_loop_quit(loop_);
        return false;
    }

    void run(std::promise<bool>& connected) {
        pthread_setname_np(pthread_self(), "korvanto.a11y");
        std::lock_guard library(libraryLock());
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        // 0: connected. A failed start (no session bus, no accessibility bus) leaves the library marked as
        // started without a connection, where any later call aborts the process: reset it at once, so
        // that a later client tries afresh. 1 (started by someone else) is never ours to use.
        const int status = atspi_init();
        bus_ = status == 0 ? atspi_get_a11y_bus() : nullptr;
        if (!bus_) {
            if (status != 1) atspi_exit();
            sayOnce(saidNoBus, "no accessibility bus: password fields are not recognised; typing is still kept out "
                               "while another program holds the keyboard or a terminal reads a password");
            g_main_context_pop_thread_default(context);
            g_main_context_unref(context);
            connected.set_value(false);
            return;
        }
        atspi_set_main_context(context);
        atspi_set_timeout(callTimeoutMs, callTimeoutMs * 4);
        AtspiEventListener* listener = atspi_event_listener_new(
            [](AtspiEvent* event, void* data) {
                onFocusEvent(event, data);
                if (event) g_boxed_free(ATSPI_TYPE_EVENT, event);  // each listener gets its own copy
            },
            this, nullptr);
        GError* error = nullptr;
        atspi_event_listener_register(listener, "object:state-changed:focused", &error);
        bool ok = !error;
        clear(error);
        GMainLoop* loop = g_main_loop_new(context, FALSE);
        {
            std::lock_guard guard(lock_);
            context_ = context;
            loop_ = loop;
        }
        // The bus may go away while the client runs: looked at every second.
        GSource* watch = g_timeout_source_new(1000);
        g_source_set_callback(
            watch, [](gpointer data) -> gboolean { return static_cast<AtspiClient*>(data)->checkBus(); }, this,
            nullptr);
        g_source_attach(watch, context);
        connected.set_value(ok);
        if (ok) g_main_loop_run(loop);
        g_source_destroy(watch);
        g_source_unref(watch);
        {
            std::lock_guard guard(lock_);
            context_ = nullptr;
            loop_ = nullptr;
        }
        atspi_event_listener_deregister(listener, "object:state-changed:focused", nullptr);
        g_object_unref(listener);
        focus_ = Ref<AtspiAccessible>();
        // Work still queued is dropped; its callers have their deadline.
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_loop_unref(loop);
        // The library's connection goes with the client, so a later client connects afresh (to the bus
        // of the session that is current then).
        atspi_exit();
        g_main_context_pop_thread_default(context);
    }

    std::thread thread_;
    std::mutex lock_;
    bool stopping_ = false;
    bool focusSecure_ = false;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    Ref<AtspiAccessible> focus_;  // only on the client's thread
    DBusConnection* bus_ = nullptr;  // the library's connection, while it is started
};

}  // namespace

std::shared_ptr<A11yClient> openA11yClient() {
    // libatspi is initialised once per process and keeps one connection: one client serves everybody.
    static std::mutex lock;
    static std::weak_ptr<AtspiClient> shared;
    std::lock_guard guard(lock);
    if (auto existing = shared.lock(); existing && existing->alive()) return existing;
    auto client = std::make_shared<AtspiClient>();
    if (!client->start()) return nullptr;
    shared = client;
    return client;
}

}  // namespace korvanto
