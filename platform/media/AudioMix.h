#pragma once
// The mix of a recording's sound, as both the recorder (live, into the part files' mixed track) and the
// assembly (from the part files' source tracks) make it: every source at full volume, a mono source on
// both channels, summed into 48 kHz stereo; the sum is then limited (PeakLimiter) and encoded as AAC at
// the bit rate below. Pure functions on plain buffers, callable from any thread.

#include <algorithm>
#include <cstdint>

namespace korvanto::AudioMix {

inline constexpr int kSampleRate = 48000;
inline constexpr int kChannels = 2;
inline constexpr std::int64_t kBitRate = 192000;

// The channel of a source with `sourceChannels` channels that feeds channel `mixChannel` of the mix:
// the same one where the source has it, else its last (a mono source feeds every channel).
inline int sourceChannelFor(int mixChannel, int sourceChannels) {
    return std::min(mixChannel, std::max(1, sourceChannels) - 1);
}

// Adds `frames` interleaved frames of a source with `sourceChannels` channels into the interleaved
// `mix` of `mixChannels` channels.
inline void addInto(float* mix, int mixChannels, const float* source, int sourceChannels, std::int64_t frames) {
    const int stride = std::max(1, sourceChannels);
    for (std::int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < mixChannels; ++c) mix[i * mixChannels + c] += source[i * stride + sourceChannelFor(c, stride)];
}

}  // namespace korvanto::AudioMix
