#pragma once
// The current user's well-known folders on a freedesktop.org desktop.
//
// Every answer is computed from the environment and the user's files on each call (nothing cached), so
// tests and a changed environment are seen at once. Nothing here creates a folder.

#include <filesystem>
#include <string_view>

namespace korvanto {

// $HOME when set and absolute, else the home folder of the user database.
std::filesystem::path userHomeFolder();

// $XDG_CONFIG_HOME, $XDG_DATA_HOME, $XDG_STATE_HOME when set to an absolute path, else
// ~/.config, ~/.local/share, ~/.local/state.
std::filesystem::path xdgConfigHome();
std::filesystem::path xdgDataHome();
std::filesystem::path xdgStateHome();

// A user directory of xdg-user-dirs ("VIDEOS" for XDG_VIDEOS_DIR): read from
// <config>/user-dirs.dirs ("$HOME/..." or an absolute path, shell double quotes); when the file or the
// line is missing or unusable, home + `fallbackName` ("Videos"). A line that names the home folder
// itself means "disabled" and also gives the fallback.
std::filesystem::path xdgUserFolder(std::string_view name, std::string_view fallbackName);

}  // namespace korvanto
