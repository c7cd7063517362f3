#include "platform/media/SampleBuffer.h"

#include <cmath>
#include <cstring>

namespace korvanto {
namespace {

MediaTime audioDuration(const AudioData& data) {
    double rate = data.format.sampleRate;
    if (!(rate > 0)) return MediaTime::invalid();
    if (std::trunc(rate) == rate && rate <= 2147483647.0)
        return MediaTime(data.frameCount, static_cast<std::int32_t>(rate));
    return MediaTime::fromSeconds(static_cast<double>(data.frameCount) / rate, kHostTimescale);
}

}  // namespace

VideoFrame VideoFrame::make(int width, int height, PixelFormat format) {
    VideoFrame frame;
    frame.width = width;
    frame.height = height;
    frame.format = format;
    // Planes are made in place: a braced list would copy each one (pictures of megabytes, in fresh
    // memory that page-faults twice).
    frame.planes.reserve(3);
    if (format == PixelFormat::bgra) {
        frame.strides = {width * 4};
        frame.planes.emplace_back(static_cast<std::size_t>(width) * 4 * height);
    } else if (format == PixelFormat::yuv420p) {
        const int chromaWidth = (width + 1) / 2;
        const int chromaHeight = (height + 1) / 2;
        const std::size_t chroma = static_cast<std::size_t>(chromaWidth) * chromaHeight;
        frame.strides = {width, chromaWidth, chromaWidth};
        frame.planes.emplace_back(static_cast<std::size_t>(width) * height, std::uint8_t{16});
        frame.planes.emplace_back(chroma, std::uint8_t{128});
        frame.planes.emplace_back(chroma, std::uint8_t{128});
    } else {
        int chromaWidth = (width + 1) / 2 * 2;
        int chromaHeight = (height + 1) / 2;
        frame.strides = {width, chromaWidth};
        frame.planes.emplace_back(static_cast<std::size_t>(width) * height);
        frame.planes.emplace_back(static_cast<std::size_t>(chromaWidth) * chromaHeight, std::uint8_t{128});
    }
    return frame;
}

AudioData AudioData::silence(const AudioFormat& format, std::int64_t frameCount) {
    AudioData data;
    data.format = format;
    data.frameCount = frameCount < 0 ? 0 : frameCount;
    std::size_t bytes = static_cast<std::size_t>(data.frameCount) * static_cast<std::size_t>(format.bytesPerFrame());
    int bufferCount = format.interleaved ? 1 : format.channels;
    // Unsigned 8-bit PCM is centred on 128; every other format is silent at zero.
    std::uint8_t zero = (!format.isFloat && format.bitsPerChannel == 8) ? 128 : 0;
    data.buffers.assign(static_cast<std::size_t>(bufferCount), std::vector<std::uint8_t>(bytes, zero));
    return data;
}

AudioData AudioData::fromFloat(std::span<const float> interleaved, int channels, double sampleRate) {
    AudioData data;
    data.format = AudioFormat::float32(channels, sampleRate);
    data.frameCount = channels > 0 ? static_cast<std::int64_t>(interleaved.size()) / channels : 0;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(data.frameCount) * channels * sizeof(float));
    if (!bytes.empty()) std::memcpy(bytes.data(), interleaved.data(), bytes.size());
    data.buffers.push_back(std::move(bytes));
    return data;
}

SampleBuffer SampleBuffer::video(std::shared_ptr<const VideoFrame> frame, MediaTime pts, MediaTime duration,
                                 FrameStatus status) {
    SampleBuffer buffer;
    if (!frame) return buffer;
    buffer.kind_ = Kind::video;
    buffer.frame_ = std::move(frame);
    buffer.pts_ = pts;
    buffer.duration_ = duration;
    buffer.status_ = status;
    return buffer;
}

SampleBuffer SampleBuffer::audio(std::shared_ptr<const AudioData> data, MediaTime pts) {
    SampleBuffer buffer;
    if (!data) return buffer;
    buffer.kind_ = Kind::audio;
    buffer.duration_ = audioDuration(*data);
    buffer.audio_ = std::move(data);
    buffer.pts_ = pts;
    return buffer;
}

std::int64_t SampleBuffer::sampleCount() const {
    switch (kind_) {
        case Kind::video: return 1;
        case Kind::audio: return audio_->frameCount;
        case Kind::none: return 0;
    }
    return 0;
}

SampleBuffer SampleBuffer::withTiming(MediaTime pts, MediaTime duration) const {
    SampleBuffer copy = *this;
    copy.pts_ = pts;
    if (kind_ == Kind::video) copy.duration_ = duration;
    return copy;
}

}  // namespace korvanto
