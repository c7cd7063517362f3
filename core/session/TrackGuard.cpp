#include "core/session/TrackGuard.h"

#include <limits>

namespace korvanto {
namespace {

__extension__ using Wide = __int128;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// a - b, clamped to ±max: positions far apart compare as far apart instead of wrapping, and the
// result can always be negated.
std::int64_t clampedDifference(std::int64_t a, std::int64_t b) {
    Wide diff = static_cast<Wide>(a) - b;
    if (diff > kMax) return kMax;
    if (diff < -kMax) return -kMax;
    return static_cast<std::int64_t>(diff);
}

std::int64_t clampedSum(std::int64_t a, std::int64_t b) {
    Wide sum = static_cast<Wide>(a) + b;
    if (sum > kMax) return kMax;
    if (sum < -kMax) return -kMax;
    return static_cast<std::int64_t>(sum);
}

}  // namespace

std::optional<std::int64_t> TrackGuard::admitVideo(const MediaTime& time) {
    std::optional<std::int64_t> converted = time.valueAt(videoTimescale);
    if (!converted) {
        stats.droppedLate += 1;
        return std::nullopt;
    }
    std::int64_t tick = *converted;
    if (lastVideoTick && *lastVideoTick >= tick) {
        if (clampedDifference(*lastVideoTick, tick) >= videoLateTicks) {
            stats.droppedLate += 1;
            return std::nullopt;
        }
        stats.bumped += 1;
        tick = *lastVideoTick + 1;
    }
    lastVideoTick = tick;
    return tick;
}

std::optional<TrackGuard::AudioAdmission> TrackGuard::admitAudio(std::int64_t startSample, std::int64_t count) {
    if (count <= 0) return std::nullopt;
    if (!audioEnd) {
        audioEnd = clampedSum(startSample, count);
        return AudioAdmission{0, startSample, 0};
    }
    const std::int64_t end = *audioEnd;
    const std::int64_t diff = clampedDifference(startSample, end);
    if (diff >= -audioSlack && diff <= audioSlack) {
        audioEnd = clampedSum(end, count);
        return AudioAdmission{0, end, 0};
    }
    if (diff > audioSlack) {
        stats.gapFilledSamples += diff;
        audioEnd = clampedSum(startSample, count);
        return AudioAdmission{0, end, diff};
    }
    const std::int64_t overlap = -diff;
    if (overlap < count) {
        stats.trimmedSamples += overlap;
        audioEnd = clampedSum(startSample, count);
        return AudioAdmission{overlap, end, 0};
    }
    stats.droppedLate += 1;
    stats.trimmedSamples += count;
    return std::nullopt;
}

}  // namespace korvanto
