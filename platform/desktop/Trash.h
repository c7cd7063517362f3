#pragma once
// Moving files and folders to the user's Trash (the freedesktop Trash: the home trash on the home's file
// system, else the mount's own trash folder, each with its ".trashinfo"). Nothing is ever deleted in
// place of a move. Blocks on the file system; any thread.

#include <filesystem>
#include <string>

namespace korvanto::Trash {

struct Result {
    bool moved = false;
    std::string error;  // the reason when not moved ("no trash on this mount", "No such file…")
};

// Moves a file or a whole folder to the Trash.
Result move(const std::filesystem::path& path);

}  // namespace korvanto::Trash
