#pragma once
// Small audio building blocks shared by the capture engine, the microphone probe and the mixed-file
// assembly: conversion of linear-PCM buffers to interleaved 32-bit float (with a shared cache of their
// formats), the linked-channel peak limiter of the mixed file and the per-source level meter.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/session/JsonText.h"
#include "platform/media/SampleBuffer.h"

namespace korvanto {

// Keeps audio under a fixed ceiling with an instant attack and a smooth release. All channels of a frame
// share one gain. A value belongs to one owner, which serialises its use.
struct PeakLimiter {
    // About -2.0 dBFS (bit pattern 0x3F4B4396).
    static constexpr float ceiling = 0.794f;

    double releaseSeconds = 0.08;  // release time constant
    float gain = 1.0f;             // gain of the current frame, carried across calls
    std::int64_t limitedFrames = 0;  // frames processed with a gain below 1
    float inputPeak = 0.0f;          // largest absolute input sample seen, before limiting

    // Limits interleaved float samples in place. Negative counts are treated as zero.
    void process(float* samples, std::int64_t frames, int channels, double sampleRate);

    // Limits a buffer of interleaved 32-bit float samples. Sample payloads are shared and immutable, so a
    // buffer that needs limiting comes back as a new buffer with the limited samples and the same timing;
    // any other buffer (integer, planar, empty, no audio) comes back unchanged.
    SampleBuffer process(const SampleBuffer& buffer);

    bool operator==(const PeakLimiter&) const = default;
};

// The level record of one audio source.
struct LevelMeter {
    // -60 dBFS: a buffer whose peak is at or below this counts as silent.
    static constexpr float silenceFloor = 0.001f;

    float peak = 0.0f;                 // largest buffer peak since the meter was made
    std::int64_t buffers = 0;          // buffers metered
    std::int64_t loudBuffers = 0;      // buffers whose peak was above silenceFloor
    double lastLoudHostSeconds = 0;    // presentation time (host seconds) of the last loud buffer
    float lastPeak = 0.0f;             // peak of the most recent buffer
    double lastHostSeconds = 0;        // presentation time (host seconds) of the most recent buffer

    // Records one buffer with peak `bufferPeak` presented at `hostSeconds`.
    void update(float bufferPeak, double hostSeconds);

    // 20·log10(peak), or -120 for a meter that never saw a sample above 0.
    double peakDB() const;
    bool hasSignal() const { return peak > silenceFloor; }
    double loudFraction() const;

    bool operator==(const LevelMeter&) const = default;
};

// {"buffers","lastLoudHostSeconds","loudBuffers","peak"}; lastPeak and lastHostSeconds are not stored.
Json toJson(const LevelMeter& meter);
// nullopt unless all four keys are present with numbers of the right kind.
std::optional<LevelMeter> levelMeterFromJson(const Json& value);

namespace AudioTools {

// The shared description of interleaved 32-bit float audio at `rate` with `channels`; the same object
// is returned for the same pair (cached under a key such as "48000.0-2"). nullptr for a rate that is not
// finite and positive or a channel count outside 1 ... 2^30-1. Any thread.
std::shared_ptr<const AudioFormat> format(double rate, std::int64_t channels);

// The cache key of `format(rate, channels)`: the rate's shortest round-trip text (with ".0" when it is
// whole), "-", the channel count.
std::string formatKey(double rate, std::int64_t channels);

// Whether the cache holds a description for the key.
bool formatCached(const std::string& key);

// Converts a linear-PCM buffer (float 32-bit, or integer 16/32-bit; interleaved or planar) to interleaved
// 32-bit float with `channelsOut` channels, returning the new buffer (same presentation time) and the
// peak measured on the way. To one channel every frame is the channel average; to more channels,
// output channel j takes input channel min(j, C-1). Samples are clamped to -1 ... 1; the peak is taken
// before clamping. nullopt for a buffer without audio or frames, another sample size, or channelsOut < 1.
std::optional<std::pair<SampleBuffer, float>> normalized(const SampleBuffer& buffer, std::int64_t channelsOut);

}  // namespace AudioTools

}  // namespace korvanto
