#include "testsupport/TerminalRecording.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "testsupport/TestSupport.h"

namespace korvanto::testing {

namespace {

const char* const kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

std::optional<std::string> lumaAt(const std::filesystem::path& file, double seconds) {
    char at[32];
    std::snprintf(at, sizeof at, "%.3f", seconds);
    const auto got = runCommand({"ffmpeg", "-v", "error", "-ss", at, "-i", file.string(), "-frames:v", "1", "-f",
                                 "rawvideo", "-pix_fmt", "gray", "-"});
    if (got.exitCode != 0 || got.output.empty()) return std::nullopt;
    return got.output;
}

}  // namespace

bool makeTerminalRecording(const std::filesystem::path& file, int seconds) {
    // The page: 56 lines of a long listing, as a terminal shows after `ls -l`.
    const auto page = file.parent_path() / (file.stem().string() + ".page.txt");
    std::string text;
    for (int i = 0; i < 56; ++i) {
        char line[200];
        std::snprintf(line, sizeof line,
                      "-rw-r--r-- 1 user user %6d Dec 19 14:%02d  build/obj/module_%02d/source_%04x.o  "
                      "(%3d of 101) Building CXX object core/part_%d.cpp.o",
                      (i * 7919) % 99991, i % 60, i, i * 2654435 % 65536, (i * 37) % 101, i * 13);
        text += line;
        text += '\n';
    }
    writeText(page, text);
    const std::string length = std::to_string(seconds);
    const std::string graph = std::string("drawtext=fontfile=") + kFont + ":fontsize=13:fontcolor=0xd0d0d0:x=8:y=8:" +
                              "line_spacing=4:textfile=" + page.string() + ",drawtext=fontfile=" + kFont +
                              ":fontsize=13:fontcolor=white:x=8:y=1040:text='user@host\\:~$ make -j8   "
                              "%{eif\\:floor(t*10)\\:d} of 1000',mpdecimate=hi=1:lo=1:frac=0";
    const auto made = runCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "color=c=0x1e1e1e:size=1920x1080:rate=30:duration=" + length, "-vf", graph,
                                  "-fps_mode", "vfr", "-c:v", "libx264", "-preset", "veryfast", "-crf", "18",
                                  "-pix_fmt", "yuv420p", "-g", "300", "-bf", "0", file.string()});
    std::error_code ec;
    std::filesystem::remove(page, ec);
    return made.exitCode == 0;
}

std::optional<double> lumaPsnrOutside(const std::filesystem::path& source, const std::filesystem::path& copy,
                                      double seconds, int width, int height, const std::vector<PixelRect>& skip) {
    const auto a = lumaAt(source, seconds);
    const auto b = lumaAt(copy, seconds);
    const auto pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (!a || !b || a->size() < pixels || b->size() < pixels) return std::nullopt;
    double squares = 0;
    std::size_t counted = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            bool hidden = false;
            for (const auto& r : skip) hidden = hidden || (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height);
            if (hidden) continue;
            const std::size_t at = static_cast<std::size_t>(y) * width + x;
            const double d = static_cast<unsigned char>((*a)[at]) - static_cast<double>(static_cast<unsigned char>((*b)[at]));
            squares += d * d;
            ++counted;
        }
    }
    if (counted == 0) return std::nullopt;
    const double mse = squares / static_cast<double>(counted);
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace korvanto::testing
