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

// Why a movie's pictures or sound did not read back.
struct ReadBackError {
    enum class Kind {
        noDuration,    // the movie gives no duration: nothing of it reads
        noVideoTrack,  // it has no video track
        decoding,      // reading or decoding failed with the libav error `code`
    };
    Kind kind = Kind::decoding;
    int code = 0;

    // The product's own text (Estonian): "kestus puudub", "videorada puudub", or the code in decimal.
    std::string description() const;
    bool operator==(const ReadBackError&) const = default;
};

struct Verification {
    double duration = 0;
    std::int64_t videoFrames = 0;
    double videoSeconds = 0;
    std::optional<ReadBackError> videoError;
    std::int64_t audioTracks = 0;
    double audioSeconds = 0;
    std::optional<ReadBackError> audioError;  // decoding only

    bool operator==(const Verification&) const = default;
};

// The verification's members by name; an error as `text` words it (its description without one).
nlohmann::json toJson(const Verification& verification,
                      const std::function<std::string(const ReadBackError&)>& text = {});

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
