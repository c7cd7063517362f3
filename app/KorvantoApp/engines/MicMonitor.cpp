#include "app/KorvantoApp/engines/MicMonitor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/media/SampleBuffer.h"
#include "platform/sound/SoundServer.h"

namespace korvanto {
namespace {

// The peak of one buffer of interleaved 32-bit floats.
float bufferPeak(const SampleBuffer& buffer) {
    const AudioData* data = buffer.audioData();
    if (!data || data->buffers.empty()) return 0;
    const auto& bytes = data->buffers.front();
    const std::size_t count = bytes.size() / sizeof(float);
    float peak = 0;
    for (std::size_t i = 0; i < count; ++i) {
        float sample;
        std::memcpy(&sample, bytes.data() + i * sizeof(float), sizeof(float));
        if (std::isfinite(sample)) peak = std::max(peak, std::fabs(sample));
    }
    return std::min(peak, 1.0f);
}

}  // namespace

MicMonitor::MicMonitor() = default;

MicMonitor::~MicMonitor() { stop(); }

void MicMonitor::start(const std::string& uid) {
    if (stream_ && uid == uid_) return;
    if (!stream_ && uid == refusedUid_) return;
    stop();
    if (!server_ || !server_->isConnected()) {
        server_ = SoundServer::connect("Lumbrevix level preview");
        if (!server_) {
            refusedUid_ = uid;
            return;
        }
    }
    RecordRequest request;
    request.source = uid;
    request.channels = 1;
    request.streamName = "Lumbrevix level preview";
    request.fragment = std::chrono::milliseconds(20);
    auto level = level_;
    request.onBuffer = [level](const SampleBuffer& buffer) {
        const float peak = bufferPeak(buffer);
        // Falls by half every 0.1 s: 4800 frames at 48 kHz.
        const double fall = std::pow(0.5, static_cast<double>(buffer.sampleCount()) / 4800.0);
        const float previous = level->load(std::memory_order_relaxed);
        level->store(std::max(peak, static_cast<float>(previous * fall)), std::memory_order_relaxed);
    };
    request.onError = [level](SoundError, const std::string&) { level->store(0, std::memory_order_relaxed); };
    SoundError error = SoundError::none;
    stream_ = server_->record(std::move(request), &error);
    if (!stream_) {
        std::fprintf(stderr, "Lumbrevix: no level preview of %s (%s)\n", uid.c_str(),
                     std::string(soundErrorText(error)).c_str());
        refusedUid_ = uid;
        return;
    }
    uid_ = uid;
    refusedUid_.clear();
}

void MicMonitor::stop() {
    refusedUid_.clear();
    if (!stream_) return;
    stream_->stop();
    stream_.reset();
    uid_.clear();
    level_->store(0, std::memory_order_relaxed);
}

float MicMonitor::level() const { return level_->load(std::memory_order_relaxed); }

std::optional<std::string> MicMonitor::device() const {
    if (!stream_) return std::nullopt;
    return uid_;
}

}  // namespace korvanto
