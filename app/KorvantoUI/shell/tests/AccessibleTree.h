#pragma once
// What a running program shows on the accessibility bus, read as a screen reader would: the names of its
// elements (a label's name is its text). The caller has initialised the accessibility library
// (`atspi_init`) on the bus the program uses.

#include <QPoint>
#include <atspi/atspi.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvanto::testing {

// Visits every element of the program of `pid` with its name, depth first, until `visit` answers false.
inline void walkShown(pid_t pid, const std::function<bool(AtspiAccessible*, const std::string&)>& visit) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return;
    bool more = true;
    int seen = 0;
    auto walk = [&](auto& self, AtspiAccessible* node, int depth) -> void {
        if (!more || depth > 40 || ++seen > 5000) return;
        GError* error = nullptr;
        if (gchar* name = atspi_accessible_get_name(node, &error)) {
            more = visit(node, name);
            g_free(name);
        }
        g_clear_error(&error);
        const gint children = atspi_accessible_get_child_count(node, &error);
        g_clear_error(&error);
        for (gint i = 0; more && i < children; ++i) {
            AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, &error);
            g_clear_error(&error);
            if (!child) continue;
            self(self, child, depth + 1);
            g_object_unref(child);
        }
    };
    GError* error = nullptr;
    const gint apps = atspi_accessible_get_child_count(desktop, &error);
    g_clear_error(&error);
    for (gint i = 0; more && i < apps; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &error);
        g_clear_error(&error);
        if (!app) continue;
        if (static_cast<pid_t>(atspi_accessible_get_process_id(app, &error)) == pid) {
            atspi_accessible_clear_cache(app);
            walk(walk, app, 0);
        }
        g_clear_error(&error);
        g_object_unref(app);
    }
    g_object_unref(desktop);
}

// The names of every element the program shows; empty while the program is not on the bus.
inline std::vector<std::string> shownTexts(pid_t pid) {
    std::vector<std::string> texts;
    walkShown(pid, [&](AtspiAccessible*, const std::string& name) {
        if (!name.empty()) texts.push_back(name);
        return true;
    });
    return texts;
}

// The middle, on the screen, of `node` when it is of `role`, shown and of some size; none otherwise.
inline std::optional<QPoint> centreIfShown(AtspiAccessible* node, AtspiRole role) {
    GError* error = nullptr;
    const AtspiRole its = atspi_accessible_get_role(node, &error);
    g_clear_error(&error);
    if (its != role) return std::nullopt;
    AtspiStateSet* states = atspi_accessible_get_state_set(node);
    const bool shows = states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
    if (states) g_object_unref(states);
    if (!shows) return std::nullopt;
    AtspiComponent* component = atspi_accessible_get_component_iface(node);
    if (!component) return std::nullopt;
    std::optional<QPoint> centre;
    if (AtspiRect* box = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error)) {
        if (box->width > 0 && box->height > 0) centre = QPoint(box->x + box->width / 2, box->y + box->height / 2);
        g_free(box);
    }
    g_clear_error(&error);
    g_object_unref(component);
    return centre;
}

// The middle, on the screen, of the first element of `role` named `name` that the program shows; none
// while it shows no such element.
inline std::optional<QPoint> shownCentre(pid_t pid, const std::string& name, AtspiRole role) {
    std::optional<QPoint> centre;
    walkShown(pid, [&](AtspiAccessible* node, const std::string& named) {
        if (named == name) centre = centreIfShown(node, role);
        return !centre;
    });
    return centre;
}

// The middles of every shown element of `role` named `name`, in the tree's order.
inline std::vector<QPoint> shownCentres(pid_t pid, const std::string& name, AtspiRole role) {
    std::vector<QPoint> centres;
    walkShown(pid, [&](AtspiAccessible* node, const std::string& named) {
        if (named == name)
            if (const auto centre = centreIfShown(node, role)) centres.push_back(*centre);
        return true;
    });
    return centres;
}

}  // namespace korvanto::testing
