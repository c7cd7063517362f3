#pragma once
// Quality levels with their bit-rate rule, expected recording sizes and their short text, and the disk
// guard's thresholds and pre-start warning. Pure functions of their arguments and of the UI language;
// callable from any thread.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/KorvantoApp/text/EnumText.h"

namespace korvanto {

enum class Quality { tiny, small, normal, high };

template <>
struct EnumCases<Quality> {
    static constexpr std::array<std::pair<Quality, std::string_view>, 4> table{{
        {Quality::tiny, "tiny"}, {Quality::small, "small"}, {Quality::normal, "normal"}, {Quality::high, "high"}}};
};

// The localized label ("Väikseim fail", "Väike fail", "Tavaline", "Kõrge").
std::string label(Quality quality);
double bitsPerPixel(Quality quality);
std::int64_t bitrateFloor(Quality quality);
// width × height × fps × bits per pixel, truncated, and at least the quality's floor (bit/s).
std::int64_t videoBitrate(Quality quality, std::int64_t width, std::int64_t height, std::int64_t fps);

struct SizeEstimate {
    SizeEstimate() = delete;
    static constexpr std::int64_t mixedAudioBitrate = 192'000;
    static constexpr double assemblyFactor = 2.2;
    static constexpr double assemblyFactorWithTracks = 3.2;

    // seconds × (video + audio bit rate) × 1.01 / 8, truncated.
    static std::int64_t bytes(double seconds, std::int64_t videoBitrate, bool audio);
    // "344 MB" below 1000 MB (powers of ten); else "6,2 GB" with one decimal, a full stop in English.
    static std::string text(std::int64_t bytes);
};

struct DiskGuard {
    DiskGuard() = delete;
    static constexpr std::int64_t stopBelow = 1'500'000'000;
    static constexpr std::int64_t warnBelow = 3'000'000'000;
    static constexpr std::chrono::seconds checkInterval{10};
    static constexpr double assumedSeconds = 10'800;

    // One disk a recording writes to.
    struct Volume {
        std::string name;      // shown in the warning
        std::int64_t free = 0; // bytes free now
        bool holdsParts = false;  // holds the session folder (not only the finished file)
        bool operator==(const Volume&) const = default;
    };

    // The bytes that must be free at the end: estimate × 3.2 with a separate-tracks file, else × 2.2.
    static std::int64_t needed(std::int64_t estimate, bool separateTracks);
    // The warning text when a volume has less than `needed` free, or the empty text when all have room;
    // with less than `stopBelow` where the parts go, the text that a recording cannot start.
    static std::string preStartWarning(std::int64_t estimate, double seconds, const std::vector<Volume>& volumes,
                                       bool separateTracks);
    // "0 min", "59 min", "1 h", "1 h 1 min" (units untranslated).
    static std::string durationText(double seconds);

    // The volumes of a recording: the one holding the sessions root (holdsParts), and the save folder's
    // when it is another file system. Free space from statvfs; names are mount points. A folder that
    // does not exist yet counts by its nearest existing parent; an unreadable one is left out.
    static std::vector<Volume> volumes(const std::string& sessionsRoot, const std::string& saveFolder);
};

}  // namespace korvanto
