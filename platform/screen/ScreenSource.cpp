#include "platform/screen/ScreenSource.h"

#include <condition_variable>
#include <mutex>

#include "platform/screen/x11/X11ScreenSource.h"

namespace korvanto {

TickPlan planNextTick(std::int64_t tick, std::int64_t readyNs, std::int64_t periodNs) {
    if (periodNs <= 0) return {tick + 1, 0};
    const std::int64_t next = tick + 1;
    if (readyNs - next * periodNs <= periodNs / 2) return {next, 0};
    // Late by more than half a period: the latest grid point passed is taken now, the ones before it skipped.
    const std::int64_t latest = readyNs / periodNs;
    return {latest, latest - next};
}

ScreenResult<std::shared_ptr<const VideoFrame>> takeStill(ScreenSource& source, const ScreenTarget& target,
                                                          bool showsCursor, std::chrono::milliseconds timeout) {
    ScreenStreamConfig config;
    config.target = target;
    config.showsCursor = showsCursor;
    config.fps = 30;
    auto opened = source.openStream(config);
    if (!opened.ok()) return opened.error();
    ScreenStream& stream = *opened.value();
    struct Shared {
        std::mutex mutex;
        std::condition_variable arrived;
        std::shared_ptr<const VideoFrame> picture;
        std::optional<ScreenError> ended;
    };
    auto shared = std::make_shared<Shared>();
    stream.start(
        [shared, &stream](const SampleBuffer& buffer) {
            if (buffer.frameStatus() != FrameStatus::complete || !stream.picturesSettled()) return;
            std::lock_guard lock(shared->mutex);
            if (!shared->picture) shared->picture = buffer.sharedFrame();
            shared->arrived.notify_all();
        },
        [shared](ScreenError error) {
            std::lock_guard lock(shared->mutex);
            shared->ended = error;
            shared->arrived.notify_all();
        });
    std::shared_ptr<const VideoFrame> picture;
    std::optional<ScreenError> ended;
    {
        std::unique_lock lock(shared->mutex);
        shared->arrived.wait_for(lock, timeout, [&] { return shared->picture || shared->ended; });
        picture = shared->picture;
        ended = shared->ended;
    }
    stream.stop();
    if (picture) return picture;
    return ended.value_or(ScreenError::captureFailed);
}

ScreenResult<std::unique_ptr<ScreenSource>> openScreenSource(const std::string& displayName) {
    return x11::X11ScreenSource::open(displayName);
}

}  // namespace korvanto
