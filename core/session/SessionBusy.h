#pragma once
// The process-wide set of session folders this process is working on (recording, delivering, assembling),
// with a use count per folder. Recovery and manifest rebuild leave busy folders alone.
//
// Any thread. Folders are keyed by their canonical path (symbolic links resolved, "." and ".." removed),
// so two paths to the same folder share one entry. Every `begin` is paired with one `end`.

#include <filesystem>

namespace korvanto::SessionBusy {

// Raises the folder's use count by one (adds it with count 1).
void begin(const std::filesystem::path& dir);
// Lowers the folder's use count by one, removing it at zero; a folder that is not busy is left alone.
void end(const std::filesystem::path& dir);
// Whether the folder is busy in this process.
bool contains(const std::filesystem::path& dir);

// Holds a folder busy for its lifetime.
class Scope {
public:
    explicit Scope(std::filesystem::path dir) : dir_(std::move(dir)) { begin(dir_); }
    ~Scope() { end(dir_); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    std::filesystem::path dir_;
};

}  // namespace korvanto::SessionBusy
