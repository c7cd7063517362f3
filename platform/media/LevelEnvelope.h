#pragma once
// A loudness track of one audio channel: one level in decibels (relative to a full-scale sample of 1.0)
// per hop of `perHop` samples, never the samples themselves. Transcription fills one while it reads a
// recording's sound; the camera-latency probe fills one from the microphone. Knows nothing of speech.
//
// A plain value: filled from one thread at a time, read by anyone once finished.

#include <cstddef>
#include <vector>

namespace korvanto {

struct LevelEnvelope {
    // An empty envelope; samples per hop = hop × sampleRate rounded half away from zero, at least 1
    // (480 for hop 0.01 at 48000 Hz).
    LevelEnvelope(double hop, double sampleRate);
    // An envelope over ready levels (one sample per hop).
    LevelEnvelope(double hop, std::vector<float> db);

    // Adds samples in time order; a hop may take samples from several calls. Each full hop appends
    // 20·log10(max(rms, 1e-7)) (so the floor is −140 dB). Null or empty buffers change nothing.
    void add(const float* samples, std::size_t count);
    // Closes a partly filled last hop (its level averaged over the samples it holds). A second call
    // adds nothing.
    void finish();

    double hop() const { return hop_; }
    int perHop() const { return perHop_; }
    const std::vector<float>& db() const { return db_; }

private:
    void push();

    double hop_;
    std::vector<float> db_;
    int perHop_;
    double acc_ = 0;
    int count_ = 0;
};

}  // namespace korvanto
