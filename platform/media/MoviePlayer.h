#pragma once
// Plays a movie's pictures for a view: a decode thread of its own, play and pause, exact seeks, a frame
// transform that can be swapped at any time, and pictures handed out as RGBA at the size shown.
//
// Seeking is exact: the picture shown is the last frame at or before the time. A target behind the frame
// at hand, or beyond the next keyframe, seeks to the keyframe at or before it and decodes forward; a target
// ahead within the same group of pictures decodes on without seeking (one-frame steps never seek).
// With a sound output and an audio track, playback plays the sound from where the picture is and the
// pictures follow the sound heard (pause and seek stop it at once; a seek starts it anew from the new
// place); without either, or once the sound runs out or stops coming through, the steady clock times
// the pictures from the frame where playback started. A frame that is late is shown late, never
// skipped. A decode error mid-way keeps the last good picture.
//
// Threads: every call is made from one thread (the view's); the sink is called on the decode thread and
// must hand the picture over (it may not call back into the player). The destructor stops the thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/media/MediaError.h"
#include "platform/media/SoundOutput.h"
#include "platform/media/VideoFrame.h"

namespace korvanto::media {

struct RgbaPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width × 4 bytes a row, R G B A
    double seconds = 0;                // the source frame's time
    std::uint64_t generation = 0;      // counts the player's seeks and transform swaps
};

class MoviePlayer {
public:
    // The picture for frame time t: a YUV frame at the size shown, or an empty frame to show the source.
    using Transform = std::function<VideoFrame(double t, const VideoFrame& source)>;
    using Sink = std::function<void(RgbaPicture)>;

    static std::unique_ptr<MoviePlayer> open(const std::filesystem::path& file, MediaError* error = nullptr);
    ~MoviePlayer();
    MoviePlayer(const MoviePlayer&) = delete;
    MoviePlayer& operator=(const MoviePlayer&) = delete;

    int width() const;
    int height() const;
    double duration() const;
    double frameInterval() const;

    // Plays the movie's sound through `output` (before `start`; a movie without sound ignores it).
    void setSoundOutput(std::unique_ptr<SoundOutput> output);
    // Whether sound is playing now (for tests): a stream runs and times the pictures.
    bool soundPlaying() const;

    // Starts the decode thread: the first frame is shown at once (paused).
    void start(Sink sink, int shownWidth, int shownHeight);
    void setShownSize(int width, int height);
    void play();
    void pause();
    bool playing() const;
    void seek(double seconds);
    // Takes effect for the next picture; while paused the current frame is drawn again through it.
    void setTransform(Transform transform);

    // Counters for tests and benchmarks: decoder seeks made, frames decoded.
    std::int64_t seeks() const;
    std::int64_t framesDecoded() const;

    struct Impl;

private:
    explicit MoviePlayer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace korvanto::media
