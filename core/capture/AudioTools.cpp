#include "core/capture/AudioTools.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace korvanto {
namespace {

struct FormatCache {
    std::mutex lock;
    std::map<std::string, std::shared_ptr<const AudioFormat>> formats;
};

FormatCache& formatCache() {
    static FormatCache cache;
    return cache;
}

// One input channel as floats (zero where the buffer holds nothing). False for an unusable sample size.
bool readChannel(const AudioData& data, int channel, std::int64_t frames, std::vector<float>& out) {
    const AudioFormat& f = data.format;
    const int channels = std::max(1, f.channels);
    const int bytesPerSample = f.bitsPerChannel <= 8 ? 1 : f.bitsPerChannel / 8;
    if (f.isFloat) {
        if (f.bitsPerChannel != 32) return false;
    } else if (f.bitsPerChannel != 16 && f.bitsPerChannel != 32) {
        return false;
    }
    out.assign(static_cast<std::size_t>(frames), 0.0f);
    if (data.buffers.empty()) return true;
    std::size_t bufferIndex = 0;
    std::int64_t offset = 0;
    std::int64_t stride = 1;
    if (f.interleaved) {
        offset = channel;
        stride = channels;
    } else if (static_cast<std::size_t>(channel) < data.buffers.size()) {
        bufferIndex = static_cast<std::size_t>(channel);
    }
    const std::vector<std::uint8_t>& bytes = data.buffers[bufferIndex];
    if (bytes.empty()) return true;
    const std::int64_t samplesInBuffer = static_cast<std::int64_t>(bytes.size()) / bytesPerSample;
    std::int64_t usable = samplesInBuffer > offset ? (samplesInBuffer - offset + stride - 1) / stride : 0;
    usable = std::min(usable, frames);
    const std::uint8_t* base = bytes.data();
    for (std::int64_t i = 0; i < usable; ++i) {
        const std::uint8_t* at = base + (offset + stride * i) * bytesPerSample;
        float value;
        if (f.isFloat) {
            std::memcpy(&value, at, 4);
        } else if (f.bitsPerChannel == 32) {
            std::int32_t s;
            std::memcpy(&s, at, 4);
            value = static_cast<float>(s) * 0x1p-31f;
        } else {
            std::int16_t s;
            std::memcpy(&s, at, 2);
            value = static_cast<float>(s) * 0x1p-15f;
        }
        out[static_cast<std::size_t>(i)] = value;
    }
    return true;
}

}  // namespace

void PeakLimiter::process(float* samples, std::int64_t frames, int channels, double sampleRate) {
    if (!samples || frames <= 0) return;
    if (channels < 0) channels = 0;
    const double a = std::exp(-1.0 / (sampleRate * releaseSeconds));
    const float step = static_cast<float>(1.0 - a);
    for (std::int64_t i = 0; i < frames; ++i) {
        float* frame = samples + i * channels;
        float p = 0.0f;
        for (int c = 0; c < channels; ++c) p = std::max(p, std::fabs(frame[c]));
        inputPeak = std::max(inputPeak, p);
        const float target = p * gain > ceiling ? ceiling / p : 1.0f;
        if (gain > target) {
            gain = target;
        } else {
            // A step too small to move the gain any more means the gain has arrived: without this it
            // would stay a hair under 1 for good and every later frame would count as limited.
            const float next = gain + (std::min(target, 1.0f) - gain) * step;
            gain = next == gain ? std::min(target, 1.0f) : next;
        }
        if (p * gain > ceiling) gain = ceiling / p;
        if (gain < 1.0f) {
            ++limitedFrames;
            for (int c = 0; c < channels; ++c) frame[c] *= gain;
        }
    }
}

SampleBuffer PeakLimiter::process(const SampleBuffer& buffer) {
    const AudioData* data = buffer.audioData();
    if (!buffer.isAudio() || !data) return buffer;
    const AudioFormat& f = data->format;
    if (!f.isFloat || !f.interleaved || f.bitsPerChannel != 32 || f.channels < 1 || data->frameCount < 1 ||
        data->buffers.empty())
        return buffer;
    const std::size_t needed = static_cast<std::size_t>(data->frameCount) * f.channels * sizeof(float);
    if (data->buffers[0].size() < needed) return buffer;
    auto limited = std::make_shared<AudioData>(*data);
    std::vector<float> samples(needed / sizeof(float));
    std::memcpy(samples.data(), limited->buffers[0].data(), needed);
    process(samples.data(), data->frameCount, f.channels, f.sampleRate);
    std::memcpy(limited->buffers[0].data(), samples.data(), needed);
    return SampleBuffer::audio(std::move(limited), buffer.presentationTime());
}

void LevelMeter::update(float bufferPeak, double hostSeconds) {
    ++buffers;
    peak = std::max(peak, bufferPeak);
    lastPeak = bufferPeak;
    lastHostSeconds = hostSeconds;
    if (bufferPeak > silenceFloor) {
        ++loudBuffers;
        lastLoudHostSeconds = hostSeconds;
    }
}

