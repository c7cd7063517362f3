#pragma once
// A sample buffer: one video frame or a run of linear-PCM audio frames, with its timing.
//
// The payload is immutable and shared: copying a SampleBuffer, or re-timing it with `withTiming`, never
// copies pixels or samples. Producers (screen and sound sources, tests) build the payload once and hand
// the buffer on; consumers (the recording session, the part writer) only read it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/media/MediaTime.h"

namespace korvanto {

enum class PixelFormat : std::uint8_t {
    bgra,  // one plane, 4 bytes per pixel: B, G, R, A
    nv12,  // two planes: Y (1 byte per pixel), then interleaved Cb/Cr at half width and half height
    yuv420p,  // three planes: Y, then Cb and Cr at half width and half height (video range, BT.709)
};

// One picture. Planes are tightly owned byte blocks; `strides[i]` is the length of one row of plane i.
struct VideoFrame {
    int width = 0;
    int height = 0;
    PixelFormat format = PixelFormat::bgra;
    std::vector<std::vector<std::uint8_t>> planes;
    std::vector<int> strides;

    // A frame with zeroed planes of the given size and format (rows not padded).
    static VideoFrame make(int width, int height, PixelFormat format);
};

// The format of linear-PCM audio.
struct AudioFormat {
    double sampleRate = 48000;
    int channels = 2;
    int bitsPerChannel = 32;
    bool isFloat = true;
    bool interleaved = true;

    int bytesPerSample() const { return bitsPerChannel / 8; }
    // Bytes of one frame in one buffer: all channels when interleaved, one channel when planar.
    int bytesPerFrame() const { return interleaved ? bytesPerSample() * channels : bytesPerSample(); }
    bool operator==(const AudioFormat&) const = default;

    static AudioFormat float32(int channels, double sampleRate = 48000) {
        return {sampleRate, channels, 32, true, true};
    }
};

// A run of audio frames. Interleaved: one buffer holding every channel. Planar: one buffer per channel.
struct AudioData {
    AudioFormat format;
    std::int64_t frameCount = 0;
    std::vector<std::vector<std::uint8_t>> buffers;

    // Silence of the given format and length.
    static AudioData silence(const AudioFormat& format, std::int64_t frameCount);
    // Interleaved 32-bit float samples (frameCount = samples.size() / channels).
    static AudioData fromFloat(std::span<const float> interleaved, int channels, double sampleRate = 48000);
};

// What a screen source says of a delivered picture. Only `complete` frames carry new content; an
// `idle` frame repeats the previous picture because nothing changed on the screen.
enum class FrameStatus : std::uint8_t { complete, idle, blank, suspended, started, stopped };

class SampleBuffer {
public:
    enum class Kind : std::uint8_t { none, video, audio };

    SampleBuffer() = default;
    static SampleBuffer video(std::shared_ptr<const VideoFrame> frame, MediaTime pts,
                              MediaTime duration = MediaTime::invalid(),
                              FrameStatus status = FrameStatus::complete);
    static SampleBuffer audio(std::shared_ptr<const AudioData> data, MediaTime pts);

    Kind kind() const { return kind_; }
    bool isValid() const { return kind_ != Kind::none; }
    bool isVideo() const { return kind_ == Kind::video; }
    bool isAudio() const { return kind_ == Kind::audio; }

    MediaTime presentationTime() const { return pts_; }
    // Video: as given (may be invalid). Audio: frameCount / sampleRate at the sample rate's timescale
    // when the rate is whole, else in nanoseconds.
    MediaTime duration() const { return duration_; }
    // Presentation time plus duration; invalid when either is.
    MediaTime endTime() const { return pts_ + duration_; }
    // Audio frames in the buffer; 1 for a video frame.
    std::int64_t sampleCount() const;

    const VideoFrame* frame() const { return frame_.get(); }
    const std::shared_ptr<const VideoFrame>& sharedFrame() const { return frame_; }
    FrameStatus frameStatus() const { return status_; }
    const AudioData* audioData() const { return audio_.get(); }
    const std::shared_ptr<const AudioData>& sharedAudio() const { return audio_; }

    // The same payload with new timing (the payload is shared, not copied). For audio the duration is
    // always derived from the payload, so only the presentation time changes.
    SampleBuffer withTiming(MediaTime pts, MediaTime duration = MediaTime::invalid()) const;

private:
    Kind kind_ = Kind::none;
    MediaTime pts_;
    MediaTime duration_;
    FrameStatus status_ = FrameStatus::complete;
    std::shared_ptr<const VideoFrame> frame_;
    std::shared_ptr<const AudioData> audio_;
};

}  // namespace korvanto
