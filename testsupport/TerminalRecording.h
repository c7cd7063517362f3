#pragma once
// A recording of a terminal as the recorder makes one of a mostly still screen: a full-HD page of small
// grey text on a dark background with one line that changes ten times a second (a counter), coded only
// where the picture changed (the recorder writes no repeated pictures) at a 30 fps time base. It is the
// hard case of a re-encode: one detailed picture that later frames barely touch.
// Also the luma PSNR of one frame of a copy against the same moment of the source, outside some
// rectangles (the hidden regions), read back through ffmpeg.

#include <filesystem>
#include <optional>
#include <vector>

namespace korvanto::testing {

struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// Writes `file` (H.264, 1920×1080, `seconds` long, no sound). False when ffmpeg fails.
bool makeTerminalRecording(const std::filesystem::path& file, int seconds);

// PSNR (dB) of the Y plane of `copy` at `seconds` against `source` at the same time, over the pixels of a
// `width` × `height` picture outside `skip`; none when a frame cannot be read.
std::optional<double> lumaPsnrOutside(const std::filesystem::path& source, const std::filesystem::path& copy,
                                      double seconds, int width, int height, const std::vector<PixelRect>& skip);

}  // namespace korvanto::testing
