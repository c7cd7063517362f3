#pragma once
// Which process is responsible for another one, and which application a process belongs to.
//
// Helper processes play sound on behalf of their application (a browser's audio process, a player's
// decoder). The responsible process is found by walking parent processes in /proc while they belong to
// the same application: the same systemd application scope (cgroup "app-….scope", where desktops put each
// launched application), or, outside such scopes, the same executable. Everything here reads /proc only,
// is safe on any thread and never fails loudly: an unreadable or ended process has no answer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvanto::ResponsibleProcess {

// The parent process id from /proc/<pid>/stat.
std::optional<std::int32_t> parentOf(std::int32_t pid);

// The oldest ancestor of `pid` (or `pid` itself) that belongs to the same application; nothing for
// pid < 1 or a process that cannot be read. Callers that look for another process compare with `pid`.
std::optional<std::int32_t> pid(std::int32_t of);

// The application id of a process: the application id of its systemd scope, else its executable's file
// name (as the sound server's "application.process.binary"). Nothing for an unreadable process.
std::optional<std::string> bundleID(std::int32_t of);

// The executable's file name; nothing for "/", the empty path or a path that ends in "/".
std::optional<std::string> bundleID(std::string_view executablePath);

// The application scope named in the text of /proc/<pid>/cgroup (its last path component beginning
// with "app-" and ending in ".scope" or ".service"); nothing outside such a scope.
std::optional<std::string> appScope(std::string_view cgroupText);

// The application id inside a scope name: "app-gnome-org.gnome.Terminal-4211.scope" →
// "org.gnome.Terminal", "app-flatpak-org.gimp.GIMP-12.scope" → "org.gimp.GIMP",
// "app-org.kde.konsole@12ab.service" → "org.kde.konsole". Escaped dashes ("\x2d") come back as "-".
std::optional<std::string> appIdOfScope(std::string_view scope);

}  // namespace korvanto::ResponsibleProcess
