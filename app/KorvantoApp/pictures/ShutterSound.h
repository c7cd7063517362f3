#pragma once
// The camera-shutter sound of a saved picture: "shutter.wav" next to the program, loaded at the first
// `play` (a missing or unreadable file leaves the application silent, without looking again). Every
// `play` restarts the sound instead of overlapping it. Main thread (the playing runs on the sound
// server's own thread).

#include <filesystem>

namespace korvanto::ShutterSound {

void play();
// The file `play` loads.
std::filesystem::path resourcePath();

}  // namespace korvanto::ShutterSound
