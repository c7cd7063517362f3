#pragma once
// Starting a program when the user logs in, the freedesktop.org way: a desktop entry
// "$XDG_CONFIG_HOME/autostart/<id>.desktop" whose Exec line runs the program. Writing replaces the file
// in one step (temporary file, fsync, rename), so a symbolic link at its name is replaced, never
// followed; turning it off removes the file (a link is removed, not its target). No shell is involved:
// the program's path is quoted by the desktop-entry rules and reads back as the same path.
//
// Errors come back as errno values. Callable from any thread.

#include <filesystem>
#include <string>
#include <string_view>

namespace korvanto {

// "$XDG_CONFIG_HOME/autostart/<id>.desktop".
std::filesystem::path autostartFile(std::string_view id);

// `program` as one Exec argument: in double quotes, with '"', '`', '$' and '\' escaped by a backslash and
// '%' doubled, then escaped as a desktop-entry string value ("\\" for '\', "\n", "\t", "\r").
std::string desktopExecArgument(const std::string& program);

// The entry's text: Type, Name, Exec and the desktop's switches for autostart entries.
std::string autostartEntryText(std::string_view name, const std::string& program);

// Writes (on) or removes (off) the entry; 0 or the errno of the failing step. Removing a missing entry
// succeeds; a folder at the entry's name is left alone and reported (EISDIR).
int setAutostart(std::string_view id, std::string_view name, const std::string& program, bool on);

}  // namespace korvanto
