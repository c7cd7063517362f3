#pragma once
// Reads a movie for re-encoding: decodes the first video stream into VideoFrames (frame-threaded) and
// hands out the compressed packets of its audio streams unchanged, in file order, for copying.
//
// `FrameGrabber` picks single pictures out of a movie: the last frame shown at or before a time.
// Both are used by one thread at a time.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/MediaError.h"
#include "platform/media/MovieReader.h"
#include "platform/media/Thumbnail.h"
#include "platform/media/VideoFrame.h"

namespace korvanto::media {

struct AudioTrack {
    int index = 0;  // the source's stream index
    std::string codecName;
    std::int32_t timescale = 0;  // ticks per second of its packets' times
    int sampleRate = 0;
    std::shared_ptr<const CodecParameters> parameters;
};

class FrameReader {
public:
    // `format` forces the container ("mp4"); `copyAudio` false skips every audio packet.
    // nullptr with `error` set when the file cannot be opened, has no video or its codec cannot decode.
    static std::unique_ptr<FrameReader> open(const std::filesystem::path& file, const std::string& format,
                                             bool copyAudio, MediaError* error = nullptr);
    ~FrameReader();
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    int width() const;
    int height() const;
    const std::vector<AudioTrack>& audioTracks() const;

    // The next decoded picture in presentation order, its `pts`/`timescale` from the stream; nullopt at
    // the end (or on a read error: see `error`). Audio packets met on the way are queued.
    std::optional<VideoFrame> nextFrame();
    // Seconds of a frame's presentation time (NaN when unknown).
    static double seconds(const VideoFrame& frame);
    // The oldest queued audio packet (its `stream` is the source's stream index, times in its timescale).
    std::optional<MoviePacket> takeAudio();
    // The presentation time in seconds of the oldest queued audio packet.
    std::optional<double> nextAudioSeconds() const;
    // After the video ended: reads the rest of the file, queueing its audio. True when more was queued.
    bool readMoreAudio();
    // Moves to the last keyframe at or before `seconds` (decoder flushed, audio queue cleared).
    bool seek(double seconds);
    // The time of the last keyframe at or before `seconds` in the container's index; nullopt without an
    // index entry there.
    std::optional<double> keyframeAtOrBefore(double seconds) const;
    // The movie's length in seconds (the container's, else the video stream's; 0 when unknown) and one
    // frame's duration from the average frame rate (1/30 when unknown).
    double duration() const;
    double frameInterval() const;
    // The first keyframe after `seconds` in the index; nullopt without one.
    std::optional<double> keyframeAfter(double seconds) const;
    // Clockwise quarter turns (0 to 3) that make the stored picture upright (the display matrix).
    int quarterTurns() const;

    std::int64_t packetsRead() const;
    const std::optional<MediaError>& error() const;

    struct Impl;

private:
    explicit FrameReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Picks single pictures out of a movie, keeping its decoder between calls: going forward within a group
// of pictures decodes on; going back, or past a keyframe, seeks to the keyframe at or before the time.
class FrameGrabber {
public:
    // What may be handed out for a time t: a frame shown between t − before and t + after, and (for the
    // RGBA picture) the largest size that fits, never enlarged (0: no limit).
    struct Request {
        double toleranceBefore = 0;
        double toleranceAfter = 0;
        int maxWidth = 0;
        int maxHeight = 0;
    };

    static std::unique_ptr<FrameGrabber> open(const std::filesystem::path& file, const std::string& format = {},
                                              MediaError* error = nullptr);
    // The last frame whose time is at or before `seconds` (1 µs tolerance after); nullopt before the first
    // frame or more than one frame interval after the last one.
    std::optional<VideoFrame> frame(double seconds);
    // With tolerances: a keyframe inside them is taken without decoding up to the exact frame.
    std::optional<VideoFrame> frame(double seconds, double toleranceBefore, double toleranceAfter);
    // The chosen frame as RGBA, upright by the display matrix and fitted to the request's largest size.
    std::optional<RgbaImage> image(double seconds, const Request& request);
    // The same, with `filter` run first on a writable copy of the chosen frame as stored (before the
    // turn and the scaling): the editors hide regions there.
    using Filter = std::function<void(VideoFrame& stored, int quarterTurns)>;
    std::optional<RgbaImage> image(double seconds, const Request& request, const Filter& filter);

    // Decoder seeks made and frames decoded so far.
    std::int64_t seeks() const { return seeks_; }
    std::int64_t framesDecoded() const { return decoded_; }

private:
    explicit FrameGrabber(std::unique_ptr<FrameReader> reader, std::filesystem::path file, std::string format)
        : reader_(std::move(reader)), file_(std::move(file)), format_(std::move(format)) {}
    bool seekTo(double seconds);
    std::optional<VideoFrame> next();
    std::unique_ptr<FrameReader> reader_;
    std::filesystem::path file_;
    std::string format_;
    std::optional<VideoFrame> last_;
    std::optional<VideoFrame> ahead_;
    std::int64_t seeks_ = 0;
    std::int64_t decoded_ = 0;
};

}  // namespace korvanto::media
