#pragma once
// Extended attributes of files (Linux: unprivileged programs may use only the "user." namespace).
//
// Attributes are fragile: copy tools that do not keep them, file systems without user attributes
// (vfat, exFAT, older tmpfs, NFSv3) drop or refuse them. Callers treat them as a hint with a fallback.
// Symbolic links are followed. Nothing throws; any thread.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvanto {

// Sets (creates or replaces) the attribute. Returns 0 or errno (ENOTSUP where the file system refuses).
int setExtendedAttribute(const std::filesystem::path& file, const std::string& name, std::string_view value);

// The attribute's bytes; nullopt when it is missing, empty, unreadable or longer than `maxBytes`.
std::optional<std::string> extendedAttribute(const std::filesystem::path& file, const std::string& name,
                                             std::size_t maxBytes);

// Removes the attribute. Returns 0 or errno (ENODATA when it was not there).
int removeExtendedAttribute(const std::filesystem::path& file, const std::string& name);

}  // namespace korvanto
