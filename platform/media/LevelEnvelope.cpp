#include "platform/media/LevelEnvelope.h"

#include <algorithm>
#include <cmath>

namespace korvanto {

LevelEnvelope::LevelEnvelope(double hop, double sampleRate)
    : hop_(hop), perHop_(std::max(1, static_cast<int>(std::lround(hop * sampleRate)))) {}

LevelEnvelope::LevelEnvelope(double hop, std::vector<float> db) : hop_(hop), db_(std::move(db)), perHop_(1) {}

void LevelEnvelope::add(const float* samples, std::size_t count) {
    if (!samples) return;
    for (std::size_t i = 0; i < count; ++i) {
        const double x = samples[i];
        acc_ += x * x;
        if (++count_ == perHop_) push();
    }
}

void LevelEnvelope::finish() {
    if (count_ > 0) push();
}

void LevelEnvelope::push() {
    const double rms = std::sqrt(acc_ / std::max(count_, 1));
    db_.push_back(static_cast<float>(20.0 * std::log10(std::max(rms, 1e-7))));
    acc_ = 0;
    count_ = 0;
}

}  // namespace korvanto
