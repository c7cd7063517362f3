#include "core/zoom/ZoomH264Encoder.h"

#include <algorithm>
#include <cmath>

namespace korvanto {

std::int64_t ZoomSizeGuard::allowedVideoBytes(std::int64_t sourceVideoBytes, double sourceSeconds,
                                              double exportedSeconds) {
    const double ratio = sourceSeconds > 0 ? exportedSeconds / sourceSeconds : 1;
    const double proportional = static_cast<double>(sourceVideoBytes) * ratio * promise;
    const double floor = 25000 * exportedSeconds;
    const double allowed = std::max(proportional, floor);
    if (!std::isfinite(allowed) || allowed <= 0) return 0;
    return allowed >= 9.2e18 ? INT64_MAX : static_cast<std::int64_t>(allowed);
}

bool ZoomSizeGuard::needsSecondPass(std::int64_t outVideoBytes, std::int64_t allowed) { return outVideoBytes > allowed; }

std::int64_t ZoomSizeGuard::ceiling(double sourceVideoBitrate) {
    const double value = sourceVideoBitrate * ceilingFactor;
    if (!std::isfinite(value) || value < 200000) return 200000;
    return value >= 9.2e18 ? INT64_MAX : static_cast<std::int64_t>(value);
}

int ZoomVideoEncoder::threadsFor(int height) {
    const int rows = (std::max(height, 0) + 15) / 16;
    return std::clamp(rows / rowsPerThread, 1, maxThreads);
}

std::unique_ptr<ZoomVideoEncoder> ZoomVideoEncoder::make(int width, int height, int fps, std::int64_t bitrate,
                                                         double keyframeSeconds, std::optional<std::int64_t> ceiling,
                                                         MediaError* error) {
    media::VideoEncoderSettings settings;
    settings.codec = VideoCodec::h264;
    settings.width = width;
    settings.height = height;
    settings.fps = fps;
    settings.bitRate = bitrate;
    settings.keyframeSeconds = keyframeSeconds;
    settings.lookahead = ZoomVideoEncoder::lookahead;
    if (ceiling && *ceiling > 0) {
        // The encoder's rate buffer lets any stretch of W seconds hold the buffer plus W seconds at its
        // maximum rate. So that no window of `ceilingWindow` holds more than the ceiling, the two share
        // the window's bits: the maximum rate is the plan's (at most `ceilingRateShare` of the ceiling),
        // the buffer the rest. The buffer plans each frame from the sizes of those still being coded, so
        // it codes one frame at a time: the same copy on any machine.
        const double window = ZoomSizeGuard::ceilingWindow;
        const double maxRate =
            std::min(static_cast<double>(bitrate), ZoomVideoEncoder::ceilingRateShare * static_cast<double>(*ceiling));
        settings.ceiling = static_cast<std::int64_t>(maxRate);
        settings.ceilingWindowSeconds = (static_cast<double>(*ceiling) - maxRate) * window / maxRate;
        settings.threads = 1;
    } else {
        settings.threads = threadsFor(height);
        settings.rateTolerance = ZoomVideoEncoder::rateTolerance;
    }
    auto encoder = media::VideoEncoder::open(settings, error);
    if (!encoder) return nullptr;
    return std::unique_ptr<ZoomVideoEncoder>(new ZoomVideoEncoder(std::move(encoder)));
}

}  // namespace korvanto
