#pragma once
// The media libraries (FFmpeg) of the `lumbrevix` program are loaded on first use, not at its start: they
// are most of its start-up time (over a hundred shared objects), and the panel needs none of them.
// `preloadMediaLibraries` loads them on a thread of its own once the panel is up, so the first recording
// finds them ready. In other programs, and where the program links FFmpeg directly, it does nothing.
//
// Any thread.

namespace korvanto {

void preloadMediaLibraries();

}  // namespace korvanto
