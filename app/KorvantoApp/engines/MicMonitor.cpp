#include "app/KorvantoApp/engines/MicMonitor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <deque>
#include <mutex>

#include "platform/exec/Clock.h"
#include "platform/media/SampleBuffer.h"
#include "platform/sound/SoundServer.h"

namespace korvanto {
namespace {

constexpr std::size_t windowFrames = 4800;  // 0.1 s at 48 kHz
constexpr auto retryPause = std::chrono::seconds(1);

struct BufferStats {
    std::size_t frames = 0;
    double sumOfSquares = 0;
    float peak = 0;
};

// The sum of squares and the peak of one buffer of mono 32-bit floats.
BufferStats bufferStats(const SampleBuffer& buffer) {
    BufferStats stats;
    const AudioData* data = buffer.audioData();
    if (!data || data->buffers.empty()) return stats;
    const auto& bytes = data->buffers.front();
    stats.frames = bytes.size() / sizeof(float);
    for (std::size_t i = 0; i < stats.frames; ++i) {
        float sample;
        std::memcpy(&sample, bytes.data() + i * sizeof(float), sizeof(float));
        if (!std::isfinite(sample)) continue;
        stats.sumOfSquares += static_cast<double>(sample) * sample;
        stats.peak = std::max(stats.peak, std::fabs(sample));
    }
    return stats;
}

// The buffers of the last 0.1 s of sound, and the level they give. Touched only on the stream's
// delivery thread.
struct Window {
    std::deque<BufferStats> buffers;
    std::size_t frames = 0;

    float add(const BufferStats& stats) {
        if (stats.frames == 0) return level();
        buffers.push_back(stats);
        frames += stats.frames;
        while (buffers.size() > 1 && frames - buffers.front().frames >= windowFrames) {
            frames -= buffers.front().frames;
            buffers.pop_front();
        }
        return level();
    }

    float level() const {
        if (frames == 0) return 0;
        double sum = 0;
        float peak = 0;
        for (const auto& b : buffers) {
            sum += b.sumOfSquares;
            peak = std::max(peak, b.peak);
        }
        const double averageDb = 10 * std::log10(sum / static_cast<double>(frames));
        const double peakDb = 20 * std::log10(static_cast<double>(peak));
        return meterLevel(averageDb, peakDb);
    }
};

}  // namespace

float meterLevel(double averageDb, double peakDb) {
    const double d = std::max(averageDb, peakDb - 6);
    if (!std::isfinite(d) || d <= -100) return 0;
    return static_cast<float>(std::min(1.0, std::pow(10.0, d / 20)));
}

MicMonitor::MicMonitor(std::function<std::chrono::nanoseconds()> now)
    : now_(now ? std::move(now) : [] { return SystemClock::monotonicNow(); }) {}

MicMonitor::~MicMonitor() { stop(); }

void MicMonitor::start(const std::string& uid) {
    if (stream_ && uid == uid_) return;
    if (!stream_ && uid == refusedUid_ && now_() - refusedAt_ < retryPause) return;
    stop();
    const auto refuse = [&](const std::string& why) {
        refusedUid_ = uid;
        refusedAt_ = now_();
        if (loggedUid_ == uid) return;
        loggedUid_ = uid;
        std::fprintf(stderr, "Lumbrevix: no level preview of %s (%s)\n", uid.c_str(), why.c_str());
    };
    if (!server_ || !server_->isConnected()) {
        server_ = SoundServer::connect("Lumbrevix level preview");
        if (!server_) return refuse("no sound server");
    }
    RecordRequest request;
    request.source = uid;
    request.channels = 1;
    request.streamName = "Lumbrevix level preview";
    request.fragment = std::chrono::milliseconds(20);
    auto level = level_;
    request.onBuffer = [level, window = std::make_shared<Window>()](const SampleBuffer& buffer) {
        level->store(window->add(bufferStats(buffer)), std::memory_order_relaxed);
    };
    request.onError = [level](SoundError, const std::string&) { level->store(0, std::memory_order_relaxed); };
    SoundError error = SoundError::none;
    stream_ = server_->record(std::move(request), &error);
    if (!stream_) return refuse(std::string(soundErrorText(error)));
    uid_ = uid;
    refusedUid_.clear();
    loggedUid_.clear();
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
