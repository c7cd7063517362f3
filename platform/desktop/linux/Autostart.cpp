#include "platform/desktop/Autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/system/Files.h"
#include "platform/system/XdgFolders.h"

namespace korvanto {

std::filesystem::path autostartFile(std::string_view id) {
    return xdgConfigHome() / "autostart" / (std::string(id) + ".desktop");
}

std::string desktopExecArgument(const std::string& program) {
    std::string quoted = "\"";
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (char c : quoted) {
        switch (c) {
            case '\\': value += "\\\\"; break;
            case '\n': value += "\\n"; break;
            case '\t': value += "\\t"; break;
            case '\r': value += "\\r"; break;
            default: value += c;
        }
    }
    return value;
}

std::string autostartEntryText(std::string_view name, const std::string& program) {
    std::string clean;
    for (char c : name) clean += (c == '\n' || c == '\r') ? ' ' : c;
    return "[Desktop Entry]\nType=Application\nName=" + clean + "\nExec=" + desktopExecArgument(program) +
           "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

int setAutostart(std::string_view id, std::string_view name, const std::string& program, bool on) {
    const std::filesystem::path file = autostartFile(id);
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return EISDIR;
    if (!on) {
        if (::unlink(file.c_str()) != 0 && errno != ENOENT) return errno;
        return 0;
    }
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error) return error.value();
    return replaceFile(file, autostartEntryText(name, program), WriteMode::durable);
}

}  // namespace korvanto
