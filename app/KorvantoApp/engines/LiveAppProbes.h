#pragma once
// The live system's answers about applications, for the recorder environment: the recordable
// applications, the name of an installed application, the applications shown in an area, the
// applications playing sound, and the launch clean-up of private sinks a crashed run left behind.
//
// Each call opens its own short connections to the X server and the sound server and blocks while they
// answer; any thread (the controller calls them on a worker).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/KorvantoApp/engines/AudioApp.h"
#include "app/KorvantoApp/settings/AutoStop.h"

namespace korvanto::LiveAppProbes {

// The applications with a managed window or a sound stream, named and sorted (empty without either).
std::vector<AudioApp> audioApps();
// The desktop's name of an installed application; nullopt when no desktop entry names it.
std::optional<std::string> appName(const std::string& bundleID);
// The applications whose windows cover the area (grid 24), most covering first.
std::vector<std::string> appsShown(const SavedArea& area);
// The application of a window as its sound names it (its process's identity); nullopt when the window
// or its process is not known.
std::optional<std::string> appOfWindow(std::uint32_t windowID);
// The applications playing sound now; nullopt when the sound server does not answer.
std::optional<std::vector<std::string>> appsPlayingSound();
// Gives back the streams that private sinks of dead processes hold and removes those sinks; the number
// removed (0 without a sound server).
int cleanUpLeftoverSinks();

}  // namespace korvanto::LiveAppProbes
