#pragma once
// Opening what a scheduled recording opens ahead: a link or a file with the desktop's default handler
// for its scheme or content type (the MIME database, through GIO), an application from its desktop
// entry file. Never a shell; the handler is started with the URI as its argument.
//
// Main thread (GIO reaps the started program on the default main context, which the Qt event loop
// runs). Launching returns once the program is spawned.

#include <optional>
#include <string>

namespace korvanto::AppOpener {

struct Opened {
    bool ok = false;
    // The application that took it: its desktop entry id without ".desktop" ("firefox-esr",
    // "org.mozilla.firefox"; for an entry file outside the applications folders, the file's name).
    std::optional<std::string> handler;
    std::string error;  // why it failed, for the log
};

// A URI (http(s), a meeting scheme, file://) with its default handler.
Opened openUri(const std::string& uri);
// The application of a desktop entry file.
Opened launchEntry(const std::string& entryPath);
// The handler that would open the URI, without opening it.
std::optional<std::string> handlerFor(const std::string& uri);
// Whether some application handles the scheme ("zoommtg").
bool handlesScheme(const std::string& scheme);
// Whether the file is a desktop entry of an application that may be launched (Type=Application, not
// hidden); false for anything unreadable.
bool isLaunchableEntry(const std::string& entryPath);

}  // namespace korvanto::AppOpener
