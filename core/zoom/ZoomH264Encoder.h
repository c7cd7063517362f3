#pragma once
// The size guard of zoomed copies and the export's own H.264 encoder.
//
// A zoomed copy must not grow much beyond the part of the recording it covers: `ZoomSizeGuard` says how
// many video bytes it may have, when a second pass is needed and the bit-rate ceiling of that pass.
// `ZoomVideoEncoder` is the H.264 encoder of one pass (libx264: average bit rate, High profile, no
// B-frames, BT.709, global header; with a ceiling a VBV limit of ceiling bits per 1 s window).
//
// Threads: the guard is pure. An encoder is fed from one thread (the export's loop); its counters and
// ready queue are read under its lock from any thread (see media::VideoEncoder).

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/media/VideoEncoder.h"

namespace korvanto {

struct ZoomSizeGuard {
    static constexpr double promise = 1.2;
    static constexpr double firstPassFactor = 1.0;
    static constexpr double ceilingFactor = 1.3;
    static constexpr double ceilingWindow = 1.0;

    // max(sourceVideoBytes × exported/source seconds × 1.2, 25000 × exportedSeconds); the ratio is 1
    // when the source length is not above 0.
    static std::int64_t allowedVideoBytes(std::int64_t sourceVideoBytes, double sourceSeconds, double exportedSeconds);
    // Strictly more than allowed.
    static bool needsSecondPass(std::int64_t outVideoBytes, std::int64_t allowed);
    // sourceVideoBitrate × 1.3, at least 200 kbit/s.
    static std::int64_t ceiling(double sourceVideoBitrate);
};

class ZoomVideoEncoder {
public:
    // Frames more than the encoder's own delay that the export keeps in flight.
    static constexpr int inFlightMargin = 4;
    // Frames the rate control looks ahead (the veryfast preset's 10 see too little): a picture that the
    // next seconds keep showing is coded with the bits its later use deserves, so the first picture of a
    // still screen comes out sharp instead of improving over seconds.
    static constexpr int lookahead = 40;
    // Frames coded at once, from the picture alone so that the same recording gives the same copy on any
    // machine: one per `rowsPerThread` macroblock rows (a frame thread waits for the rows its reference
    // motion reaches, so a tall picture keeps more of them busy), between 1 and `maxThreads`.
    static constexpr int rowsPerThread = 4;
    static constexpr int maxThreads = 16;
    static int threadsFor(int height);
    // Without a ceiling the rate is held by the average-rate coding alone, kept within this share of the
    // plan (libx264's rate buffer reads the sizes of the frames other threads are still coding, so with
    // frame threads a copy made with one would change with the machine's timing).
    static constexpr double rateTolerance = 0.25;
    // With a ceiling, the encoder's maximum rate is at most this share of it; its rate buffer holds the
    // rest of a window's bits (a plan above this share is coded at it).
    static constexpr double ceilingRateShare = 0.85;

    // nullptr when the encoder refuses the settings (odd or zero size, no libx264).
    static std::unique_ptr<ZoomVideoEncoder> make(int width, int height, int fps, std::int64_t bitrate,
                                                  double keyframeSeconds, std::optional<std::int64_t> ceiling,
                                                  MediaError* error = nullptr);

    // One frame with its output frame number (presentation time number / fps). False when refused.
    bool encode(const media::VideoFrame& frame, std::int64_t frameNumber) { return encoder_->encode(frame, frameNumber); }
    // All frames are in: the rest come out into the ready queue.
    bool finish() { return encoder_->finish(); }
    std::optional<MoviePacket> takePacket() { return encoder_->takePacket(); }
    std::size_t readyCount() const { return encoder_->readyCount(); }
    std::int64_t submitted() const { return encoder_->submitted(); }
    std::int64_t returned() const { return encoder_->returned(); }
    std::int64_t failures() const { return encoder_->failures(); }
    std::int64_t inFlight() const { return encoder_->inFlight(); }
    // How many frames may be inside the encoder before the loop waits for packets: its delay plus the
    // margin (libx264 holds 15–40 frames; a small fixed bound would wait forever).
    std::int64_t inFlightBound() const { return encoder_->delay() + inFlightMargin; }
    // The stream's parameters with its global header: the muxer is opened from these ("first format").
    std::shared_ptr<const CodecParameters> firstFormat() const { return encoder_->parameters(); }
    media::VideoEncoder& encoder() { return *encoder_; }

private:
    explicit ZoomVideoEncoder(std::unique_ptr<media::VideoEncoder> encoder) : encoder_(std::move(encoder)) {}
    std::unique_ptr<media::VideoEncoder> encoder_;
};

}  // namespace korvanto
