#pragma once
// What a running program shows on the accessibility bus, read as a screen reader would: the names of its
// elements (a label's name is its text). The caller has initialised the accessibility library
// (`atspi_init`) on the bus the program uses.

#include <atspi/atspi.h>
#include <sys/types.h>

#include <functional>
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

}  // namespace korvanto::testing
