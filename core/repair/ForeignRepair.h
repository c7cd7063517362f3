#pragma once
// What a repair of a damaged video file written by another recorder reports: why it failed, or what it
// rescued. Plain values; the texts shown to the user are made by the application (CoreText).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace korvanto::ForeignRepair {

struct Failure {
    enum class Kind {
        noSpace,            // `needed` bytes of free space are missing
        writeFailed,        // `detail` says why
        verifyFailed,       // `detail` says why
        notMediaFile,       // not an MP4 or QuickTime container
        hasIndex,           // the index is there, the damage lies elsewhere
        noMedia,            // no picture or sound data found
        unsupportedCodec,   // no H.264 or HEVC picture found
        needsReference,     // a healthy recording of the same application is needed
        referenceMismatch,  // the reference was made by another application or with other settings
    };
    Kind kind = Kind::noMedia;
    std::int64_t needed = 0;
    std::string detail;

    bool operator==(const Failure&) const = default;
};

struct Outcome {
    std::filesystem::path output;  // the rescued file
    double seconds = 0;            // picture duration
    std::int64_t droppedFrames = 0;
    std::int64_t audioTracksFound = 0;
    std::int64_t audioTracksDelivered = 0;
    double audioSeconds = 0;
    bool audioMixed = false;
    std::optional<std::filesystem::path> reference;
    double unreadShare = 0;  // 0 … 1

    bool operator==(const Outcome&) const = default;
};

}  // namespace korvanto::ForeignRepair
