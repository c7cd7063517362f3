// On-demand GObject libraries for the `lumbrevix` program (x86-64, see OnDemand.h): the accessibility
// client (AT-SPI), GObject and GIO (the trash) load on first use, after the panel is up.

#include <mutex>

#include "app/KorvantoUI/shell/lazy/OnDemand.h"

#define LUMBREVIX_GOBJECT_FUNCTIONS(X) \
    X(atspi_accessible_get_child_at_index) \
    X(atspi_accessible_get_child_count) \
    X(atspi_accessible_get_component_iface) \
    X(atspi_accessible_get_process_id) \
    X(atspi_accessible_get_role) \
    X(atspi_accessible_get_state_set) \
    X(atspi_component_contains) \
    X(atspi_component_get_accessible_at_point) \
    X(atspi_component_get_extents) \
    X(atspi_event_get_type) \
    X(atspi_event_listener_deregister) \
    X(atspi_event_listener_new) \
    X(atspi_event_listener_register) \
    X(atspi_exit) \
    X(atspi_get_desktop) \
    X(atspi_init) \
    X(atspi_set_main_context) \
    X(atspi_set_timeout) \
    X(atspi_state_set_contains) \
    X(g_boxed_free) \
    X(g_object_ref) \
    X(g_object_unref) \
    X(g_file_new_for_path) \
    X(g_file_trash)

extern "C" {
#define X(name) extern void* lumbrevix_gobjects_ptr_##name;
LUMBREVIX_GOBJECT_FUNCTIONS(X)
#undef X
void lumbrevix_gobjects_resolve();
}

#define X(name) LUMBREVIX_ON_DEMAND_FUNCTION(gobjects, name)
LUMBREVIX_GOBJECT_FUNCTIONS(X)
#undef X
LUMBREVIX_ON_DEMAND_GROUP(gobjects)

extern "C" void lumbrevix_gobjects_resolve() {
    static std::once_flag loaded;
    std::call_once(loaded, [] {
        korvanto::onDemandLoad("accessibility and GIO libraries", {"libgobject-2.0.so.0", "libgio-2.0.so.0", "libatspi.so.0"},
                               {
#define X(name) {#name, &lumbrevix_gobjects_ptr_##name},
                                   LUMBREVIX_GOBJECT_FUNCTIONS(X)
#undef X
                               });
    });
}
