#pragma once
// Writing a picture file that never replaces another: the bytes go to a hidden temporary file in the
// destination's folder, are synced, and the file is moved to its name in one step that fails when the
// name is taken (renameat2 with RENAME_NOREPLACE). A picture of a series, another instance or a tools
// screenshot made in the same second therefore never overwrites one.
//
// Blocking file work: worker threads (any thread in tests).

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace korvanto::StillFiles {

struct Saved {
    enum class Failure { none, create, write };
    std::filesystem::path file;       // where the picture now lies (empty after a failure)
    Failure failure = Failure::none;  // create: no temporary file; write: writing, syncing or moving failed
    int error = 0;                    // errno of the failed step; EEXIST when `saveAs` found the name taken

    bool ok() const { return failure == Failure::none; }
};

// "name.ext", or when that is taken "name 2.ext", "name 3.ext", … (the first free one, starting from the
// first name not taken when the search began). `folder` must exist.
Saved saveNew(const std::filesystem::path& folder, std::string_view name, std::string_view ext,
              std::span<const std::uint8_t> bytes);
// The same from a first guess already made: "name.ext" for 1, else "name <firstNumber>.ext", then upwards.
// (`saveNew` takes its guess from `AppSettings::freeURL`; a file made after the guess is stepped over.)
Saved saveFrom(const std::filesystem::path& folder, std::string_view name, std::string_view ext,
               std::span<const std::uint8_t> bytes, int firstNumber);
// Exactly `destination`; fails with `write` and EEXIST when something is there.
Saved saveAs(const std::filesystem::path& destination, std::span<const std::uint8_t> bytes);

}  // namespace korvanto::StillFiles
