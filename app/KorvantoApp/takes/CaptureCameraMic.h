#pragma once
// The camera file's microphone, opened a second time in the application (apart from the screen
// recording's capture): a mono 32-bit float 48 kHz recording stream of the sound server on the screen
// recording's microphone (the default input when it is gone), each buffer handed, stamped on the host
// clock with the stream's latency taken off, to the camera file recorder.
//
// Threads: `start` and `stop` on the main thread (the server is reached on a worker thread); buffers
// arrive on the sound server's delivery thread; `received` from any thread.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/KorvantoApp/takes/CameraFile.h"

namespace korvanto {

class SoundServer;
class SoundRecording;

class CaptureCameraMic final : public CameraMicSource {
public:
    // `uid`: the sound server's name of the microphone; none: the default input.
    explicit CaptureCameraMic(std::optional<std::string> uid);
    ~CaptureCameraMic() override;

    // None when the microphone runs and feeds `recorder`; otherwise why not: "no microphone device (uid
    // <uid or default>)", "sound server: <why>", "capture session refused <name>: <why>".
    Task<std::optional<std::string>> start(std::shared_ptr<CameraFileRecorder> recorder) override;
    int received() const override;
    // Stops feeding and closes the stream; buffers still arriving are counted, not passed on.
    void stop() override;

private:
    struct Feed {
        mutable std::mutex mutex;
        std::weak_ptr<CameraFileRecorder> recorder;  // weakly: a finished file is not kept alive
        int received = 0;
    };
    struct Opened;

    const std::optional<std::string> uid_;
    const std::shared_ptr<Feed> feed_ = std::make_shared<Feed>();
    std::shared_ptr<SoundServer> server_;
    std::shared_ptr<SoundRecording> recording_;
    bool stopped_ = false;
};

}  // namespace korvanto
