#pragma once
// Where a player's sound goes: one playback stream at a time of interleaved 32-bit float samples, and
// how much of it has been heard, which times the pictures that go with it. Implemented on the sound
// server in platform/sound (`makeSoundOutput`); the media layer itself plays no sound.
//
// One thread at a time (the player's decode thread).

#include <cstddef>
#include <optional>

namespace korvanto::media {

class SoundOutput {
public:
    virtual ~SoundOutput() = default;
    // Begins a new stream (the one before is dropped with what it held). It starts playing once it holds
    // its first fill. False when there is no sound server or it refuses the stream.
    virtual bool begin(int sampleRate, int channels) = 0;
    // Frames the stream takes now without waiting; 0 when it is full or there is no stream.
    virtual std::size_t room() = 0;
    virtual void write(const float* samples, std::size_t frames) = 0;
    // Seconds of this stream heard so far (what has left the speakers), nullopt when there is no stream
    // or its clock cannot be read. Stands still while paused and when the stream runs dry.
    virtual std::optional<double> heard() = 0;
    virtual void setPaused(bool paused) = 0;
    // Ends the stream at once; what it still held is dropped.
    virtual void end() = 0;
};

}  // namespace korvanto::media
