#include "platform/desktop/AppOpener.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <filesystem>

namespace korvanto::AppOpener {
namespace {

std::optional<std::string> identity(GAppInfo* app) {
    if (!app) return std::nullopt;
    std::string id;
    if (const char* known = g_app_info_get_id(app); known && *known) {
        id = known;
    } else if (G_IS_DESKTOP_APP_INFO(app)) {
        // An entry read from a file outside the applications folders has no id: its file name stands in.
        if (const char* file = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(app)))
            id = std::filesystem::path(file).filename().string();
    }
    if (id.ends_with(".desktop")) id.resize(id.size() - 8);
    if (id.empty()) return std::nullopt;
    return id;
}

GAppInfo* defaultFor(const std::string& uri) {
    char* scheme = g_uri_parse_scheme(uri.c_str());
    if (!scheme) return nullptr;
    GAppInfo* app = nullptr;
    if (g_ascii_strcasecmp(scheme, "file") == 0) {
        if (char* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr)) {
            gboolean uncertain = FALSE;
            char* type = g_content_type_guess(path, nullptr, 0, &uncertain);
            if (type) {
                app = g_app_info_get_default_for_type(type, FALSE);
                g_free(type);
            }
            g_free(path);
        }
    } else {
        app = g_app_info_get_default_for_uri_scheme(scheme);
    }
    g_free(scheme);
    return app;
}

// GIO announces a launch on the shared session bus connection, which by default ends the whole process
// (SIGTERM) when the bus closes later: that connection is made here first, told to stay quiet instead,
// and kept (GIO holds it weakly: let go, the launch would make a new one that ends the process).
void sessionBusMayClose() {
    static GDBusConnection* kept = nullptr;
    if (kept && !g_dbus_connection_is_closed(kept)) return;
    if (kept) g_object_unref(kept);
    kept = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (kept) g_dbus_connection_set_exit_on_close(kept, FALSE);
}

Opened launch(GAppInfo* app, const std::string* uri) {
    sessionBusMayClose();
    Opened result;
    result.handler = identity(app);
    GList uris{};
    uris.data = uri ? const_cast<char*>(uri->c_str()) : nullptr;
    GError* error = nullptr;
    result.ok = g_app_info_launch_uris(app, uri ? &uris : nullptr, nullptr, &error) != FALSE;
    if (error) {
        result.error = error->message;
        g_error_free(error);
    }
    return result;
}

}  // namespace

Opened openUri(const std::string& uri) {
    GAppInfo* app = defaultFor(uri);
    if (!app) return {false, std::nullopt, "no application opens this link"};
    Opened result = launch(app, &uri);
    g_object_unref(app);
    return result;
}

Opened launchEntry(const std::string& entryPath) {
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entryPath.c_str());
    if (!info) return {false, std::nullopt, "not an application's desktop entry"};
    Opened result = launch(G_APP_INFO(info), nullptr);
    g_object_unref(info);
    return result;
}

std::optional<std::string> handlerFor(const std::string& uri) {
    GAppInfo* app = defaultFor(uri);
    if (!app) return std::nullopt;
    auto id = identity(app);
    g_object_unref(app);
    return id;
}

bool handlesScheme(const std::string& scheme) {
    GAppInfo* app = g_app_info_get_default_for_uri_scheme(scheme.c_str());
    if (!app) return false;
    g_object_unref(app);
    return true;
}

bool isLaunchableEntry(const std::string& entryPath) {
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entryPath.c_str());
    if (!info) return false;
    const bool usable = !g_desktop_app_info_get_is_hidden(info);
    g_object_unref(info);
    return usable;
}

}  // namespace korvanto::AppOpener
