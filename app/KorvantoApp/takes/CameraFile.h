#pragma once
// The separate camera file of a recording, as the recording controller sees it: the recorder that
// writes it, the camera bubble that feeds it frames, and the in-application microphone that gives it a
// sound track. The real ones: `CameraFileSession` (takes/), `CaptureCameraMic` (takes/) and the
// application's camera bubble.
//
// Threads: the controller calls every operation on the main thread; a recorder writes on its own
// serial queue; pictures and microphone buffers arrive on their sources' threads.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/exec/Task.h"
#include "platform/media/MediaTime.h"
#include "platform/media/SampleBuffer.h"

namespace korvanto {

class CameraFileRecorder {
public:
    virtual ~CameraFileRecorder() = default;
    // Its own session folder.
    virtual std::filesystem::path dir() const = 0;
    // Adds a note to its session's manifest (held until the session exists).
    virtual void note(const std::string& text) = 0;
    // Starts the file at a host-clock instant (the screen session's origin).
    virtual void start(const MediaTime& origin) = 0;
    // A pause (true) or resume (false) click at a host-clock instant.
    virtual void click(bool pause, const MediaTime& at) = 0;
    // Closes the recording at the host-clock end and assembles "final.mp4"; the file or nothing.
    virtual Task<std::optional<std::filesystem::path>> finish(MediaTime at) = 0;
    // Stops and deletes its session folder.
    virtual void discard() = 0;
    // A camera picture taken at a host-clock instant; returns at once (any thread).
    virtual void append(const MediaTime& hostPTS, std::shared_ptr<const VideoFrame> picture) = 0;
    // A microphone buffer captured at a host-clock instant; ignored without a microphone track; returns
    // at once (any thread).
    virtual void appendAudio(const MediaTime& hostPTS, const SampleBuffer& buffer) = 0;

    // The name suffix of a camera file in the interface language: "(kaamera)" (TakeTexts::cameraSuffix).
};

// How a camera file recorder is made: its folder, frame rate (1…60), bit rate (none: its own), real-time
// writing, and whether it records a microphone track.
using CameraFileRecorderFactory = std::function<std::shared_ptr<CameraFileRecorder>(
    const std::filesystem::path& dir, int fps, std::optional<std::int64_t> bitrate, bool realTime, bool withMic)>;

// The camera bubble as a frame source.
class CameraFrameSource {
public:
    virtual ~CameraFrameSource() = default;
    // False when no camera runs (the test pattern, a closed bubble, a camera that failed to open).
    virtual bool attach(std::shared_ptr<CameraFileRecorder> recorder) = 0;
    // Whether `attach` would take a recorder now.
    virtual bool canAttach() const = 0;
    virtual void detach() = 0;
    // True: screen recordings capture the bubble window; false: they leave it out.
    virtual void setBubbleInScreenRecording(bool shown) = 0;
};

// A microphone captured in the application for the camera file.
class CameraMicSource {
public:
    virtual ~CameraMicSource() = default;
    // Opens the device and feeds the recorder; an error text, or nothing when it runs.
    virtual Task<std::optional<std::string>> start(std::shared_ptr<CameraFileRecorder> recorder) = 0;
    // Audio buffers received so far.
    virtual int received() const = 0;
    virtual void stop() = 0;
};

}  // namespace korvanto
