// On-demand GObject libraries for the `lumbrevix` program (x86-64, see OnDemand.h): the accessibility
// client (AT-SPI), GObject and GIO (the trash) load on first use, after the panel is up.

#include "app/KorvantoUI/shell/lazy/OnDemand.h"

#define LUMBREVIX_GOBJECT_FUNCTIONS(X, g) \
    X(g, atspi_accessible_get_child_at_index) \
    X(g, atspi_accessible_get_child_count) \
    X(g, atspi_accessible_get_component_iface) \
    X(g, atspi_accessible_get_process_id) \
    X(g, atspi_accessible_get_role) \
    X(g, atspi_accessible_get_state_set) \
    X(g, atspi_component_contains) \
    X(g, atspi_component_get_accessible_at_point) \
    X(g, atspi_component_get_extents) \
    X(g, atspi_event_get_type) \
    X(g, atspi_event_listener_deregister) \
    X(g, atspi_event_listener_new) \
    X(g, atspi_event_listener_register) \
    X(g, atspi_exit) \
    X(g, atspi_get_a11y_bus) \
    X(g, atspi_get_desktop) \
    X(g, atspi_init) \
    X(g, atspi_set_main_context) \
    X(g, atspi_set_timeout) \
    X(g, atspi_state_set_contains) \
    X(g, dbus_connection_get_is_connected) \
    X(g, g_boxed_free) \
    X(g, g_bus_get_sync) \
    X(g, g_dbus_connection_is_closed) \
    X(g, g_dbus_connection_set_exit_on_close) \
    X(g, g_object_ref) \
    X(g, g_object_unref) \
    X(g, g_file_new_for_path) \
    X(g, g_file_trash) \
    X(g, g_app_info_get_default_for_type) \
    X(g, g_app_info_get_default_for_uri_scheme) \
    X(g, g_app_info_get_executable) \
    X(g, g_app_info_get_id) \
    X(g, g_app_info_get_type) \
    X(g, g_app_info_launch_uris) \
    X(g, g_content_type_guess) \
    X(g, g_desktop_app_info_get_filename) \
    X(g, g_desktop_app_info_get_is_hidden) \
    X(g, g_desktop_app_info_get_string) \
    X(g, g_desktop_app_info_get_type) \
    X(g, g_desktop_app_info_new_from_filename) \
    X(g, g_type_check_instance_cast) \
    X(g, g_type_check_instance_is_a)

LUMBREVIX_ON_DEMAND_LIBRARY(gobjects, LUMBREVIX_GOBJECT_FUNCTIONS, "accessibility and GIO libraries",
                            "libgobject-2.0.so.0", "libgio-2.0.so.0", "libatspi.so.0")
