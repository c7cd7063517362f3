#include "platform/screen/ScreenStill.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>

namespace korvanto {

ScreenResult<std::shared_ptr<const VideoFrame>> grabStill(ScreenSource& source, const ScreenTarget& target,
                                                          bool showsCursor, std::chrono::milliseconds timeout) {
    ScreenStreamConfig config;
    config.target = target;
    config.fps = 60;  // the first frame comes at once; the rate only paces frames nobody waits for
    config.showsCursor = showsCursor;
    config.pixelFormat = PixelFormat::bgra;
    auto opened = source.openStream(config);
    if (!opened) return opened.error();
    auto stream = std::move(opened.value());

    struct Shared {
        std::mutex mutex;
        std::condition_variable arrived;
        std::shared_ptr<const VideoFrame> picture;
        std::optional<ScreenError> ended;
    };
    auto shared = std::make_shared<Shared>();
    const bool started = stream->start(
        [shared](const SampleBuffer& buffer) {
            if (!buffer.isVideo() || !buffer.sharedFrame()) return;
            std::lock_guard lock(shared->mutex);
            if (!shared->picture) shared->picture = buffer.sharedFrame();
            shared->arrived.notify_all();
        },
        [shared](ScreenError error) {
            std::lock_guard lock(shared->mutex);
            shared->ended = error;
            shared->arrived.notify_all();
        });
    if (!started) return ScreenError::captureFailed;
    std::shared_ptr<const VideoFrame> picture;
    std::optional<ScreenError> ended;
    {
        std::unique_lock lock(shared->mutex);
        shared->arrived.wait_for(lock, timeout, [&] { return shared->picture || shared->ended; });
        picture = shared->picture;
        ended = shared->ended;
    }
    stream->stop();
    if (picture) return picture;
    return ended.value_or(ScreenError::captureFailed);
}

std::shared_ptr<const VideoFrame> cropStill(const VideoFrame& picture, const ScreenRect& rect) {
    if (picture.format != PixelFormat::bgra || picture.planes.empty()) return nullptr;
    const ScreenRect inside = rect.intersection({0, 0, picture.width, picture.height});
    if (inside.isEmpty()) return nullptr;
    auto part = std::make_shared<VideoFrame>(VideoFrame::make(inside.width, inside.height, PixelFormat::bgra));
    const std::size_t rowBytes = static_cast<std::size_t>(inside.width) * 4;
    for (int y = 0; y < inside.height; ++y) {
        const std::uint8_t* from = picture.planes[0].data() +
                                   static_cast<std::size_t>(inside.y + y) * picture.strides[0] +
                                   static_cast<std::size_t>(inside.x) * 4;
        std::memcpy(part->planes[0].data() + y * part->strides[0], from, rowBytes);
    }
    return part;
}

}  // namespace korvanto