double LevelMeter::peakDB() const {
    return peak > 0 ? 20.0 * std::log10(static_cast<double>(peak)) : -120.0;
}

double LevelMeter::loudFraction() const {
    return buffers > 0 ? static_cast<double>(loudBuffers) / static_cast<double>(buffers) : 0.0;
}

Json toJson(const LevelMeter& meter) {
    return Json{{"peak", std::isfinite(meter.peak) ? meter.peak : 0.0f},
                {"buffers", meter.buffers},
                {"loudBuffers", meter.loudBuffers},
                {"lastLoudHostSeconds", std::isfinite(meter.lastLoudHostSeconds) ? meter.lastLoudHostSeconds : 0.0}};
}

std::optional<LevelMeter> levelMeterFromJson(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    auto peak = jsonDouble(value, "peak");
    auto buffers = jsonInt64(value, "buffers");
    auto loud = jsonInt64(value, "loudBuffers");
    auto lastLoud = jsonDouble(value, "lastLoudHostSeconds");
    if (!peak || !buffers || !loud || !lastLoud) return std::nullopt;
    LevelMeter meter;
    meter.peak = static_cast<float>(*peak);
    meter.buffers = *buffers;
    meter.loudBuffers = *loud;
    meter.lastLoudHostSeconds = *lastLoud;
    return meter;
}

namespace AudioTools {

std::string formatKey(double rate, std::int64_t channels) {
    char text[64];
    auto result = std::to_chars(text, text + sizeof text, rate);
    std::string key(text, result.ptr);
    if (std::isfinite(rate) && std::trunc(rate) == rate && key.find_first_of(".e") == std::string::npos)
        key += ".0";
    return key + "-" + std::to_string(channels);
}

bool formatCached(const std::string& key) {
    FormatCache& cache = formatCache();
    std::lock_guard guard(cache.lock);
    return cache.formats.count(key) > 0;
}

std::shared_ptr<const AudioFormat> format(double rate, std::int64_t channels) {
    const std::string key = formatKey(rate, channels);
    FormatCache& cache = formatCache();
    std::lock_guard guard(cache.lock);
    if (auto found = cache.formats.find(key); found != cache.formats.end()) return found->second;
    // 4 bytes per channel must fit the 32-bit frame size of the stored description.
    if (!(std::isfinite(rate) && rate > 0) || channels < 1 || channels > (std::int64_t{1} << 30) - 1) {
        cache.formats.erase(key);
        return nullptr;
    }
    auto description = std::make_shared<const AudioFormat>(AudioFormat::float32(static_cast<int>(channels), rate));
    cache.formats[key] = description;
    return description;
}

std::optional<std::pair<SampleBuffer, float>> normalized(const SampleBuffer& buffer, std::int64_t channelsOut) {
    const AudioData* data = buffer.audioData();
    if (!buffer.isAudio() || !data || data->frameCount < 1 || channelsOut < 1) return std::nullopt;
    const std::int64_t n = data->frameCount;
    const int inChannels = std::max(1, data->format.channels);
    std::vector<std::vector<float>> input(static_cast<std::size_t>(inChannels));
    for (int c = 0; c < inChannels; ++c)
        if (!readChannel(*data, c, n, input[static_cast<std::size_t>(c)])) return std::nullopt;

    auto description = format(data->format.sampleRate, channelsOut);
    if (!description) return std::nullopt;
    std::vector<float> out(static_cast<std::size_t>(n * channelsOut));
    float peak = 0.0f;
    if (channelsOut == 1) {
        const float scale = 1.0f / static_cast<float>(inChannels);
        for (std::int64_t i = 0; i < n; ++i) {
            float sum = 0.0f;
            for (int c = 0; c < inChannels; ++c) sum += input[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)];
            const float average = sum * scale;
            peak = std::max(peak, std::fabs(average));
            out[static_cast<std::size_t>(i)] = std::clamp(average, -1.0f, 1.0f);
        }
    } else {
        for (std::int64_t j = 0; j < channelsOut; ++j) {
            const auto& source = input[static_cast<std::size_t>(std::min<std::int64_t>(j, inChannels - 1))];
            for (std::int64_t i = 0; i < n; ++i) {
                const float v = source[static_cast<std::size_t>(i)];
                peak = std::max(peak, std::fabs(v));
                out[static_cast<std::size_t>(i * channelsOut + j)] = std::clamp(v, -1.0f, 1.0f);
            }
        }
    }
    auto converted = std::make_shared<AudioData>(AudioData::fromFloat(out, static_cast<int>(channelsOut),
                                                                       data->format.sampleRate));
    converted->format = *description;
    return std::make_pair(SampleBuffer::audio(std::move(converted), buffer.presentationTime()), peak);
}

}  // namespace AudioTools
}  // namespace korvanto
