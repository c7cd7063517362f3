#pragma once
// What a recording's start timing note tells, for the live tests of the capture engine and the helper.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/session/Manifest.h"

namespace korvanto::testing {

// The start timing's last words: what became of the screen stream opened ahead of the start.
inline std::string openedAheadUse(const std::filesystem::path& dir) {
    auto manifest = Manifest::load(dir);
    if (!manifest) return "no manifest";
    constexpr std::string_view key = "screen stream opened ahead: ";
    for (const auto& note : manifest->notes)
        if (note.rfind("start timing", 0) == 0)
            if (const auto at = note.find(key); at != std::string::npos) return note.substr(at + key.size());
    return "no start timing";
}

}  // namespace korvanto::testing
