#pragma once
// The take file "take.json" in the session folder of every file of a take: which take the session
// belongs to, the take's folder in the save folder, this file's delivery name and number. A session
// delivered later or recovered after a crash lands in the right folder under the right name through it.
//
// Value type with file operations; any thread.

#include <filesystem>
#include <optional>
#include <string>

#include "core/session/JsonText.h"

namespace korvanto {

struct TakeFile {
    static constexpr const char* fileName = "take.json";

    std::string takeID;         // the take's UUID, upper-case text, the same in every file of the take
    std::string folder;         // the take folder's name (not a path) inside the save folder
    std::string name;           // this file's name without extension
    std::optional<int> number;  // this file's number; absent for the camera file

    bool operator==(const TakeFile&) const = default;

    // Compact JSON {"takeID","folder","name"[,"number"]}, forward slashes escaped.
    std::string encode() const;
    // nullopt when not a JSON object with the three texts; "number" absent, null or an integer. Unknown
    // members are ignored.
    static std::optional<TakeFile> decode(std::string_view text);

    // Writes "take.json" into the folder atomically; false when it cannot (the folder is not created).
    bool write(const std::filesystem::path& folder) const;
    // The take file of a session folder; nullopt when missing, unreadable or invalid.
    static std::optional<TakeFile> load(const std::filesystem::path& folder);
};

}  // namespace korvanto
