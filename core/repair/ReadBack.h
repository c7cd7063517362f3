#pragma once
// Reading a rescued file back before it is kept, and mixing its sound down to one track. Blocking, on the
// caller's thread; never throw.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace korvanto::ForeignRepair {

struct Verification {
    double duration = 0;
    std::int64_t videoFrames = 0;
    double videoSeconds = 0;
    std::optional<std::string> videoError;  // "kestus puudub", "videorada puudub", or an error code
    std::int64_t audioTracks = 0;
    double audioSeconds = 0;
    std::optional<std::string> audioError;  // "lugeja", or an error code

    bool operator==(const Verification&) const = default;
};

nlohmann::json toJson(const Verification& verification);

// Decodes every picture and audio sample of `file`. `progress` receives the fraction read every 300
// pictures.
Verification verify(const std::filesystem::path& file, const std::function<void(double)>& progress = {});

// Why a mix-down was not made.
struct MixDownFailure {
    enum class Kind { unreadable, untimedVideo, noVideo, noSound, writeFailed };
    Kind kind = Kind::unreadable;
    std::string writerError;  // writeFailed: the writer's own words

    // A short English reason: "not a readable movie", "the video track has no timed pictures",
    // "no video track", "no sound track", or the writer's error.
    std::string description() const;
    bool operator==(const MixDownFailure&) const = default;
};

// Writes an MP4 at `destination` with the video of `source` copied and all its audio tracks mixed into
// one AAC track of 48 kHz stereo at 192 kbit/s. False when `source` has no video or no audio, or reading
// or writing fails (a partial destination is removed); then `why`, when given, receives the reason.
bool mixDown(const std::filesystem::path& source, const std::filesystem::path& destination,
             MixDownFailure* why = nullptr);

}  // namespace korvanto::ForeignRepair
