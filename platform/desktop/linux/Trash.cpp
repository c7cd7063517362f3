#include "platform/desktop/Trash.h"

#include <gio/gio.h>

namespace korvanto::Trash {

Result move(const std::filesystem::path& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    Result result;
    result.moved = g_file_trash(file, nullptr, &error) != FALSE;
    if (error) {
        result.error = error->message;
        g_error_free(error);
    }
    g_object_unref(file);
    return result;
}

}  // namespace korvanto::Trash
