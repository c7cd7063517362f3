#pragma once
// The user's file manager: which one it is (the desktop's default handler of folders, from the MIME
// database through `xdg-mime`), and showing files in it: the FileManager1 D-Bus service selects the items
// in a window of their folder; without that service the folder is opened with the default handler
// (`xdg-open`, as an argument vector, never a shell). Reads the current settings on every call.
//
// Any thread; `reveal` blocks for at most the D-Bus call's time-out (2 s) and the opener's first 3 s.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvanto {

class DBusConnection;

struct FileViewerApp {
    std::string id;    // desktop entry id ("org.gnome.Nautilus.desktop"); empty when none is set
    std::string name;  // its Name; empty when unknown
    bool operator==(const FileViewerApp&) const = default;
};

namespace FileViewer {

// The default handler of folders (inode/directory) and its display name.
FileViewerApp current();
// The Name of a desktop entry id in the XDG data folders ($XDG_DATA_HOME, $XDG_DATA_DIRS)/applications;
// the id without ".desktop" when no entry names it.
std::string appName(const std::string& desktopId);
// The folder a list of items is shown in: the first item itself when it is a folder, else its parent.
std::filesystem::path folderOf(const std::filesystem::path& item);

enum class Revealed { nothing, selected, folderOpened, failed };
// Selects the items in the file manager (FileManager1.ShowItems on `bus`, or on the session bus when
// null); without the service (or a bus) opens the first item's folder. An empty list does nothing.
// `failed`: no opener, or the opener ended with an error within 3 s (no program for folders).
Revealed reveal(const std::vector<std::filesystem::path>& items, DBusConnection* bus = nullptr);

// file:// URI with percent-encoding of everything outside the unreserved set and "/".
std::string fileUri(const std::filesystem::path& path);

}  // namespace FileViewer

}  // namespace korvanto
