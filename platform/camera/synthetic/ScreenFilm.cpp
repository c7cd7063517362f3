#include "platform/camera/synthetic/ScreenFilm.h"

#include <pthread.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/media/MediaTime.h"

namespace korvanto {
namespace {

class ScreenFilmStream final : public CameraStream {
public:
    explicit ScreenFilmStream(SyntheticCamera::Setup setup) : CameraStream(SyntheticCamera::uid), setup_(setup) {
        thread_ = std::thread([this] { run(); });
    }
    ~ScreenFilmStream() override { stop(); }

    void stop() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
        clearConsumers();
    }

private:
    // The mean green of a 16 × 16 block in the middle of the display; nothing when it cannot be read.
    static std::optional<std::uint8_t> middleGrey(xcb_connection_t* c, const xcb_screen_t* screen) {
        constexpr int side = 16;
        const auto x = std::int16_t(screen->width_in_pixels / 2 - side / 2);
        const auto y = std::int16_t(screen->height_in_pixels / 2 - side / 2);
        xcb_get_image_reply_t* reply = xcb_get_image_reply(
            c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, x, y, side, side, ~0u), nullptr);
        if (!reply) return std::nullopt;
        const int length = xcb_get_image_data_length(reply);
        const std::uint8_t* data = xcb_get_image_data(reply);
        std::optional<std::uint8_t> grey;
        if (reply->depth >= 24 && length >= side * side * 4) {
            long sum = 0;
            for (int i = 0; i < side * side; ++i) sum += data[i * 4 + 1];
            grey = std::uint8_t(sum / (side * side));
        }
        std::free(reply);
        return grey;
    }

    void run() {
        pthread_setname_np(pthread_self(), "korvanto.camera");
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c)) {
            xcb_disconnect(c);
            return;
        }
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const std::int64_t delay = std::int64_t(setup_.delayMs) * 1'000'000;
        const auto period = std::chrono::nanoseconds(1'000'000'000LL / std::max(1, setup_.fps));
        std::deque<std::pair<std::int64_t, std::uint8_t>> seen;  // (host instant, grey), oldest first
        auto next = std::chrono::steady_clock::now();
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                if (wake_.wait_until(lock, next, [this] { return stopping_; })) break;
            }
            const std::int64_t now = hostNow().value;
            if (auto grey = middleGrey(c, screen)) seen.emplace_back(now, *grey);
            // The newest sight at least `delay` old is what this picture shows.
            while (seen.size() > 1 && seen[1].first <= now - delay) seen.pop_front();
            if (!seen.empty() && seen.front().first <= now - delay) {
                auto picture = std::make_shared<VideoFrame>(VideoFrame::make(setup_.width, setup_.height, PixelFormat::bgra));
                std::fill(picture->planes[0].begin(), picture->planes[0].end(), seen.front().second);
                deliver(CameraFrame{std::move(picture), now});
            }
            next += period;
            const auto late = std::chrono::steady_clock::now();
            if (next < late) next = late;
        }
        xcb_disconnect(c);
    }

    const SyntheticCamera::Setup setup_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace

CameraOpenResult openScreenFilm(const SyntheticCamera::Setup& setup) {
    return {std::make_shared<ScreenFilmStream>(setup), std::nullopt};
}

}  // namespace korvanto
