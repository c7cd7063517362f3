#pragma once
// Compresses VideoFrames into H.264 (libx264) or HEVC (libx265) packets for a file writer.
//
// Frames go in with their frame number k (presentation time k / fps); packets come out in presentation
// order (no B-frames), each with pts = dts = k in the time base 1/fps. The stream's parameter sets travel
// in the global header (`extradata`, `parameters`), which a muxer is opened from once the first packet
// exists.
//
// libx264 and libx265 hold frames back (lookahead and frame threads, typically 15–40 frames) before the
// first packet: `delay` tells how many. A caller that bounds frames in flight must allow at least that
// many plus a margin, or it waits for packets that never come.
//
// Threads: `encode` and `finish` run on one thread (the caller's loop); the encoder's own worker threads
// are the library's. The ready queue and the counters sit under one lock, so `takePacket`, `readyCount`,
// `inFlight` and the counters may be read from any thread.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/MediaError.h"
#include "platform/media/MovieReader.h"
#include "platform/media/MovieWriter.h"
#include "platform/media/VideoFrame.h"

namespace korvanto::media {

struct VideoEncoderSettings {
    VideoCodec codec = VideoCodec::h264;
    int width = 0;
    int height = 0;
    int fps = 30;
    std::int64_t bitRate = 0;          // average, bits per second
    double keyframeSeconds = 2;        // GOP = fps × keyframeSeconds frames
    // Rate buffer (VBV): max rate = ceiling, buffer = ceiling × ceilingWindowSeconds (0 or absent: none).
    // Any stretch of T seconds then holds at most the buffer plus T seconds at the max rate.
    std::optional<std::int64_t> ceiling;
    double ceilingWindowSeconds = 1;
    std::string preset = "veryfast";
    int lookahead = 0;                 // frames the rate control looks ahead (H.264); 0: the preset's
    int threads = 0;                   // 0: the library's choice for this machine
    // Average-rate coding only (no rate buffer): how far the rate may stray from the average before
    // later frames make up for it (libx264's `ratetol`, a fraction of the rate); 0: the library's.
    double rateTolerance = 0;

    bool operator==(const VideoEncoderSettings&) const = default;
};

class VideoEncoder {
public:
    // H.264: profile High, automatic level, no B-frames, closed GOPs of fps × keyframeSeconds, BT.709
    // primaries, transfer and matrix, video range, global header. HEVC: the same through libx265, Main.
    // nullptr with `error` set when the library refuses the settings or is missing.
    static std::unique_ptr<VideoEncoder> open(const VideoEncoderSettings& settings, MediaError* error = nullptr);
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    const VideoEncoderSettings& settings() const { return settings_; }

    // Hands one frame to the library (by reference: write into that frame again only once it
    // `isWritable`) and moves every packet that came out to the ready queue. False when the library refuses the frame:
    // that counts as a failure. The frame's size must be the encoder's.
    bool encode(const VideoFrame& frame, std::int64_t frameNumber);
    // No more frames: drains the library into the ready queue. Once; later encodes fail.
    bool finish();

    // The oldest ready packet (stream 0, timescale fps), removed from the queue.
    std::optional<MoviePacket> takePacket();
    std::size_t readyCount() const;
    std::int64_t submitted() const;
    std::int64_t returned() const;
    std::int64_t failures() const;
    // Frames handed in and not yet come back as packets.
    std::int64_t inFlight() const;
    // Frames the library holds before its first packet: measured once the first packet came, else the
    // library's declared delay, else an estimate from its settings (lookahead + frame threads).
    int delay() const;

    // The global header (SPS/PPS, or VPS/SPS/PPS), empty before the library made one.
    std::vector<std::uint8_t> extradata() const;
    // The stream's parameters for a muxer (codec, size, colour tags, extradata).
    std::shared_ptr<const CodecParameters> parameters() const;

    struct Impl;

private:
    VideoEncoder(VideoEncoderSettings settings, std::unique_ptr<Impl> impl);
    bool drain();

    VideoEncoderSettings settings_;
    std::unique_ptr<Impl> impl_;
    mutable std::mutex lock_;
    std::deque<MoviePacket> ready_;
    std::int64_t submitted_ = 0;
    std::int64_t returned_ = 0;
    std::int64_t failures_ = 0;
    std::optional<int> measuredDelay_;
};

}  // namespace korvanto::media
