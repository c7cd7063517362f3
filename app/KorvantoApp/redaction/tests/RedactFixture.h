#pragma once
// Files for the redaction tests: small videos and pictures made by ffmpeg, and their pixels read back
// by ffmpeg as grey or RGBA bytes, with the statistics the checks judge by.

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/TestSupport.h"

namespace korvanto::testing {

// A testsrc2 video: `seconds`, `size`, `fps`, with a tone unless `sound` is false.
inline bool makeRedactVideo(const std::filesystem::path& file, double seconds, const std::string& size = "320x240",
                            int fps = 30, bool sound = true, const std::vector<std::string>& extra = {}) {
    const std::string d = std::to_string(seconds);
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "testsrc2=size=" + size + ":rate=" + std::to_string(fps) + ":duration=" + d};
    if (sound) argv.insert(argv.end(), {"-f", "lavfi", "-i", "sine=frequency=440:duration=" + d});
    argv.insert(argv.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g",
                             std::to_string(fps)});
    if (sound) argv.insert(argv.end(), {"-c:a", "aac", "-shortest"});
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(file.string());
    const auto made = runCommand(argv);
    EXPECT_EQ(made.exitCode, 0) << made.errors;
    return made.exitCode == 0;
}

// A testsrc2 picture; the encoder follows the extension (png, jpg).
inline bool makeRedactPicture(const std::filesystem::path& file, const std::string& size = "320x240",
                              const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=" + size,
                                     "-frames:v", "1"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(file.string());
    const auto made = runCommand(argv);
    EXPECT_EQ(made.exitCode, 0) << made.errors;
    return made.exitCode == 0;
}

// One frame at `t` as bytes of `pixFmt` ("gray": the Y plane as stored, video range; "rgba").
inline std::string redactPixels(const std::filesystem::path& file, double t, const std::string& pixFmt = "gray") {
    const auto got = runCommand({"ffmpeg", "-v", "error", "-ss", std::to_string(t), "-i", file.string(), "-frames:v",
                                 "1", "-f", "rawvideo", "-pix_fmt", pixFmt, "-"});
    EXPECT_EQ(got.exitCode, 0) << got.errors;
    return got.output;
}

struct RedactStats {
    double mean = 0;
    double variance = 0;
};

// Mean and variance of one channel of `bytes` (rows of `width` × `channels`) over a pixel rectangle.
inline RedactStats redactStats(const std::string& bytes, int width, int channels, int x0, int y0, int w, int h,
                               int channel = 0) {
    double sum = 0, sq = 0;
    int n = 0;
    for (int y = y0; y < y0 + h; ++y) {
        for (int x = x0; x < x0 + w; ++x) {
            const std::size_t at = (static_cast<std::size_t>(y) * width + x) * channels + channel;
            if (at >= bytes.size()) continue;
            const double v = static_cast<unsigned char>(bytes[at]);
            sum += v;
            sq += v * v;
            ++n;
        }
    }
    if (n == 0) return {};
    const double mean = sum / n;
    return {mean, sq / n - mean * mean};
}

// PSNR of two equal-sized byte strings over the pixels where `keep(x, y)` holds (rows of `width`).
template <class Keep>
double redactPsnr(const std::string& a, const std::string& b, int width, int channels, Keep keep) {
    double se = 0;
    std::size_t n = 0;
    const std::size_t count = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < count; ++i) {
        const auto pixel = static_cast<int>(i / channels);
        if (!keep(pixel % width, pixel / width)) continue;
        const double d = static_cast<unsigned char>(a[i]) - static_cast<double>(static_cast<unsigned char>(b[i]));
        se += d * d;
        ++n;
    }
    if (n == 0) return 0;
    const double mse = se / static_cast<double>(n);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// ffprobe's answer for one entry ("stream=codec_type", "format=format_name") as lines.
inline std::string redactProbe(const std::filesystem::path& file, const std::string& entries,
                               const std::string& streams = {}) {
    std::vector<std::string> argv = {"ffprobe", "-v", "error"};
    if (!streams.empty()) argv.insert(argv.end(), {"-select_streams", streams});
    argv.insert(argv.end(), {"-show_entries", entries, "-of", "csv=p=0", file.string()});
    return runCommand(argv).output;
}

}  // namespace korvanto::testing
