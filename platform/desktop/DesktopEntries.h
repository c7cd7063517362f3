#pragma once
// The desktop's application entries (freedesktop.org desktop entry files): the names the desktop shows
// for installed applications, and how running programs are matched to them.
//
// Entry files come from other packages: each is read with a size cap, lines that are not understood are
// skipped, names with invalid UTF-8 are repaired. Loading reads the disk; lookups are pure. An index is a
// value: build it on any thread and use it read-only from any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace korvanto {

struct DesktopEntry {
    // The desktop file id: its path below the applications folder with "/" turned into "-" and without
    // ".desktop" ("org.gnome.Terminal", "kde4-konsole").
    std::string id;
    std::string name;            // Name, in the language asked for when the entry has it
    std::string startupWMClass;  // StartupWMClass: the WM_CLASS of the windows it opens
    std::string executable;      // the file name of Exec's program ("env VAR=x prog %U" → "prog")
    bool noDisplay = false;      // NoDisplay=true: not shown in menus, still names its application
    std::filesystem::path file;
    std::string program;         // Exec's program as written, unquoted ("/opt/a b/prog")

    bool operator==(const DesktopEntry&) const = default;
};

// One entry from the text of a desktop file. Only the "[Desktop Entry]" group counts; nothing for
// files that are not applications (Type other than "Application"), are Hidden=true, have no Name, or
// are larger than `kMaxDesktopFileBytes`. `language` ("et_EE", "et", "" for none) picks Name[ll_CC],
// then Name[ll], then Name.
std::optional<DesktopEntry> parseDesktopEntry(std::string_view text, std::string id, std::string_view language);

inline constexpr std::size_t kMaxDesktopFileBytes = 256 * 1024;

// The user's language for entry names from LC_ALL, LC_MESSAGES or LANG ("et_EE.UTF-8" → "et_EE");
// empty for "C", "POSIX" or nothing.
std::string desktopLanguage();

// The folders that hold application entries, most important first: $XDG_DATA_HOME/applications, then
// "applications" in each folder of $XDG_DATA_DIRS (default /usr/local/share:/usr/share).
std::vector<std::filesystem::path> applicationFolders();

class DesktopEntryIndex {
public:
    DesktopEntryIndex() = default;
    // Reads every "*.desktop" below the folders (subfolders too). Where two folders hold the same id the
    // earlier folder wins, as the desktop itself decides.
    static DesktopEntryIndex load(const std::vector<std::filesystem::path>& folders, std::string_view language);
    // The index of this user's desktop.
    static DesktopEntryIndex loadForUser() { return load(applicationFolders(), desktopLanguage()); }
    // For tests and callers that have entries at hand.
    explicit DesktopEntryIndex(std::vector<DesktopEntry> entries);

    // By desktop file id (exact, then ignoring ASCII case); null when unknown.
    const DesktopEntry* byId(std::string_view id) const;
    // By StartupWMClass, ignoring ASCII case.
    const DesktopEntry* byWindowClass(std::string_view wmClass) const;
    // By the file name of the program the entry starts.
    const DesktopEntry* byExecutable(std::string_view executable) const;

    // The entry of a running application: by its application id as a desktop id, then by the window
    // class of its windows (also as a desktop id: many entries are named after it), then by the program's
    // file name. Null when none fits.
    const DesktopEntry* find(std::string_view appId, std::string_view wmClass = {},
                             std::string_view executable = {}) const;

    const std::vector<DesktopEntry>& entries() const { return entries_; }

private:
    void buildMaps();

    std::vector<DesktopEntry> entries_;
    std::unordered_map<std::string, std::size_t> byId_, byIdFolded_, byClass_, byExecutable_;
};

}  // namespace korvanto
