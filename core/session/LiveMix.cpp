#include "core/session/LiveMix.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "platform/media/AudioMix.h"

namespace korvanto {
namespace {

constexpr const char* kHandlerPrefix = "Lumbrevix mix, microphone delay ";
constexpr const char* kHandlerSuffix = " s";
// A source's samples further than this past what was handed out are refused (a time far off is a fault
// of its placing, and would only fill memory with silence).
constexpr std::int64_t kLongestReach = std::int64_t{600} * AudioMix::kSampleRate;

// The mix is handed out in blocks of at least one AAC frame while recording.
constexpr std::int64_t kSmallestBlock = 1024;

std::int64_t framesOf(double seconds) { return std::llround(seconds * AudioMix::kSampleRate); }

}  // namespace

LiveMix::LiveMix(std::vector<int> sourceChannels, double micDelaySeconds) {
    const double delay = std::isfinite(micDelaySeconds) ? std::clamp(micDelaySeconds, 0.0, 1.0) : 0.0;
    for (int channels : sourceChannels) {
        Source source;
        source.channels = std::max(1, channels);
        source.delay = source.channels == 1 ? framesOf(delay) : 0;
        // Before its delay a delayed source is known to be silent.
        source.reach = source.delay;
        sources_.push_back(source);
    }
}

void LiveMix::add(std::size_t index, std::int64_t at, const float* samples, std::int64_t frames) {
    if (index >= sources_.size() || frames <= 0) return;
    Source& source = sources_[index];
    at += source.delay;
    const std::int64_t end = at + frames;
    if (end - handedOut_ > kLongestReach) return;
    source.delivered = true;
    source.reach = std::max(source.reach, end);
    if (end <= handedOut_ || !samples) return;
    const std::int64_t skip = std::max<std::int64_t>(0, handedOut_ - at);
    const auto needed = static_cast<std::size_t>((end - handedOut_) * AudioMix::kChannels);
    if (pending_.size() < needed) pending_.resize(needed, 0.0f);
    AudioMix::addInto(pending_.data() + (at + skip - handedOut_) * AudioMix::kChannels, AudioMix::kChannels,
                      samples + skip * source.channels, source.channels, frames - skip);
}

std::optional<SampleBuffer> LiveMix::take() {
    if (sources_.empty()) return std::nullopt;
    std::int64_t everyone = std::numeric_limits<std::int64_t>::max();
    std::int64_t furthest = 0;  // how far the time line has come, delays left out
    for (const Source& source : sources_) {
        everyone = std::min(everyone, source.reach);
        if (source.delivered) furthest = std::max(furthest, source.reach - source.delay);
    }
    const std::int64_t until = std::max(everyone, furthest - framesOf(kWaitSeconds));
    // Whole encoder frames at least: fewer, larger blocks cost the writer less.
    if (until - handedOut_ < kSmallestBlock) return std::nullopt;
    return handOutUntil(until);
}

std::optional<SampleBuffer> LiveMix::finish(std::optional<std::int64_t> videoEnd) {
    std::int64_t end = 0;
    for (const Source& source : sources_) {
        if (!source.delivered) continue;
        end = std::max(end, source.delay > 0 && videoEnd ? std::min(source.reach, *videoEnd) : source.reach);
    }
    return handOutUntil(end);
}

std::optional<SampleBuffer> LiveMix::handOutUntil(std::int64_t until) {
    if (until <= handedOut_) return std::nullopt;
    const std::int64_t frames = until - handedOut_;
    const auto count = static_cast<std::size_t>(frames * AudioMix::kChannels);
    if (pending_.size() < count) pending_.resize(count, 0.0f);
    std::vector<float> block(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
    limiter_.process(block.data(), frames, AudioMix::kChannels, AudioMix::kSampleRate);
    const MediaTime at(handedOut_, AudioMix::kSampleRate);
    handedOut_ = until;
    auto data = std::make_shared<AudioData>(AudioData::fromFloat(block, AudioMix::kChannels, AudioMix::kSampleRate));
    return SampleBuffer::audio(std::move(data), at);
}

std::string liveMixHandlerName(double micDelaySeconds) {
    const double delay = std::isfinite(micDelaySeconds) ? std::clamp(micDelaySeconds, 0.0, 1.0) : 0.0;
    char digits[32];
    auto written = std::to_chars(digits, digits + sizeof digits, delay, std::chars_format::fixed, 6);
    return kHandlerPrefix + std::string(digits, written.ptr) + kHandlerSuffix;
}

std::optional<double> liveMixDelay(std::string_view handlerName) {
    const std::string_view prefix = kHandlerPrefix, suffix = kHandlerSuffix;
    if (!handlerName.starts_with(prefix) || !handlerName.ends_with(suffix)) return std::nullopt;
    const std::string_view number = handlerName.substr(prefix.size(), handlerName.size() - prefix.size() - suffix.size());
    double delay = 0;
    auto parsed = std::from_chars(number.data(), number.data() + number.size(), delay, std::chars_format::fixed);
    if (parsed.ec != std::errc{} || parsed.ptr != number.data() + number.size() || !std::isfinite(delay)) return std::nullopt;
    return delay;
}

}  // namespace korvanto
