#pragma once
// The menus of the setup rows: what each entry shows checked and what it does to the recording
// controller, the preferences and the bridge object. Built anew each time a menu opens, so titles and
// check marks show the state of that moment. The rows hand these builders to their `SourceRow`.
//
// Main thread. Controller operations that wait (window lists, application lists, the microphone
// permission) are started as tasks owned by the controller; the menus never wait for them.

#include <vector>

#include "app/KorvantoApp/controller/RecorderModel.h"
#include "app/KorvantoApp/settings/AppSettings.h"
#include "app/KorvantoApp/shell/Shell.h"
#include "app/KorvantoUI/kit/MenuPopper.h"

namespace korvanto::SetupMenus {

// The target row's menu for the current mode (displays, the area, windows, cameras or the audio note).
std::vector<MenuEntry> target(RecorderModel& model, AppSettings& settings, Shell& shell);
// The microphone row: automatic, none (or the computer's sound alone), the devices, the virtual ones.
std::vector<MenuEntry> microphone(RecorderModel& model);
// The computer sound row: all applications, the chosen ones, off. Starts a refresh of the application list.
std::vector<MenuEntry> systemAudio(RecorderModel& model);
// The camera row: off, the cameras, the bubble's shape, size and mirroring, the separate camera file.
std::vector<MenuEntry> camera(AppSettings& settings, Shell& shell);
// The video row: the long-recording preset, resolution, quality, frame rate, format, codec, cursor,
// countdown.
std::vector<MenuEntry> video(RecorderModel& model, AppSettings& settings);

}  // namespace korvanto::SetupMenus
