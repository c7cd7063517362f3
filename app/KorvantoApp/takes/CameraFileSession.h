#pragma once
// The separate camera file of a recording: camera pictures and, optionally, a microphone track written
// through a `RecordingSession` of its own (safe mode) in a sibling folder of the screen session, on the
// screen session's time line (its origin and its pause clicks), then assembled into "final.mp4".
//
// The camera runs from the record click; the screen's origin (its first picture) is known only once the
// screen recording has started, which on a busy machine is seconds later. Until then the newest
// `kHeldPictures` pictures are held by reference with their capture stamps, as the camera hands them over
// (4:2:0, the file's form), and never more bytes than that many of the camera's first picture; the microphone's
// buffers of the newest `kHeldSoundSeconds`. At the origin the picture taken at or just before it begins
// the file (else the oldest held one, then also at its own stamp) and the rest follow at their own
// stamps; the held pictures let go after the origin are counted and noted. The screen's start never
// waits for the camera, and the memory held for a slow start stays a few pictures.
//
// Threads: every operation returns at once and posts its work to the serial queue "korvanto.camerafile"
// (cut to 15 bytes as a thread name), where all mutable state lives; `finish` suspends its caller until
// the queue has written and assembled the file. Pictures and buffers come from any thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/KorvantoApp/takes/CameraFile.h"
#include "platform/exec/SerialQueue.h"

namespace korvanto {

class RecordingSession;

class CameraFileSession final : public CameraFileRecorder {
public:
    static constexpr const char* kQueueLabel = "korvanto.camerafile";
    // How much is held before the origin is known: pictures (and their bytes, at most this many of the
    // camera's first picture), and sound by capture stamp before the newest buffer.
    static constexpr std::size_t kHeldPictures = 6;
    static constexpr double kHeldSoundSeconds = 3.0;

    // `fps` is clamped to 1…60; without `bitrate` it is max(1,000,000, width × height × fps × 0.1).
    CameraFileSession(std::filesystem::path dir, int fps, std::optional<std::int64_t> bitrate, bool realTime,
                      bool withMic);
    ~CameraFileSession() override;

    static int clampedFps(int fps);
    static std::int64_t bitrateFor(int width, int height, int fps);

    std::filesystem::path dir() const override { return dir_; }
    void note(const std::string& text) override;
    void start(const MediaTime& origin) override;
    void click(bool pause, const MediaTime& at) override;
    Task<std::optional<std::filesystem::path>> finish(MediaTime at) override;
    void discard() override;
    void append(const MediaTime& hostPTS, std::shared_ptr<const VideoFrame> picture) override;
    void appendAudio(const MediaTime& hostPTS, const SampleBuffer& buffer) override;

    // What was written so far, read on the queue (after the queued work before the call).
    struct Counts {
        std::int64_t frames = 0;
        std::optional<std::pair<int, int>> size;
        std::int64_t micBuffers = 0;
        std::int64_t micDroppedEarly = 0;
        std::optional<MediaTime> anchorTakenAt;  // the capture stamp of the picture written at the origin
        std::int64_t heldDropped = 0;            // held pictures let go for the bound, after the origin
        std::int64_t heldBytesMost = 0;          // the most picture bytes held at once before the origin
    };
    Counts counts();
    int fps() const { return fps_; }
    bool withMic() const override { return withMic_; }

private:
    // On the queue.
    void takePicture(const MediaTime& at, std::shared_ptr<const VideoFrame> picture);
    void takeAudio(const MediaTime& at, const SampleBuffer& buffer);
    bool makeSession(int width, int height);
    void startIfReady();
    void writePicture(const MediaTime& at, const std::shared_ptr<const VideoFrame>& picture);
    void fillSilence(const SampleBuffer& first, const MediaTime& from, const MediaTime& to);
    std::optional<std::filesystem::path> finishOnQueue(const MediaTime& at);

    const std::filesystem::path dir_;
    const int fps_;
    const std::optional<std::int64_t> bitrate_;
    const bool realTime_;
    const bool withMic_;

    std::unique_ptr<RecordingSession> session_;
    std::optional<MediaTime> origin_;
    std::vector<std::pair<MediaTime, std::shared_ptr<const VideoFrame>>> pending_;
    std::int64_t pendingBytes_ = 0;  // the planes of the pictures in `pending_`
    std::int64_t heldBytesCeiling_ = 0;  // the bytes of `kHeldPictures` of the camera's first picture
    std::vector<std::pair<MediaTime, SampleBuffer>> pendingAudio_;
    std::vector<MediaTime> letGo_;  // stamps of held pictures let go before the origin was known
    bool ledgerStarted_ = false;
    bool finished_ = false;
    std::vector<std::pair<bool, MediaTime>> clicks_;
    std::optional<MediaTime> firstMicPTS_;
    std::vector<std::string> pendingNotes_;
    Counts counts_;
    // Declared last: destroyed first, so queued work finishes while the members above still exist.
    SerialQueue queue_{kQueueLabel};
};

}  // namespace korvanto
