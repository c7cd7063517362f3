#pragma once
// File-system operations with the durability the stored formats need.
//
// Every descriptor is opened close-on-exec. Errors come back as errno values; nothing throws.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace korvanto {

enum class WriteMode {
    durable,  // temporary file, fsync of its contents, rename over the target
    atomic,   // temporary file, rename over the target (no fsync)
};

// Replaces `target` with `bytes` in one step: a reader sees the old or the new file, never a part.
// The temporary file sits next to the target and its name begins with the target's name + ".tmp",
// followed by a unique suffix, so two writers never rename each other's half-written file. A failure
// removes the temporary file and leaves `target` untouched. Returns 0 or the errno of the failing step.
int replaceFile(const std::filesystem::path& target, std::string_view bytes, WriteMode mode);

// Reads a whole file, refusing files larger than `maxBytes`. nullopt when it cannot be read.
std::optional<std::string> readFile(const std::filesystem::path& path,
                                    std::uint64_t maxBytes = std::uint64_t{1} << 30);

// Size of a regular file, or nullopt.
std::optional<std::uint64_t> fileSize(const std::filesystem::path& path);

// Writes all of `bytes` to `fd`, retrying short writes and EINTR. Returns 0 or errno.
int writeAll(int fd, std::string_view bytes);

// The text of an errno value in the C locale ("No space left on device").
std::string errnoText(int error);

}  // namespace korvanto

namespace korvanto {

// Moves `from` to `to` on one file system without ever replacing what is at `to`: the check and the
// move are one step (renameat2 with RENAME_NOREPLACE), so a file created at `to` meanwhile is kept.
// Where the file system has no such rename (EINVAL, ENOSYS), a file is moved by a hard link, which fails
// on an existing target as well, and the removal of `from`.
// Returns 0, EEXIST when something is at `to`, or the errno of the failed move (EXDEV across file
// systems).
int moveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames `file` aside in its folder as `<name>.<mark>`, else `<name>.<mark>-2` … `-999`, never replacing
// anything (`moveNoReplace`); the new path, or nullopt when it could not be moved.
std::optional<std::filesystem::path> keepAside(const std::filesystem::path& file, std::string_view mark);

}  // namespace korvanto
