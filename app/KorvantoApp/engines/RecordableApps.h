#pragma once
// The applications whose sound can be recorded, named so that every name is unique within the list, and
// the names of installed applications.
//
// An application is known by the sound layer's application id (`soundAppId`: the stream's
// "application.id", else its Flatpak id, else the program's file name); a window's application gets the
// id its sound would carry: the Flatpak id or the file name of the program responsible for the window's
// process (helpers count as their application through the /proc parent chain). Candidates come from
// the window manager's managed top-level windows and from the sound server's application streams;
// names from the desktop entries, else the window class, else the stream's application name.
//
// The pure functions may run on any thread; the live ones block while the X server and the sound
// server answer (the controller calls them on a worker).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/KorvantoApp/engines/AudioApp.h"

namespace korvanto {

class DesktopEntryIndex;
class ScreenSource;
class SoundServer;
struct ScreenWindow;
struct SoundApp;

// This application's own id: its windows, streams and helpers ("lumbrevix.recorder") are never listed.
inline constexpr std::string_view kOwnAppID = "lumbrevix";

// What is known about one running application.
struct AppCandidate {
    std::string bundleID;
    std::string name;      // the name to show (already from the desktop entry when there is one)
    std::int32_t pid = 0;
    // The desktop entry id of the application ("debian-xterm"); empty when no entry names it. Used to
    // tell applications of the same name apart.
    std::string fileName;
    // Regular applications have a managed top-level window or play sound; only they are listed.
    bool regular = true;
};

namespace RecordableApps {

// Filters, names, disambiguates and sorts the candidates: skips empty ids, `ownID` and ids beginning
// with `ownID` and "."; skips candidates that are not regular; the first candidate of an id wins with
// its process id. Sorted by name with numbers by value ("Player 9" before "Player 10").
std::vector<AudioApp> regularApps(const std::vector<AppCandidate>& candidates, std::string_view ownID = kOwnAppID);

// Makes equal names distinct: within a group of equal names, a member whose file name is known, not
// empty and differs from the name becomes "Name (file)"; when two or more members stay undistinguished,
// each of them becomes "Name (id)"; a single undistinguished member keeps the plain name. Order, ids and
// process ids never change.
std::vector<AudioApp> disambiguate(std::vector<AudioApp> apps, const std::map<std::string, std::string>& fileNames);

// The order of names as a file manager lists them: case-insensitive, runs of digits compared by value,
// equal texts by their bytes.
bool nameLess(std::string_view a, std::string_view b);

// Text from another program as one plain line: invalid UTF-8 replaced, control characters dropped.
std::string plainName(std::string_view bytes);

// The id a window's application would carry on the sound server: the Flatpak id or the program file
// name of the process responsible for `pid`; empty when the process cannot be read.
std::string appIdOfProcess(std::int32_t pid);

// Candidates of the managed top-level windows (layer 0; other processes than `ownPid`) and of the
// application streams (streams of modules and of `ownPid` left out), windows first.
std::vector<AppCandidate> candidates(const std::vector<ScreenWindow>& windows, const std::vector<SoundApp>& streams,
                                     const DesktopEntryIndex& entries, std::int32_t ownPid);

// `regularApps` of the live system: the window manager's windows and the sound server's streams.
std::vector<AudioApp> liveAudioApps(ScreenSource* screen, SoundServer* sound, const DesktopEntryIndex& entries);

// The name under which the desktop shows the installed application with this id: its desktop entry's
// Name; nullopt when no entry names it.
std::optional<std::string> installedAppName(const DesktopEntryIndex& entries, std::string_view bundleID);

}  // namespace RecordableApps
}  // namespace korvanto
