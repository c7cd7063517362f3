#include "app/KorvantoApp/takes/CaptureCameraMic.h"

#include "platform/sound/MicrophoneChoice.h"

namespace korvanto {

struct CaptureCameraMic::Opened {
    std::shared_ptr<SoundServer> server;
    std::shared_ptr<SoundRecording> recording;
    std::optional<std::string> error;
    std::string note;
};

CaptureCameraMic::CaptureCameraMic(std::optional<std::string> uid) : uid_(std::move(uid)) {}

CaptureCameraMic::~CaptureCameraMic() { stop(); }

Task<std::optional<std::string>> CaptureCameraMic::start(std::shared_ptr<CameraFileRecorder> recorder) {
    {
        std::lock_guard lock(feed_->mutex);
        feed_->recorder = recorder;
    }
    const std::optional<std::string> uid = uid_;
    std::shared_ptr<Feed> feed = feed_;
    // Filled on the worker, read back once the task resumes. The work is a named object, not a temporary
    // of the `co_await` expression: GCC 12 destroys such a temporary's captures twice.
    auto opened = std::make_shared<Opened>();
    auto work = [uid, feed, opened] {
        Opened& result = *opened;
        SoundError error = SoundError::none;
        std::shared_ptr<SoundServer> server = SoundServer::connect("Lumbrevix camera microphone", &error);
        if (!server) {
            result.error = "sound server: " + std::string(soundErrorText(error));
            return;
        }
        // The screen recording's microphone, else the default input; a monitor too, since the screen
        // recording may have been told to record one and this file follows it.
        const std::optional<MicrophoneChoice> chosen = chooseMicrophone(*server, uid, MonitorSources::allowed);
        if (!chosen) {
            result.error = "no microphone device (uid " + uid.value_or("default") + ")";
            return;
        }
        const SoundSource& device = chosen->source;
        RecordRequest request;
        request.source = device.name;
        request.channels = 1;
        request.streamName = "Lumbrevix camera file";
        std::weak_ptr<Feed> weakFeed = feed;
        request.onBuffer = [weakFeed](const SampleBuffer& buffer) {
            auto feed = weakFeed.lock();
            if (!feed) return;
            std::shared_ptr<CameraFileRecorder> recorder;
            {
                std::lock_guard lock(feed->mutex);
                ++feed->received;
                recorder = feed->recorder.lock();
            }
            if (recorder) recorder->appendAudio(buffer.presentationTime(), buffer);
        };
        const std::string name = device.description.empty() ? device.name : device.description;
        auto recording = server->record(std::move(request), &error);
        if (!recording) {
            result.error = "capture session refused " + name + ": " + std::string(soundErrorText(error));
            return;
        }
        result.server = std::move(server);
        result.recording = std::move(recording);
        result.note = "camera file microphone: " + name + " (" + (chosen->named ? "same as file 1" : "default input") +
                      "), opened in the app";
    };
    auto opening = runDetached(std::move(work));
    co_await opening;
    std::optional<std::string> problem = opened->error;
    if (!problem && stopped_) {
        opened->recording->stop();
        problem = "stopped before it opened";
    }
    if (!problem) {
        server_ = std::move(opened->server);
        recording_ = std::move(opened->recording);
        recorder->note(opened->note);
    }
    co_return problem;
}

int CaptureCameraMic::received() const {
    std::lock_guard lock(feed_->mutex);
    return feed_->received;
}

void CaptureCameraMic::stop() {
    stopped_ = true;
    {
        std::lock_guard lock(feed_->mutex);
        feed_->recorder.reset();
    }
    if (recording_) recording_->stop();
    recording_.reset();
    server_.reset();
}

}  // namespace korvanto
